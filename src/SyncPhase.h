#pragma once

#include <QMetaType>

// The phase of the hand-off of change records to the browser's bookmark agent.
struct SyncPhase
{
    enum class Kind { syncing, stalled, idle, writing, synced };

    Kind kind = Kind::idle;
    // Change records still pending; meaningful for syncing and stalled.
    int pendingCount = 0;

    static SyncPhase idle() { return {}; }
    static SyncPhase writing() { return { Kind::writing, 0 }; }

    bool operator==(const SyncPhase &) const = default;
};

Q_DECLARE_METATYPE(SyncPhase)
