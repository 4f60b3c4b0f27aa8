#pragma once

#include "AppState.h"
#include "MenuBarHost.h"
#include "MenuBarIntentHandling.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// Owns the popover's state, tells its observers of every real change and forwards the intents
// to the intent handler, which it holds weakly. Without a handler every intent gets a fixed
// fallback answer. Lives on the main thread.
class AppStateStore : public QObject, public MenuBarHost
{
    Q_OBJECT

public:
    using Mutation = std::function<void(AppState &)>;

    explicit AppStateStore(AppState initialState = AppState::initial(), QObject *parent = nullptr);

    MenuBarIntentHandling *intentHandler() const { return m_intentHandler; }
    void setIntentHandler(MenuBarIntentHandling *handler) { m_intentHandler = handler; }

    // Applies the mutation to a copy of the state and, when the copy differs, makes it the state
    // and tells the observers. From another thread it is logged and applied later on the main
    // thread, to the state of that moment, unless the store is gone by then.
    void update(Mutation mutation);

    const AppState &state() const override { return m_state; }
    QUuid observe(Observer observer) override;
    void unobserve(const QUuid &id) override;

    QCoro::Task<Message> login(QString username, QString password) override;
    QCoro::Task<Message> registerAccount(QString username, QString password) override;
    QCoro::Task<Message> requestPasswordReset(QString email) override;
    bool hasBookmarkAccess() const override;
    QCoro::Task<Message> chooseBookmarkFile() override;
    void refreshLocalBookmarkCount() override;
    QCoro::Task<void> refreshProfile() override;
    void selectRegion(qint64 index) override;
    // The handler switches the language now; the state shows the index one event-loop turn later.
    void selectLanguage(qint64 index) override;
    void openExternal(const QUrl &url) override;
    QCoro::Task<Message> uploadToCloud() override;
    QCoro::Task<Message> downloadFromCloud() override;
    bool isAutoSyncEnabled() const override;
    void setAutoSyncEnabled(bool on) override;
    void syncOnAppear() override;
    QCoro::Task<Message> destroyAccount() override;
    void openStoreReviewPage() override;
    void openWebsite() override;
    void logout() override;
    QCoro::Task<Message> reportIssue(QString description) override;
    void quit() override;
    QCoro::Task<Message> loadRecoverHistory() override;
    QCoro::Task<Message> recoverHistory(MBHistoryRecord record) override;
    QCoro::Task<Message> setRecoverPermanent(MBHistoryRecord record, QString tag, bool save) override;
    QCoro::Task<Message> submitSuggestion(QString suggestion) override;
    QCoro::Task<Message> loadShares() override;
    void openShareCreationPage() override;
    QCoro::Task<Message> copyShareLink(MBShareRecord share) override;
    QCoro::Task<Message> deleteShare(MBShareRecord share) override;
    void openShare(MBShareRecord share) override;
    BookmarkSyncPreference syncStrategy() const override;
    QCoro::Task<Message> setSyncStrategy(BookmarkSyncPreference preference) override;

private:
    using Call = std::function<QCoro::Task<Message>(MenuBarIntentHandling &)>;

    // Runs the call on the handler, or logs the intent as unwired and answers the unwired text.
    QCoro::Task<Message> forward(const char *name, Call call);
    // Runs the call on the handler, or logs the intent as unwired; true when a handler ran it.
    bool forwardAction(const char *name, const std::function<void(MenuBarIntentHandling &)> &call);
    static void logUnwired(const char *name);
    void broadcast();

    AppState m_state;
    QHash<QUuid, Observer> m_observers;
    // Counts broadcasts: an observer that changes the state starts a newer one.
    quint64 m_broadcasts = 0;
    QPointer<MenuBarIntentHandling> m_intentHandler;
    std::optional<qint64> m_pendingLanguageIndex;
};
