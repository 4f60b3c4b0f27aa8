#pragma once

#include "AppState.h"
#include "MBHistoryRecord.h"
#include "MBShareRecord.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// What the popover's root controller and screens see of the state store: the state, its
// observers and every user intent. Called on the main thread; the asynchronous operations never
// throw and complete with nothing on success or with the message to show.
class MenuBarHost
{
public:
    using Message = std::optional<QString>;
    using Observer = std::function<void(const AppState &)>;

    virtual ~MenuBarHost() = default;

    virtual const AppState &state() const = 0;
    // Calls the observer at once with the current state, then after every change.
    virtual QUuid observe(Observer observer) = 0;
    virtual void unobserve(const QUuid &id) = 0;

    virtual QCoro::Task<Message> login(QString username, QString password) = 0;
    virtual QCoro::Task<Message> registerAccount(QString username, QString password) = 0;
    virtual QCoro::Task<Message> requestPasswordReset(QString email) = 0;
    virtual bool hasBookmarkAccess() const = 0;
    virtual QCoro::Task<Message> chooseBookmarkFile() = 0;
    virtual void refreshLocalBookmarkCount() = 0;
    virtual QCoro::Task<void> refreshProfile() = 0;
    virtual void selectRegion(qint64 index) = 0;
    virtual void selectLanguage(qint64 index) = 0;
    virtual void openExternal(const QUrl &url) = 0;
    virtual QCoro::Task<Message> uploadToCloud() = 0;
    virtual QCoro::Task<Message> downloadFromCloud() = 0;
    virtual bool isAutoSyncEnabled() const = 0;
    virtual void setAutoSyncEnabled(bool on) = 0;
    virtual void syncOnAppear() = 0;
    virtual QCoro::Task<Message> destroyAccount() = 0;
    virtual void openStoreReviewPage() = 0;
    virtual void openWebsite() = 0;
    virtual void logout() = 0;
    virtual QCoro::Task<Message> reportIssue(QString description) = 0;
    virtual void quit() = 0;
    virtual QCoro::Task<Message> loadRecoverHistory() = 0;
    virtual QCoro::Task<Message> recoverHistory(MBHistoryRecord record) = 0;
    virtual QCoro::Task<Message> setRecoverPermanent(MBHistoryRecord record, QString tag, bool save) = 0;
    virtual QCoro::Task<Message> submitSuggestion(QString suggestion) = 0;
    virtual QCoro::Task<Message> loadShares() = 0;
    virtual void openShareCreationPage() = 0;
    virtual QCoro::Task<Message> copyShareLink(MBShareRecord share) = 0;
    virtual QCoro::Task<Message> deleteShare(MBShareRecord share) = 0;
    virtual void openShare(MBShareRecord share) = 0;
    virtual BookmarkSyncPreference syncStrategy() const = 0;
    virtual QCoro::Task<Message> setSyncStrategy(BookmarkSyncPreference preference) = 0;
};
