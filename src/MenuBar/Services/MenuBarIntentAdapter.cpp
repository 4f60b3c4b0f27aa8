/*
 * Connects the sync side of the program to the menu-bar state store. On construction it restores a
 * saved login, then subscribes to app notifications and starts a timer that polls the push
 * connection; what arrives is written to the store through update(). Most notification handlers
 * queue their work to this object's event loop instead of touching the store at once. The
 * remaining helpers choose the region's server address, turn exceptions into user text and start
 * coroutines later. The controller may be absent, so its users check for null.
 */
#include "MenuBarIntentAdapter.h"

#include "DashboardClient.h"
#include "Logger.h"
#include "MBReportError.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "MenuBar/State/AppNotifications.h"
#include "MenuBar/State/AppStateStore.h"
#include "MenuBar/State/MBOptions.h"
#include "SharedCompletion.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/DesktopIntegration.h"
#include "platform/DomainError.h"
#include "platform/ServerAddresses.h"

#include <QCoreApplication>

MenuBarIntentAdapter::MenuBarIntentAdapter(
    AppStateStore *store, MBSyncControllerInterface *viewController, Environment environment, QObject *parent)
    : MenuBarIntentHandling(parent)
    , m_store(store)
    , m_controllerObject(dynamic_cast<QObject *>(viewController))
    , m_controller(viewController)
    , m_reportSubmitter([](QString baseURL, QString identify, QString problem, ReportContext context) {
        return MBReportService(std::move(baseURL), std::move(identify)).submit(std::move(problem), std::move(context));
    })
    , m_isPushConnected(environment.isPushConnected ? std::move(environment.isPushConnected)
                                                    : [] { return WebSocketManager::shared().isConnected(); })
    , m_launchArguments(environment.launchArguments.value_or(QCoreApplication::arguments()))
    , m_historyList(std::move(environment.historyList))
    , m_shareList(std::move(environment.shareList))
    , m_accountSnapshot(std::move(environment.accountSnapshot))
{
    Q_ASSERT_X(!viewController || m_controllerObject, "MenuBarIntentAdapter", "the controller must be a QObject");
    restorePersistedLoginState();
    startConnectionObservation();
    startBookmarkCountObservation();
}

// The observers capture this object, so their tokens must be removed before it goes away.
MenuBarIntentAdapter::~MenuBarIntentAdapter()
{
    for (const NotificationCenter::Token token : std::as_const(m_observations))
        NotificationCenter::defaultCenter().removeObserver(token);
}

QString MenuBarIntentAdapter::syncNotReadyText()
{
    return MBS(QStringLiteral("menubar.error.sync_not_ready"), QStringLiteral("同步链路未就绪，请稍后重试"));
}

// ---- observation

void MenuBarIntentAdapter::restorePersistedLoginState()
{
    // A preview scenario keeps the state it was given, and a login already in the store is not
    // overwritten. A session without a saved user name is not shown as logged in, because the
    // login state needs a name.
    if (MenuBarMode::previewScenario(m_launchArguments))
        return;
    MBSyncControllerInterface *vc = controller();
    if (!vc || !vc->isLoggedIn() || m_store->state().login.isLoggedIn())
        return;
    const QString username = vc->savedUsername();
    if (username.isEmpty()) {
        VLOG(QStringLiteral("[MenuBar] 本地有会话但缺少账号名（saved_username），仍显示登录页"));
        return;
    }
    VLOG(QStringLiteral("[MenuBar] 本地已有持久化登录态（%1），跳过登录页").arg(Logger::outside(username)));
    m_store->update([username](AppState &state) { state.login = AppState::LoginState::loggedIn(username); });
}

void MenuBarIntentAdapter::observe(const QString &name, NotificationCenter::Observer observer)
{
    m_observations.append(NotificationCenter::defaultCenter().addObserver(name, std::move(observer)));
}

void MenuBarIntentAdapter::startConnectionObservation()
{
    observe(AppNotifications::verdaneDidUpload, [this](const NotificationCenter::Notification &) {
        // With this object as the context, Qt drops a queued job if the adapter is destroyed
        // first. The recorded upload time is the moment the job runs, not the moment of the
        // notification.
        QMetaObject::invokeMethod(
            this,
            [this] {
                VLOG(QStringLiteral("[MenuBar] 上传成功，记录时间"));
                const auto now = std::chrono::system_clock::now();
                m_store->update([now](AppState &state) { state.lastUploadAt = now; });
            },
            Qt::QueuedConnection);
    });
    m_connectionTimer.stop();
    m_connectionTimer.setInterval(Timing::scaled(Timing::kMenuBarConnectionPoll));
    QObject::connect(&m_connectionTimer, &QTimer::timeout, this, [this] {
        // The state is read when the queued job runs, not at the tick.
        QMetaObject::invokeMethod(
            this, [this] { publishConnectionState(); }, Qt::QueuedConnection);
    });
    m_connectionTimer.start();
    // The first state is published at once; otherwise the store would wait a full interval for it.
    publishConnectionState();
}

void MenuBarIntentAdapter::publishConnectionState()
{
    const bool connected = m_isPushConnected();
    m_store->update([connected](AppState &state) {
        state.connection = connected ? AppState::ConnectionState::connected : AppState::ConnectionState::disconnected;
    });
}

void MenuBarIntentAdapter::startBookmarkCountObservation()
{
    observe(AppNotifications::verdaneBookmarkFileDidChange, [this](const NotificationCenter::Notification &) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The counter is invalidated before the refresh, which is not forced and carries
                // the file-change debounce.
                m_localBookmarkCounter.invalidate();
                refreshLocalBookmarkCount(false, Timing::kLocalCountFileChangeDebounce);
            },
            Qt::QueuedConnection);
    });
    observe(AppNotifications::verdaneLocalBookmarkCountDidChange, [this](const NotificationCenter::Notification &n) {
        const QVariant count = n.userInfo.value(LocalBookmarkCounter::countKey);
        const int type = count.metaType().id();
        // Another type is ignored, because toLongLong() would turn a missing or unusable value
        // into 0 and show that as a count. This handler updates the store directly, without
        // queueing.
        if (type != QMetaType::LongLong && type != QMetaType::Int)
            return;
        const qint64 value = count.toLongLong();
        m_store->update([value](AppState &state) { state.localBookmarkCount = value; });
    });
    observe(AppNotifications::verdaneBadgeDidChange, [this](const NotificationCenter::Notification &n) {
        const QVariant badge = n.userInfo.value(AppNotifications::badgeKey);
        // The type must match exactly; value() would otherwise hand back a default badge and
        // overwrite the current one.
        if (badge.metaType() != QMetaType::fromType<SyncBadgeStatus>())
            return;
        const auto value = badge.value<SyncBadgeStatus>();
        QMetaObject::invokeMethod(
            this, [this, value] { m_store->update([value](AppState &state) { state.syncBadge = value; }); },
            Qt::QueuedConnection);
    });
    observe(AppNotifications::verdaneProgressDidChange, [this](const NotificationCenter::Notification &n) {
        const QVariant progress = n.userInfo.value(AppNotifications::progressKey);
        if (progress.metaType() != QMetaType::fromType<MBSyncProgress>())
            return;
        const auto value = progress.value<MBSyncProgress>();
        QMetaObject::invokeMethod(
            this, [this, value] { m_store->update([value](AppState &state) { state.syncProgress = value; }); },
            Qt::QueuedConnection);
    });
}

void MenuBarIntentAdapter::refreshLocalBookmarkCount()
{
    refreshLocalBookmarkCount(false, {});
}

void MenuBarIntentAdapter::refreshLocalBookmarkCount(bool force, std::chrono::milliseconds debounce)
{
    MBSyncControllerInterface *vc = controller();
    // Without a controller the counter is still called, but with no file address.
    m_localBookmarkCounter.refresh(vc ? vc->authorizedBookmarkFileURL() : std::nullopt, force, debounce);
}

// ---- shared helpers

QString MenuBarIntentAdapter::userMessage(const std::exception_ptr &error)
{
    const QString fallback
        = MBS(QStringLiteral("time_machine_operation_error"), QStringLiteral("操作失败，请稍后重试"));
    // The pointer must hold an exception, as rethrowing a null one is undefined. The
    // std::exception handler has to stay below MBReportError, which derives from it: there the
    // text would come from what(), fixed when the error was created, instead of being looked up
    // now. An empty text is replaced by the fallback for login errors and for other standard
    // exceptions.
    try {
        std::rethrow_exception(error);
    } catch (const MBAuthError &authError) {
        const QString text = authError.errorDescription();
        return text.isEmpty() ? fallback : text;
    } catch (const DashServerError &dashError) {
        return dashError.description();
    } catch (const MBReportError &reportError) {
        return reportError.errorDescription();
    } catch (const DomainError &domainError) {
        return domainError.message();
    } catch (const std::exception &other) {
        const QString text = QString::fromUtf8(other.what());
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        return fallback;
    }
}

QString MenuBarIntentAdapter::currentRegionID() const
{
    const qint64 index = m_store->state().regionIndex;
    const QList<MBOptions::Region> &regions = MBOptions::regions();
    // An index outside the list selects the first region: with three regions, both -1 and 3 do.
    // The list itself must not be empty.
    return (index >= 0 && index < regions.size() ? regions.at(index) : regions.first()).id;
}

QString MenuBarIntentAdapter::resolvedServerURL() const
{
    // Without a controller the selected region is not consulted.
    if (!controller())
        return ServerAddresses::value(ServerAddresses::Name::ApiUrlChinaMainland);
    return ViewController::resolvedServerURL(currentRegionID());
}

// Returns before the follow-up has started. The follow-up gets a QPointer because the adapter may
// be destroyed while it is suspended, so it must check the pointer again after each wait. The
// function object itself lives no longer than the queued job, so a coroutine lambda must not read
// its captures after its first suspension; what it needs later belongs in local variables.
void MenuBarIntentAdapter::startLater(std::function<QCoro::Task<void>(QPointer<MenuBarIntentAdapter>)> followUp)
{
    QMetaObject::invokeMethod(
        this,
        [this, followUp = std::move(followUp)] {
            // The follow-ups turn their own failures into log lines and state; nothing is left to catch.
            followUp(QPointer<MenuBarIntentAdapter>(this)).then([] {}, [](const std::exception &) {});
        },
        Qt::QueuedConnection);
}

void MenuBarIntentAdapter::openPage(const QUrl &url)
{
    DesktopIntegration::openExternal(url);
}
