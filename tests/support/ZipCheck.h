#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Reads an archive back with tools outside our code: `unzip -t` and Python's zipfile.
namespace ZipCheck {

using Entries = QList<QPair<QString, QByteArray>>;

// True when `unzip -t` finds every entry intact.
bool unzipAccepts(const QByteArray &archive);
// The entries in order as Python's zipfile reads them, CRCs checked; nothing when it refuses.
std::optional<Entries> pythonEntries(const QByteArray &archive);

} // namespace ZipCheck
