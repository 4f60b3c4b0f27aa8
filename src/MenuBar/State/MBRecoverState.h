/*
 * Keeps the loading state of the history pane and its versions together as plain data that
 * compares by value.
 */
#pragma once

#include "MBHistoryRecord.h"

#include <QList>

#include <algorithm>

enum class MBRecoverLoadState { idle, loading, loaded, failed };

// The version-history pane.
struct MBRecoverState
{
    MBRecoverLoadState loadState = MBRecoverLoadState::idle;
    QList<MBHistoryRecord> records;
    qint64 savedQuota = 1;

    qint64 savedCount() const
    {
        // Recounted on every call, so it follows any change to records.
        return std::count_if(records.cbegin(), records.cend(), [](const MBHistoryRecord &r) { return r.isSaved(); });
    }

    bool operator==(const MBRecoverState &) const = default;
};
