/*
 * Carries out the account intents: each request goes through an auth service built on the spot,
 * and its outcome is written to the store and, for session changes, handed to the sync controller.
 * Login and registration share one path that ends in adopt(); account removal clears the session
 * in the controller first and then in the store. Profile refreshes are merged, so that calls made
 * while one is running wait for it instead of sending another. Failures come back as user text,
 * except those of a profile refresh, which are only logged.
 */
#include "MenuBarIntentAdapter.h"

#include "LanguageManager.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/State/AppStateStore.h"
#include "SharedCompletion.h"
#include "platform/DesktopIntegration.h"

#include <QCoroSignal>

MBAuthService MenuBarIntentAdapter::makeAuthService() const
{
    MBSyncControllerInterface *vc = controller();
    // Region, session and language are read at the moment of the call, so a service made before
    // one of them changes keeps the old values; each request therefore makes its own. Without the
    // controller the service gets no identify at all, which is distinct from an empty one.
    return MBAuthService(resolvedServerURL(), vc ? std::optional(vc->sessionIdentify()) : std::nullopt,
        LanguageManager::currentLanguage(), MBAuthService::defaultVersion());
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::login(QString username, QString password)
{
    return sessionRequest(false, std::move(username), std::move(password));
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::registerAccount(QString username, QString password)
{
    return sessionRequest(true, std::move(username), std::move(password));
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::sessionRequest(
    bool registration, QString username, QString password)
{
    // Without the controller the session could not be kept: nothing is sent.
    if (!controller())
        co_return syncNotReadyText();
    const MBAuthService service = makeAuthService();
    MBAuthSession session;
    // The service and both strings live in this coroutine's frame, so they outlast the awaited
    // request.
    QCoro::Task request
        = registration ? service.registerAccount(username, password) : service.login(username, password);
    if (const Message failure = co_await failureOf(std::move(request), &session))
        co_return failure;
    // The controller may have gone while the request ran.
    if (!controller())
        co_return syncNotReadyText();
    adopt(session);
    co_return std::nullopt;
}

// Requires a live controller, which it uses unchecked: sessionRequest() tests for it just before,
// with no suspension in between. Keep that test next to the call.
void MenuBarIntentAdapter::adopt(const MBAuthSession &session)
{
    VLOG(QStringLiteral("[MenuBar] 会话已建立，接管既有同步链路"));
    controller()->adoptSessionAfterLogin(session.identify, session.username);
    const QString username = session.username;
    m_store->update([username](AppState &state) { state.login = AppState::LoginState::loggedIn(username); });
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::resetPassword(QString email)
{
    const MBAuthService service = makeAuthService();
    QCoro::Task request = service.requestPasswordReset(email);
    co_return co_await failureOf(std::move(request));
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::destroyAccount()
{
    if (!controller())
        co_return syncNotReadyText();
    // An empty identify counts as logged out, and then no request is sent.
    if (controller()->sessionIdentify().isEmpty())
        co_return MBS(QStringLiteral("menubar.error.not_logged_in"), QStringLiteral("当前未登录，无需注销"));
    const MBAuthService service = makeAuthService();
    QCoro::Task request = service.destroyAccount();
    if (const Message failure = co_await failureOf(std::move(request)))
        co_return failure;
    VLOG(QStringLiteral("[MenuBar] 账号已注销（code 1008）"));
    // The account is already gone on the server here, so a controller that vanished during the
    // request is no failure: its logout is skipped and the store is still cleared.
    if (MBSyncControllerInterface *vc = controller())
        vc->performLogout(true);
    m_store->update([](AppState &state) {
        state.login = AppState::LoginState::loggedOut();
        state.profile.reset();
        state.shares.reset();
        state.recover = MBRecoverState();
        state.lastUploadAt.reset();
    });
    co_return std::nullopt;
}

void MenuBarIntentAdapter::logout()
{
    VLOG(QStringLiteral("[MenuBar] 退出应用（保留登录信息，下次打开无需重新登录）"));
    // The session is left untouched. Termination is queued so that this call returns first, and it
    // is dropped if the adapter is destroyed before the event loop gets to it.
    QMetaObject::invokeMethod(
        this, [] { DesktopIntegration::current().terminate(); }, Qt::QueuedConnection);
}

void MenuBarIntentAdapter::quit()
{
    VLOG(QStringLiteral("[MenuBar] 退出应用（未登录界面的退出按钮）"));
    QMetaObject::invokeMethod(
        this, [] { DesktopIntegration::current().terminate(); }, Qt::QueuedConnection);
}

QCoro::Task<void> MenuBarIntentAdapter::refreshProfile()
{
    restorePersistedLoginState();
    // The local shared pointer keeps the completion alive for this waiter after the first caller
    // resets the member.
    if (const std::shared_ptr<SharedCompletion> running = m_profileRefreshTask) {
        VLOG(QStringLiteral("[MenuBar] 资料刷新已在途，复用本次请求"));
        // A signal emitted before the wait began would never resume it, so a finished completion
        // must not be awaited.
        if (!running->isFinished())
            co_await qCoro(running.get(), &SharedCompletion::finished);
        co_return;
    }
    VLOG(QStringLiteral("[MenuBar] 请求资料（code 1009）"));
    const auto completion = std::make_shared<SharedCompletion>();
    m_profileRefreshTask = completion;
    co_await performProfileRefresh();
    // Cleared before the waiters are woken, so one that asks for another refresh starts a new
    // request instead of joining the finished one. A failed request reaches this line too, because
    // performProfileRefresh() logs it and returns normally.
    m_profileRefreshTask.reset();
    completion->finish();
}

QCoro::Task<void> MenuBarIntentAdapter::performProfileRefresh()
{
    const MBAuthService service = makeAuthService();
    MBAccountSnapshot snapshot;
    QCoro::Task request = m_accountSnapshot ? m_accountSnapshot() : service.fetchAccountSnapshot();
    // On failure the store keeps the profile and notices it had.
    if (const Message failure = co_await failureOf(std::move(request), &snapshot)) {
        VLOG(QStringLiteral("[MenuBar] 资料刷新失败：") + Logger::outside(*failure));
        co_return;
    }
    const MBProfile &profile = snapshot.profile;
    VLOG(QStringLiteral("[MenuBar] 资料已刷新：云端书签=%1，已用存储=%2，总存储=%3，公告=%4 条")
             .arg(profile.cloudBookmarkCount)
             .arg(profile.storageUsed)
             .arg(profile.storageTotal)
             .arg(snapshot.notices.size()));
    if (snapshot.droppedNotices > 0)
        VLOG(QStringLiteral("[MenuBar] 公告过多：只显示前 %1 条，其余 %2 条已丢弃")
                 .arg(snapshot.notices.size())
                 .arg(snapshot.droppedNotices));
    // Profile and notices change in one update, so they come from the same snapshot.
    m_store->update([snapshot](AppState &state) {
        state.profile = snapshot.profile;
        state.notices = snapshot.notices;
    });
}
