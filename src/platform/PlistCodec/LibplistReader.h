#pragma once

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QStringList>

namespace PlistCodec {

// Reads a property list of any format libplist knows into our value tree, keeping only the
// dictionary entries whose key is one of `keys` when they are given. The text must have passed
// XmlDepthCheck: libplist itself knows no limit. Throws DomainError on bytes that are not a
// property list or a tree nested deeper than kMaxDepth.
PlistValue readWithLibplist(const QByteArray &bytes, const QStringList *keys);

} // namespace PlistCodec
