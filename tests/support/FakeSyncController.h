/*
 * Lets a test play the sync controller: it sets the fields, runs the code under test and then
 * reads `calls` for what was asked and in which order. Getters leave no entry there. A request
 * that changes state is recorded before the change, and later getters answer from the changed
 * fields. Choosing a file takes two steps: the picker only reports an answer, and access changes
 * when monitoring is restored afterwards.
 */
#pragma once

#include "MenuBar/Services/MBSyncControllerInterface.h"

#include <QObject>
#include <QStringList>

// A sync controller for the menu-bar intents: answers from its public fields and records every
// operation it is asked for, by name, in `calls`.
class FakeSyncController : public QObject, public MBSyncControllerInterface
{
    Q_OBJECT

public:
    QString sessionIdentify() const override { return identify; }
    // The token alone decides; a username without a token does not count as logged in.
    bool isLoggedIn() const override { return !identify.isEmpty(); }
    QString savedUsername() const override { return username; }
    void adoptSessionAfterLogin(const QString &token, const QString &name) override
    {
        // Both values are filled in by one arg() call, so a "%2" inside the token is not taken for
        // a placeholder.
        calls.append(QStringLiteral("adoptSessionAfterLogin(%1,%2)").arg(token, name));
        identify = token;
        username = name;
    }
    bool performLogout(bool accountDeleted) override
    {
        calls.append(
            accountDeleted ? QStringLiteral("performLogout(accountDeleted)") : QStringLiteral("performLogout"));
        // Read before the token is cleared, or the result would be false each time. A second
        // logout in a row is recorded too but returns false.
        const bool wasLoggedIn = isLoggedIn();
        identify.clear();
        username.clear();
        return wasLoggedIn;
    }

    bool hasBookmarkAccess() const override { return bookmarkAccess; }
    std::optional<QUrl> authorizedBookmarkFileURL() const override { return bookmarkFile; }
    void presentBookmarkFilePicker(std::function<void(bool)> completion) override
    {
        calls.append(QStringLiteral("presentBookmarkFilePicker"));
        // Kept even when it is answered at once, so that a test with no `pickerAnswer` can call it
        // later.
        pickerCompletion = std::move(completion);
        // Tests whether there is an answer, not what it is: a stored false still runs the
        // completion, with false, before this method returns.
        if (pickerAnswer)
            pickerCompletion(*pickerAnswer);
    }
    void restoreBookmarkMonitoringForCurrentSession() override
    {
        calls.append(QStringLiteral("restoreBookmarkMonitoringForCurrentSession"));
        bookmarkAccess = accessAfterChoice;
    }

    bool isAutoSyncEnabled() const override { return autoSync; }
    void setAutoSyncEnabled(bool enabled) override
    {
        calls.append(QStringLiteral("setAutoSyncEnabled(%1)").arg(enabled));
        autoSync = enabled;
    }
    void startAutoSync() override { calls.append(QStringLiteral("startAutoSync")); }
    bool keepsICloudBookmarks() const override { return keepICloud; }
    void setKeepsICloudBookmarks(bool keep) override
    {
        calls.append(QStringLiteral("setKeepsICloudBookmarks(%1)").arg(keep));
        // The request shows in `calls` either way; when stuck, keepsICloudBookmarks() goes on
        // returning the old value.
        if (!strategyStuck)
            keepICloud = keep;
    }
    void performManualUpload() override { calls.append(QStringLiteral("performManualUpload")); }
    void performManualDownload() override { calls.append(QStringLiteral("performManualDownload")); }

    void updateSelectedServerURL(const std::optional<QString> &selectedIdentifier) override
    {
        // No identifier and an empty one leave the same entry, "updateSelectedServerURL()".
        calls.append(QStringLiteral("updateSelectedServerURL(%1)").arg(selectedIdentifier.value_or(QString())));
    }
    void reconnectWebSocketAfterRegionChangeIfNeeded() override
    {
        calls.append(QStringLiteral("reconnectWebSocketAfterRegionChangeIfNeeded"));
    }

    QString identify;
    QString username;
    bool bookmarkAccess = false;
    bool accessAfterChoice = true; // what a successful choice leaves hasBookmarkAccess at
    std::optional<QUrl> bookmarkFile;
    std::optional<bool> pickerAnswer = true; // none: the picker stays open until answered
    std::function<void(bool)> pickerCompletion;
    bool autoSync = false;
    bool keepICloud = false;
    bool strategyStuck = false; // the strategy setting does not take
    QStringList calls;
};
