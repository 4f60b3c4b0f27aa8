#pragma once

#include "platform/PlistCodec.h"

#include <QStringList>

#include <cstring>

// What the readers and writers of both formats share.
namespace PlistCodec {

inline void checkDepth(int depth)
{
    if (depth > kMaxDepth)
        throw DomainError(kErrorDomain, TooDeep, QStringLiteral("property list nested too deeply"));
}

[[noreturn]] inline void failTooLarge()
{
    throw tooLargeToRead();
}

// A keyed archive's reference: no file we read holds one, and our value tree has no place for it.
[[noreturn]] inline void failHoldsUid()
{
    throw DomainError(kErrorDomain, HoldsUid, QStringLiteral("property list holds a UID"));
}

inline double doubleFromBits(quint64 bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Whether a dictionary entry is kept; every entry when no keys are given.
inline bool keepsKey(const QStringList *keys, const QString &key)
{
    return !keys || keys->contains(key);
}

} // namespace PlistCodec
