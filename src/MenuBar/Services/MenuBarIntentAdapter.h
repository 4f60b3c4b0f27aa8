#pragma once

#include "DashboardClient.h"
#include "LocalBookmarkCounter.h"
#include "MBAccountSnapshot.h"
#include "MBAuthService.h"
#include "MBReportService.h"
#include "MBSyncControllerInterface.h"
#include "MenuBar/State/MenuBarIntentHandling.h"
#include "platform/NotificationCenter.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class AppStateStore;
class SharedCompletion;

// Carries out the popover's intents against the sync controller, the account and dashboard
// services and the issue report, and keeps the store in step with the controller's notifications
// and the push channel. Holds the controller weakly; lives on the main thread.
class MenuBarIntentAdapter final : public MenuBarIntentHandling
{
    Q_OBJECT

public:
    using ReportContext = MBReportService::Context;
    // Packs and uploads one issue report; throws an error whose description is the user text.
    using ReportSubmitter
        = std::function<QCoro::Task<void>(QString baseURL, QString identify, QString problem, ReportContext context)>;

    // What the adapter reads of its surroundings; tests give their own.
    struct Environment
    {
        // Whether the push channel is connected; the push channel's own flag when empty.
        std::function<bool()> isPushConnected;
        // The launch options; the command line when absent.
        std::optional<QStringList> launchArguments;
        // The version history, the share list and the account figures; the servers' answers
        // (DashboardClient, MBAuthService) when empty. Preview runs answer from their samples.
        std::function<QCoro::Task<QList<DashHistoryRecord>>()> historyList;
        std::function<QCoro::Task<QList<DashShareItem>>()> shareList;
        std::function<QCoro::Task<MBAccountSnapshot>()> accountSnapshot;
    };

    // The store must outlive the adapter. The controller must be a QObject: when it is
    // destroyed the adapter carries on without it.
    MenuBarIntentAdapter(AppStateStore *store, MBSyncControllerInterface *viewController, Environment environment = {},
        QObject *parent = nullptr);
    ~MenuBarIntentAdapter() override;

    // Replaces the issue-report service (MBReportService).
    void setReportSubmitter(ReportSubmitter submitter) { m_reportSubmitter = std::move(submitter); }

    // Account.
    QCoro::Task<Message> login(QString username, QString password) override;
    QCoro::Task<Message> registerAccount(QString username, QString password) override;
    QCoro::Task<Message> resetPassword(QString email) override;
    QCoro::Task<void> refreshProfile() override;
    QCoro::Task<Message> destroyAccount() override;
    void logout() override;
    void quit() override;

    // Region and language.
    void changeRegion(qint64 index) override;
    void changeLanguage(qint64 index) override;

    // Sync.
    QCoro::Task<Message> uploadToCloud() override;
    QCoro::Task<Message> downloadFromCloud() override;
    bool isAutoSyncEnabled() const override;
    void setAutoSyncEnabled(bool on) override;
    void syncOnAppear() override;
    bool hasBookmarkAccess() const override;
    QCoro::Task<Message> chooseBookmarkFile() override;
    void refreshLocalBookmarkCount() override;
    BookmarkSyncPreference syncStrategy() const override;
    QCoro::Task<Message> setSyncStrategy(BookmarkSyncPreference preference) override;

    // Issue report and web pages.
    QCoro::Task<Message> reportIssue(QString description) override;
    void openStoreReviewPage() override;
    void openWebsite() override;

    // Version history and suggestion.
    QCoro::Task<Message> loadRecoverHistory() override;
    QCoro::Task<Message> recoverHistory(MBHistoryRecord record) override;
    QCoro::Task<Message> setRecoverPermanent(MBHistoryRecord record, QString tag, bool save) override;
    QCoro::Task<Message> submitSuggestion(QString suggestion) override;

    // Shares.
    QCoro::Task<Message> loadShares() override;
    QCoro::Task<Message> copyShareLink(MBShareRecord share) override;
    QCoro::Task<Message> deleteShare(MBShareRecord share) override;
    void openShareCreationPage() override;
    void openShare(MBShareRecord share) override;

    // The identifier of the region selected in the store; the first region for an index outside
    // the table.
    QString currentRegionID() const;
    // The API server of that region.
    QString resolvedServerURL() const;
    // The nine facts about this installation that travel with an issue report.
    ReportContext reportContext() const;
    // The share site of the current region, and a share's landing page on it.
    std::optional<QUrl> shareSiteBaseURL() const;
    std::optional<QUrl> shareLandingURL(const MBShareRecord &share) const;
    // The user text of a failure.
    static QString userMessage(const std::exception_ptr &error);

    void refreshLocalBookmarkCount(bool force, std::chrono::milliseconds debounce);
    LocalBookmarkCounter &localBookmarkCounter() { return m_localBookmarkCounter; }

private:
    // Awaits a request, keeping its result in `result` when given; the user text of its failure,
    // nothing on success.
    template <typename T> static QCoro::Task<Message> failureOf(QCoro::Task<T> request, T *result = nullptr);

    MBSyncControllerInterface *controller() const { return m_controllerObject ? m_controller : nullptr; }
    static QString syncNotReadyText();

    void restorePersistedLoginState();
    void startConnectionObservation();
    void startBookmarkCountObservation();
    void publishConnectionState();
    void observe(const QString &name, NotificationCenter::Observer observer);

    MBAuthService makeAuthService() const;
    QCoro::Task<Message> sessionRequest(bool registration, QString username, QString password);
    void adopt(const MBAuthSession &session);
    QCoro::Task<void> performProfileRefresh();
    static QCoro::Task<void> afterRegionChange(QPointer<MenuBarIntentAdapter> adapter);
    static QCoro::Task<void> afterLanguageChange(QPointer<MenuBarIntentAdapter> adapter);
    // Runs a follow-up without an awaiter on a later turn of the event loop.
    void startLater(std::function<QCoro::Task<void>(QPointer<MenuBarIntentAdapter>)> followUp);
    void openPage(const QUrl &url);

    AppStateStore *m_store;
    QPointer<QObject> m_controllerObject;
    MBSyncControllerInterface *m_controller;
    QTimer m_connectionTimer;
    LocalBookmarkCounter m_localBookmarkCounter;
    std::shared_ptr<SharedCompletion> m_profileRefreshTask;
    QList<NotificationCenter::Token> m_observations;
    ReportSubmitter m_reportSubmitter;
    std::function<bool()> m_isPushConnected;
    QStringList m_launchArguments;
    std::function<QCoro::Task<QList<DashHistoryRecord>>()> m_historyList;
    std::function<QCoro::Task<QList<DashShareItem>>()> m_shareList;
    std::function<QCoro::Task<MBAccountSnapshot>()> m_accountSnapshot;
};

template <typename T>
QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::failureOf(QCoro::Task<T> request, T *result)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(request);
        } else {
            T value = co_await std::move(request);
            if (result)
                *result = std::move(value);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return userMessage(error);
    co_return std::nullopt;
}
