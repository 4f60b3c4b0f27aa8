#pragma once

#include "DashboardClient.h"
#include "MenuBar/Services/MBProfile.h"
#include "MenuBar/State/AppState.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The sample state of the preview scenarios: the demonstration account with its figures, four
// shared links, a version history and three notices, and which scenario shows which.
class MBPreviewSamples
{
public:
    MBPreviewSamples() = delete;

    static const QString &demoAccountName();
    // Built from the current time at every call.
    static QList<MBShareRecord> previewShares();
    static QList<DashHistoryRecord> previewHistory();
    static QList<MBNoticeItem> previewNotices();
    static MBProfile previewProfile();

    // The scenarios that show a logged-in account.
    static bool showsLoggedIn(const QString &scenario);
    // Whether automatic sync is on when the scenario starts: on, but for "autosync-auto", which
    // switches it on.
    static bool startsWithAutoSync(const QString &scenario);
    // How long after playing the scenario an export takes its picture: after its last scheduled
    // step has run.
    static std::chrono::milliseconds exportDelay(const std::optional<QString> &scenario);

    // A scenario's guarded sample: the change that writes it and the test that it is still there.
    struct GuardedSample
    {
        void (*apply)(AppState &state);
        bool (*isInPlace)(const AppState &state);
    };
    static std::optional<GuardedSample> guardedSample(const QString &scenario);
};
