#pragma once

#include "MenuBar/State/AppState.h"

#include <QList>
#include <QString>

#include <optional>

// The sample state of the preview scenarios: the demonstration account, four shared links and
// three notices, and which scenario shows which.
class MBPreviewSamples
{
public:
    MBPreviewSamples() = delete;

    static const QString &demoAccountName();
    // Built from the current time at every call.
    static QList<MBShareRecord> previewShares();
    static QList<MBNoticeItem> previewNotices();

    // The scenarios that show a logged-in account.
    static bool showsLoggedIn(const QString &scenario);

    // A scenario's guarded sample: the change that writes it and the test that it is still there.
    struct GuardedSample
    {
        void (*apply)(AppState &state);
        bool (*isInPlace)(const AppState &state);
    };
    static std::optional<GuardedSample> guardedSample(const QString &scenario);
};
