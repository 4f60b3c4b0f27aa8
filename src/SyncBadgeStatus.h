#pragma once

#include <QMetaType>

// The transfer badge of the status icon.
enum class SyncBadgeStatus { none, uploading, downloading, success, error, uptodate };

// uploading and downloading pulse.
constexpr bool isAnimated(SyncBadgeStatus status)
{
    return status == SyncBadgeStatus::uploading || status == SyncBadgeStatus::downloading;
}

// How long a finished badge stays before it clears itself; 0 for the others.
constexpr int autoClearMs(SyncBadgeStatus status)
{
    switch (status) {
    case SyncBadgeStatus::success:
        return 3000;
    case SyncBadgeStatus::error:
        return 5000;
    case SyncBadgeStatus::uptodate:
        return 2000;
    default:
        return 0;
    }
}

Q_DECLARE_METATYPE(SyncBadgeStatus)
