#pragma once

#include "MBHistoryRecord.h"
#include "MBShareRecord.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// Carries out the popover's intents for the state store, which holds it weakly. Every operation
// is entered on the main thread; the asynchronous ones never throw and complete with nothing on
// success or with the message to show. The first five must be provided; the rest have defaults.
class MenuBarIntentHandling : public QObject
{
    Q_OBJECT

public:
    using Message = std::optional<QString>;

    using QObject::QObject;

    virtual QCoro::Task<Message> login(QString username, QString password) = 0;
    // "register" is a C++ keyword.
    virtual QCoro::Task<Message> registerAccount(QString username, QString password) = 0;
    virtual QCoro::Task<Message> resetPassword(QString email) = 0;
    virtual void changeRegion(qint64 index) = 0;
    virtual void changeLanguage(qint64 index) = 0;

    virtual QCoro::Task<Message> uploadToCloud();
    virtual QCoro::Task<Message> downloadFromCloud();
    virtual bool isAutoSyncEnabled() const { return false; }
    virtual void setAutoSyncEnabled(bool) { }
    virtual QCoro::Task<void> refreshProfile();
    virtual void syncOnAppear() { }
    virtual bool hasBookmarkAccess() const { return false; }
    virtual QCoro::Task<Message> chooseBookmarkFile();
    virtual void refreshLocalBookmarkCount() { }
    virtual QCoro::Task<Message> destroyAccount();
    virtual void openStoreReviewPage();
    virtual void openWebsite();
    virtual void logout();
    virtual QCoro::Task<Message> reportIssue(QString description);
    virtual void quit();
    virtual QCoro::Task<Message> loadRecoverHistory();
    virtual QCoro::Task<Message> recoverHistory(MBHistoryRecord record);
    virtual QCoro::Task<Message> setRecoverPermanent(MBHistoryRecord record, QString tag, bool save);
    virtual QCoro::Task<Message> submitSuggestion(QString suggestion);
    virtual QCoro::Task<Message> loadShares();
    virtual QCoro::Task<Message> copyShareLink(MBShareRecord share);
    virtual QCoro::Task<Message> deleteShare(MBShareRecord share);
    virtual void openShareCreationPage() { }
    virtual void openShare(MBShareRecord) { }
    virtual BookmarkSyncPreference syncStrategy() const { return BookmarkSyncPreference::ignoreICloud; }
    virtual QCoro::Task<Message> setSyncStrategy(BookmarkSyncPreference preference);

    // The text of "menubar.error.unwired" in the current interface language.
    static QString unwiredText();
};
