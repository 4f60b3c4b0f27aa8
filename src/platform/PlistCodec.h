#pragma once

#include "PlistValue.h"

#include <QByteArray>
#include <QString>

// Reads binary and XML property lists and writes them. Binary lists are read and written by our
// own code, linear in the size of the tree; XML is read through libplist.
namespace PlistCodec {

inline const QString kErrorDomain = QStringLiteral("PropertyList");

enum ErrorCode { ReadFailed = -1, NotAPropertyList = -2, TooDeep = -3 };

// Throws DomainError on bytes that are not a property list.
PlistValue read(const QByteArray &bytes);
// Reads under a shared lock, so an in-place write by a cooperating writer is never seen half done.
// Throws DomainError on a missing or unreadable file (keeping its errno) or on bad content.
PlistValue readFile(const QString &path);

QByteArray writeBinary(const PlistValue &root);
// XML keeps dates to the second.
QByteArray writeXml(const PlistValue &root);

} // namespace PlistCodec
