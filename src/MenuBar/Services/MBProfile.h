#pragma once

#include <QtGlobal>

// The account figures of request "1009".
struct MBProfile
{
    qint64 cloudBookmarkCount = 0;
    qint64 storageUsed = 0;
    qint64 storageTotal = 0;
    qint64 syncCount = 0;

    bool operator==(const MBProfile &) const = default;
};
