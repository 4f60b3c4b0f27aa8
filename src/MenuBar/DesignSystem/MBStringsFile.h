#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Key-to-text dictionary of one string table.
using MBStringDictionary = QHash<QString, QString>;

// Reads the contents of a ".strings" file: a property list whose root is a dictionary of texts.
// The usual form ("key" = "text"; per entry, "key"; for a text equal to its key, /* */ and //
// comments, escapes \" \\ \n \t \Uxxxx ..., UTF-8 or UTF-16 with a byte-order mark) is read by
// our own parser; XML and binary property lists are read too.
namespace MBStringsFile {

// Absent when the bytes are no such dictionary or any of its values is not a text.
std::optional<MBStringDictionary> parse(const QByteArray &bytes);

} // namespace MBStringsFile
