#pragma once

#include "MBNotice.h"
#include "MBRecoverState.h"
#include "MBShareRecord.h"
#include "MBSyncProgress.h"
#include "MenuBar/Services/MBProfile.h"
#include "SyncBadgeStatus.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The one value the popover is drawn from. Compared field by field, exactly.
struct AppState
{
    class LoginState
    {
    public:
        static LoginState loggedIn(QString username) { return LoginState(true, std::move(username)); }
        static LoginState loggedOut() { return LoginState(false, {}); }
        LoginState()
            : LoginState(false, {})
        { }

        bool isLoggedIn() const { return m_loggedIn; }
        // Empty while logged out.
        const QString &username() const { return m_username; }

        bool operator==(const LoginState &) const = default;

    private:
        LoginState(bool loggedIn, QString username)
            : m_loggedIn(loggedIn)
            , m_username(std::move(username))
        { }

        bool m_loggedIn;
        QString m_username;
    };

    enum class ConnectionState { disconnected, connecting, connected };

    LoginState login;
    ConnectionState connection = ConnectionState::disconnected;
    SyncBadgeStatus syncBadge = SyncBadgeStatus::none;
    MBSyncProgress syncProgress;
    qint64 regionIndex = 0;
    qint64 languageIndex = 0;
    std::optional<MBProfile> profile;
    QList<MBNoticeItem> notices;
    std::optional<qint64> localBookmarkCount;
    std::optional<std::chrono::system_clock::time_point> lastUploadAt;
    std::optional<QList<MBShareRecord>> shares; // absent: not loaded yet, unlike an empty list
    std::optional<QString> sharesLoadError;
    MBRecoverState recover;

    // The saved region and language, taken at the first use and kept for the run.
    static const AppState &initial();

    bool operator==(const AppState &) const = default;
};
