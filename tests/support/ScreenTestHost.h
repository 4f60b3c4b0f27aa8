/*
 * Lets tests script the host side of a screen and read back what the screen asked for. Most
 * asynchronous intents pass through answer(), which logs the call, waits at the gate while
 * `holding` is set and then looks up the scripted message. The gate is a promise that release()
 * finishes and replaces, so one release frees the tasks waiting at that moment and later calls
 * wait anew. Plain members such as `autoSync` supply the values that the screen queries.
 */
#pragma once

#include "MenuBar/State/AppStateStore.h"

#include <QCoroFuture>
#include <QHash>
#include <QPromise>
#include <QStringList>

#include <memory>

// A state store for screen tests: it records every intent with its arguments, answers the
// asynchronous ones with the scripted message of their name (none: success) and, while `holding`,
// keeps them waiting until release().
class ScreenTestHost final : public AppStateStore
{
public:
    explicit ScreenTestHost(AppState initialState = AppState())
        : AppStateStore(std::move(initialState))
    { }

    QStringList calls;
    // Keys are the short names given to answer(), without arguments; for registerAccount and
    // requestPasswordReset they are "register" and "reset".
    QHash<QString, QString> answers;
    // release() leaves this set, so calls made after it are held again until the next release.
    bool holding = false;
    bool bookmarkAccess = false;
    bool autoSync = false;
    // When set, setAutoSyncEnabled keeps this value whatever it is asked.
    std::optional<bool> keptAutoSync;
    // Observers added less those removed; back at its earlier value once a screen has dropped its
    // own.
    int observerCount = 0;

    // Lets every held answer go.
    void release()
    {
        // Finish comes before the replacement: a QPromise destroyed unfinished would cancel its
        // future instead of completing it.
        m_gate->finish();
        m_gate = openGate();
    }

    QUuid observe(Observer observer) override
    {
        ++observerCount;
        return AppStateStore::observe(std::move(observer));
    }
    void unobserve(const QUuid &id) override
    {
        calls.append(QStringLiteral("unobserve"));
        --observerCount;
        AppStateStore::unobserve(id);
    }

    QCoro::Task<Message> login(QString username, QString password) override
    {
        // Both values go in with one arg() call, so a "%2" inside the user name is not taken for a
        // place marker.
        return answer(QStringLiteral("login(%1|%2)").arg(username, password), QStringLiteral("login"));
    }
    QCoro::Task<Message> registerAccount(QString username, QString password) override
    {
        return answer(QStringLiteral("register(%1|%2)").arg(username, password), QStringLiteral("register"));
    }
    QCoro::Task<Message> requestPasswordReset(QString email) override
    {
        return answer(QStringLiteral("reset(%1)").arg(email), QStringLiteral("reset"));
    }
    bool hasBookmarkAccess() const override { return bookmarkAccess; }
    QCoro::Task<Message> chooseBookmarkFile() override
    {
        return answer(QStringLiteral("chooseBookmarkFile"), QStringLiteral("chooseBookmarkFile"));
    }
    void refreshLocalBookmarkCount() override { calls.append(QStringLiteral("refreshLocalBookmarkCount")); }
    QCoro::Task<void> refreshProfile() override
    {
        // Does not pass through answer(), so `holding` has no effect here.
        calls.append(QStringLiteral("refreshProfile"));
        co_return;
    }
    void selectRegion(qint64 index) override { calls.append(QStringLiteral("selectRegion(%1)").arg(index)); }
    void selectLanguage(qint64 index) override { calls.append(QStringLiteral("selectLanguage(%1)").arg(index)); }
    QCoro::Task<Message> uploadToCloud() override
    {
        return answer(QStringLiteral("uploadToCloud"), QStringLiteral("uploadToCloud"));
    }
    QCoro::Task<Message> downloadFromCloud() override
    {
        return answer(QStringLiteral("downloadFromCloud"), QStringLiteral("downloadFromCloud"));
    }
    bool isAutoSyncEnabled() const override { return autoSync; }
    void setAutoSyncEnabled(bool on) override
    {
        // Logs what was asked, not what was kept: with keptAutoSync at false, a request for true
        // logs "setAutoSyncEnabled(true)" and leaves autoSync false.
        calls.append(QStringLiteral("setAutoSyncEnabled(%1)").arg(on ? "true" : "false"));
        autoSync = keptAutoSync.value_or(on);
    }
    QCoro::Task<Message> destroyAccount() override
    {
        return answer(QStringLiteral("destroyAccount"), QStringLiteral("destroyAccount"));
    }
    void openStoreReviewPage() override { calls.append(QStringLiteral("openStoreReviewPage")); }
    void openWebsite() override { calls.append(QStringLiteral("openWebsite")); }
    void openShareCreationPage() override { calls.append(QStringLiteral("openShareCreationPage")); }
    void logout() override { calls.append(QStringLiteral("logout")); }
    void quit() override { calls.append(QStringLiteral("quit")); }
    QCoro::Task<Message> reportIssue(QString description) override
    {
        return answer(QStringLiteral("reportIssue(%1)").arg(description), QStringLiteral("reportIssue"));
    }
    QCoro::Task<Message> loadShares() override
    {
        return answer(QStringLiteral("loadShares"), QStringLiteral("loadShares"));
    }
    QCoro::Task<Message> deleteShare(MBShareRecord share) override
    {
        return answer(QStringLiteral("deleteShare(%1)").arg(share.shareId), QStringLiteral("deleteShare"));
    }

    // Compares the whole entry, arguments included: "login" does not count "login(a|b)".
    int count(const QString &call) const { return int(calls.count(call)); }

private:
    QCoro::Task<Message> answer(QString call, QString name)
    {
        calls.append(call);
        if (holding) {
            // Takes the future of the present gate, so the task stays tied to it after release()
            // has put a new one in m_gate.
            QFuture<void> released = m_gate->future();
            co_await released;
        }
        // Looked up after the wait, so a test can still choose the answer while the call is held.
        if (answers.contains(name))
            co_return answers.value(name);
        co_return std::nullopt;
    }

    static std::shared_ptr<QPromise<void>> openGate()
    {
        // Started at once, so that its future counts as running until release() finishes it.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        return gate;
    }

    std::shared_ptr<QPromise<void>> m_gate = openGate();
};
