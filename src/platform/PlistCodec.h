#pragma once

#include "PlistValue.h"

#include <QByteArray>
#include <QString>

// Reads binary and XML property lists and writes them. Reading goes through libplist; writing
// is our own, linear in the size of the tree.
namespace PlistCodec {

inline const QString kErrorDomain = QStringLiteral("PropertyList");

enum ErrorCode { ReadFailed = -1, NotAPropertyList = -2, TooDeep = -3 };

// Throws DomainError on bytes that are not a property list.
PlistValue read(const QByteArray &bytes);
// Throws DomainError on a missing or unreadable file (keeping its errno) or on bad content.
PlistValue readFile(const QString &path);

QByteArray writeBinary(const PlistValue &root);
// XML keeps dates to the second.
QByteArray writeXml(const PlistValue &root);

} // namespace PlistCodec
