/*
 * Holds the state behind the popover and passes the interface's requests on to an intent handler.
 * A change goes through update(), which edits a copy and broadcasts it to the observers only if it
 * differs from the current state. Most requests go through forward(), which answers with a
 * message, or forwardAction(), which does not; both log a request that finds no handler. The
 * remaining ones test the handler themselves and fall back to a default or to nothing.
 */
#include "AppStateStore.h"

#include "Logger.h"
#include "platform/DesktopIntegration.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

AppStateStore::AppStateStore(AppState initialState, QObject *parent)
    : QObject(parent)
    , m_state(std::move(initialState))
{ }

// From another thread this returns before the mutation has run, so the caller cannot count on the
// new state yet, and whatever the mutation captures must still be valid later.
void AppStateStore::update(Mutation mutation)
{
    if (QThread::currentThread() != thread()) {
        VLOG(QStringLiteral("[MenuBar] AppStateStore.update 从后台线程调用，已转派到主线程"));
        // Posted to the store itself: Qt drops the event when the store is deleted first.
        QMetaObject::invokeMethod(
            this, [this, mutation = std::move(mutation)] { update(mutation); }, Qt::QueuedConnection);
        return;
    }
    // Working on a copy leaves the old state for comparison: setting a badge that is already set
    // ends here, with no observer called.
    AppState changed = m_state;
    mutation(changed);
    if (changed == m_state)
        return;
    m_state = std::move(changed);
    broadcast();
}

void AppStateStore::broadcast()
{
    // Numbers the rounds so that an outer one can tell it was overtaken. Say round 7 calls
    // observer A, which calls update(): round 8 runs in full for A and B, and back in round 7 the
    // counter reads 8, so B is not handed the older state after the newer one.
    const quint64 broadcast = ++m_broadcasts;
    const AppState snapshot = m_state;
    // State and observers are copied because an observer may change either during the loop. One
    // that is removed meanwhile can still be called in this round.
    const QList<Observer> observers = m_observers.values();
    for (const Observer &observer : observers) {
        // An observer changed the state: every observer has had the newer state, none gets this one.
        if (broadcast != m_broadcasts)
            return;
        observer(snapshot);
    }
}

QUuid AppStateStore::observe(Observer observer)
{
    const QUuid id = QUuid::createUuid();
    // Registered before its first call: if the observer changes the state in that call, it already
    // receives the resulting broadcast. The id is returned only afterwards, so the observer cannot
    // use it during that call.
    m_observers.insert(id, observer);
    observer(AppState(m_state));
    return id;
}

void AppStateStore::unobserve(const QUuid &id)
{
    m_observers.remove(id);
}

// Only the request's name reaches the log, not its arguments, which may include a password.
void AppStateStore::logUnwired(const char *name)
{
    VLOG(QStringLiteral("[MenuBar] 意图 %1 尚未接线").arg(QLatin1String(name)));
}

// The call is taken by value so that the coroutine owns it, and all it captured, until the
// handler's task ends. The name is kept as a bare pointer and must live as long, which string
// literals do.
QCoro::Task<MenuBarHost::Message> AppStateStore::forward(const char *name, Call call)
{
    // Held for the whole call: the handler must not be switched under it.
    const QPointer<MenuBarIntentHandling> handler = m_intentHandler;
    if (!handler) {
        logUnwired(name);
        co_return MenuBarIntentHandling::unwiredText();
    }
    co_return co_await call(*handler);
}

// The result says only whether there was a handler, not whether the action succeeded; logout() and
// quit() use it to choose their fallback.
bool AppStateStore::forwardAction(const char *name, const std::function<void(MenuBarIntentHandling &)> &call)
{
    if (!m_intentHandler) {
        logUnwired(name);
        return false;
    }
    call(*m_intentHandler);
    return true;
}

QCoro::Task<MenuBarHost::Message> AppStateStore::login(QString username, QString password)
{
    // This function is no coroutine and its parameters are gone once it returns the task, so the
    // lambda captures copies. The other forwarding methods with arguments do the same.
    return forward("login(username:password:)",
        [username, password](MenuBarIntentHandling &handler) { return handler.login(username, password); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::registerAccount(QString username, QString password)
{
    return forward("register(username:password:)",
        [username, password](MenuBarIntentHandling &handler) { return handler.registerAccount(username, password); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::requestPasswordReset(QString email)
{
    return forward("requestPasswordReset(email:)",
        [email](MenuBarIntentHandling &handler) { return handler.resetPassword(email); });
}

// Without a handler the answer is false, just as for a handler that has no access, and nothing is
// logged.
bool AppStateStore::hasBookmarkAccess() const
{
    return m_intentHandler && m_intentHandler->hasBookmarkAccess();
}

QCoro::Task<MenuBarHost::Message> AppStateStore::chooseBookmarkFile()
{
    return forward("chooseBookmarkFile()", [](MenuBarIntentHandling &handler) { return handler.chooseBookmarkFile(); });
}

void AppStateStore::refreshLocalBookmarkCount()
{
    if (m_intentHandler)
        m_intentHandler->refreshLocalBookmarkCount();
}

QCoro::Task<void> AppStateStore::refreshProfile()
{
    // Repeats the pattern of forward(), which cannot serve here because its task yields a message
    // and this one yields nothing.
    const QPointer<MenuBarIntentHandling> handler = m_intentHandler;
    if (!handler) {
        logUnwired("refreshProfile()");
        co_return;
    }
    co_await handler->refreshProfile();
}

void AppStateStore::selectRegion(qint64 index)
{
    // On the store's thread the observers have seen the new region before the handler is told;
    // selectLanguage() works the other way round.
    update([index](AppState &state) { state.regionIndex = index; });
    if (m_intentHandler)
        m_intentHandler->changeRegion(index);
}

void AppStateStore::selectLanguage(qint64 index)
{
    if (m_intentHandler)
        m_intentHandler->changeLanguage(index);
    // A new language rebuilds the screen, possibly the very one whose control is calling. The
    // state therefore changes only when the event loop runs again, after that control has
    // finished.
    m_pendingLanguageIndex = index;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Choosing 1 and then 2 before the event loop runs queues two calls: the first applies
            // 2 and clears the value, the second finds nothing and stops here, so the screen is
            // rebuilt once.
            if (!m_pendingLanguageIndex)
                return;
            // Cleared before update(), whose observers may choose a language again; clearing it
            // afterwards would lose that choice.
            const qint64 pending = *std::exchange(m_pendingLanguageIndex, std::nullopt);
            update([pending](AppState &state) { state.languageIndex = pending; });
        },
        Qt::QueuedConnection);
}

void AppStateStore::openExternal(const QUrl &url)
{
    DesktopIntegration::openExternal(url);
}

QCoro::Task<MenuBarHost::Message> AppStateStore::uploadToCloud()
{
    return forward("uploadToCloud()", [](MenuBarIntentHandling &handler) { return handler.uploadToCloud(); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::downloadFromCloud()
{
    return forward("downloadFromCloud()", [](MenuBarIntentHandling &handler) { return handler.downloadFromCloud(); });
}

bool AppStateStore::isAutoSyncEnabled() const
{
    return m_intentHandler && m_intentHandler->isAutoSyncEnabled();
}

void AppStateStore::setAutoSyncEnabled(bool on)
{
    // AppState has no field for this setting: isAutoSyncEnabled() asks the handler each time, so
    // no observer hears of the change from here.
    forwardAction("setAutoSyncEnabled(_:)", [on](MenuBarIntentHandling &handler) { handler.setAutoSyncEnabled(on); });
}

void AppStateStore::syncOnAppear()
{
    if (m_intentHandler)
        m_intentHandler->syncOnAppear();
}

QCoro::Task<MenuBarHost::Message> AppStateStore::destroyAccount()
{
    return forward("destroyAccount()", [](MenuBarIntentHandling &handler) { return handler.destroyAccount(); });
}

void AppStateStore::openStoreReviewPage()
{
    forwardAction("openStoreReviewPage()", [](MenuBarIntentHandling &handler) { handler.openStoreReviewPage(); });
}

void AppStateStore::openWebsite()
{
    forwardAction("openWebsite()", [](MenuBarIntentHandling &handler) { handler.openWebsite(); });
}

void AppStateStore::logout()
{
    // Without a handler there is no session to end, and the program terminates as it does for
    // quit(). With one, what follows is left to the handler.
    if (!forwardAction("logout()", [](MenuBarIntentHandling &handler) { handler.logout(); }))
        DesktopIntegration::current().terminate();
}

QCoro::Task<MenuBarHost::Message> AppStateStore::reportIssue(QString description)
{
    return forward(
        "reportIssue(_:)", [description](MenuBarIntentHandling &handler) { return handler.reportIssue(description); });
}

void AppStateStore::quit()
{
    // The fallback keeps the program closable while no handler is set.
    if (!forwardAction("quit()", [](MenuBarIntentHandling &handler) { handler.quit(); }))
        DesktopIntegration::current().terminate();
}

QCoro::Task<MenuBarHost::Message> AppStateStore::loadRecoverHistory()
{
    return forward("loadRecoverHistory()", [](MenuBarIntentHandling &handler) { return handler.loadRecoverHistory(); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::recoverHistory(MBHistoryRecord record)
{
    return forward(
        "recoverHistory(_:)", [record](MenuBarIntentHandling &handler) { return handler.recoverHistory(record); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::setRecoverPermanent(MBHistoryRecord record, QString tag, bool save)
{
    return forward("setRecoverPermanent(_:tag:save:)",
        [record, tag, save](MenuBarIntentHandling &handler) { return handler.setRecoverPermanent(record, tag, save); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::submitSuggestion(QString suggestion)
{
    return forward("submitSuggestion(_:)",
        [suggestion](MenuBarIntentHandling &handler) { return handler.submitSuggestion(suggestion); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::loadShares()
{
    return forward("loadShares()", [](MenuBarIntentHandling &handler) { return handler.loadShares(); });
}

void AppStateStore::openShareCreationPage()
{
    // With no handler the log line is the only sign that nothing opened; the caller gets no
    // message.
    forwardAction("openShareCreationPage()", [](MenuBarIntentHandling &handler) { handler.openShareCreationPage(); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::copyShareLink(MBShareRecord share)
{
    return forward(
        "copyShareLink(_:)", [share](MenuBarIntentHandling &handler) { return handler.copyShareLink(share); });
}

QCoro::Task<MenuBarHost::Message> AppStateStore::deleteShare(MBShareRecord share)
{
    return forward("deleteShare(_:)", [share](MenuBarIntentHandling &handler) { return handler.deleteShare(share); });
}

void AppStateStore::openShare(MBShareRecord share)
{
    forwardAction("openShare(_:)", [share](MenuBarIntentHandling &handler) { handler.openShare(share); });
}

// A caller cannot tell the fallback from a handler that really uses ignoreICloud.
BookmarkSyncPreference AppStateStore::syncStrategy() const
{
    return m_intentHandler ? m_intentHandler->syncStrategy() : BookmarkSyncPreference::ignoreICloud;
}

// Nothing is stored here: with no handler the preference is dropped, the caller gets the unwired
// text, and syncStrategy() goes on answering ignoreICloud.
QCoro::Task<MenuBarHost::Message> AppStateStore::setSyncStrategy(BookmarkSyncPreference preference)
{
    return forward("setSyncStrategy(_:)",
        [preference](MenuBarIntentHandling &handler) { return handler.setSyncStrategy(preference); });
}
