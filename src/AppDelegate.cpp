#include "AppDelegate.h"

#include "AppUpdater.h"
#include "LanguageManager.h"
#include "Logger.h"
#include "MenuBar/Preview/MBPreviewHost.h"
#include "MenuBar/Shell/MenuBarLaunch.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "MenuBar/State/AppStateStore.h"
#include "NetworkUtils.h"
#include "SyncOutbox.h"
#include "Timing.h"
#include "WebSocketManager.h"
#include "platform/AlertPresenter.h"
#include "platform/CrashReporter.h"
#include "platform/NotificationCenter.h"
#include "platform/ServerAddresses.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QTimer>

namespace {

const QString kSystemDidWake = QStringLiteral("SystemDidWake");

} // namespace

AppDelegate::AppDelegate(QDBusConnection systemBus, const QString &lockPath, QObject *parent)
    : QObject(parent)
    , m_logind(std::move(systemBus))
    , m_singleInstance(lockPath)
{
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

const QUrl &AppDelegate::crashReporterURL()
{
    static const QUrl url = ServerAddresses::url(ServerAddresses::Name::CrashReportUrl);
    return url;
}

CrashReporter &AppDelegate::crashReporter()
{
    if (!m_crashReporter) {
        m_crashReporter = std::make_unique<CrashReporter>(crashReporterURL(),
            ServerAddresses::url(ServerAddresses::Name::PrivacyPolicyUrl), UserDefaults::standard());
    }
    return *m_crashReporter;
}

bool AppDelegate::sendCrashReportsAutomatically()
{
    return crashReporter().sendsAutomatically();
}

void AppDelegate::setSendCrashReportsAutomatically(bool send)
{
    crashReporter().setSendsAutomatically(send);
}

void AppDelegate::applicationWillFinishLaunching()
{
    LanguageManager::applySavedLanguage();
    // A tray application: closing its last window does not end it; a session that ends does.
    QApplication::setQuitOnLastWindowClosed(false);
    m_quitSignals = std::make_unique<QuitSignals>();
}

bool AppDelegate::quitSignalled() const
{
    return m_quitSignals && m_quitSignals->requested();
}

bool AppDelegate::quitsAsDuplicateInstance(bool headless)
{
    if (MenuBarMode::bypassesDuplicateCheck())
        return false;
    if (!isDuplicateInstance()) {
        // Quits as at any quit, pending upload included; the asker takes the lock once it is gone.
        if (headless)
            m_singleInstance.acceptHandover([] { QCoreApplication::quit(); });
        return false;
    }
    if (!headless && m_singleInstance.requestHandover(Timing::scaled(Timing::kHandoverWait)))
        return false;
    // The alert speaks the saved language; the settings stay as the running instance keeps them.
    UserDefaults::standard().keepChangesInMemory();
    LanguageManager::applySavedLanguage();
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.title"), {});
    alert.informativeText = LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.info"), {});
    alert.buttons = { LanguageManager::verdane_localizedString(QStringLiteral("common.ok"), {}) };
    AlertPresenter::current().runModal(alert);
    return true;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_logind.beginIdleInhibit(QStringLiteral("保持 WebSocket 连接活跃"));
    crashReporter().checkForCrashReport(true);
    setupSleepWakeNotifications();
    if (!MenuBarMode::skipsUpdateCheck())
        AppUpdater::shared().checkForUpdate();
    if (MenuBarMode::isEnabled())
        QMetaObject::invokeMethod(this, &AppDelegate::startMenuBarUI, Qt::QueuedConnection);
}

bool AppDelegate::isDuplicateInstance()
{
    return !m_singleInstance.tryAcquire();
}

void AppDelegate::startMenuBarUI()
{
    m_appStateStore = std::make_unique<AppStateStore>();
    MenuBarLaunch::applyPreviewSamples(*m_appStateStore, MenuBarMode::previewScenario());
    // Preview and export runs play against a host of samples in place of the controller: the
    // lists, account figures, automatic sync and strategy never touch it, the settings or a server.
    if (MenuBarMode::isAcceptanceRun())
        m_previewHost = MBPreviewHost::install(
            m_intentAttachment, MenuBarMode::previewScenario(), MenuBarMode::exportPath().has_value());
    m_intentAttachment.attachIntentHandler(m_appStateStore.get());
    m_menuBarShell = MenuBarLaunch::startShell(*m_appStateStore);
}

void AppDelegate::setupSleepWakeNotifications()
{
    connect(&m_logind, &Logind::willSleep, this, &AppDelegate::systemWillSleep);
    connect(&m_logind, &Logind::didWake, this, &AppDelegate::systemDidWake);
    connect(&m_logind, &Logind::sessionLocked, this, &AppDelegate::screenDidLock);
    connect(&m_logind, &Logind::sessionUnlocked, this, &AppDelegate::screenDidUnlock);
    m_logind.watch(QStringLiteral("睡眠前断开 WebSocket 连接"));
    VLOG(QStringLiteral("系统睡眠/唤醒通知监听已启动"));
}

void AppDelegate::systemWillSleep()
{
    VLOG(QStringLiteral("🌙 系统即将睡眠，准备断开 WebSocket 连接"));
    WebSocketManager::shared().disconnect();
    // The system sleeps once the channel is down: its close is only queued to the socket's thread.
    WebSocketManager::shared().whenClosed(m_logind.postponeSleep());
}

void AppDelegate::systemDidWake()
{
    VLOG(QStringLiteral("☀️ 系统已唤醒，准备重新连接 WebSocket"));
    // Bound to this object: a delegate gone by then posts nothing.
    QTimer::singleShot(Timing::scaled(Timing::kWakeNotificationDelay), this,
        [] { NotificationCenter::defaultCenter().post(kSystemDidWake); });
}

void AppDelegate::screenDidLock()
{
    VLOG(QStringLiteral("🔒 屏幕已锁定"));
}

void AppDelegate::screenDidUnlock()
{
    VLOG(QStringLiteral("🔓 屏幕已解锁"));
    if (WebSocketManager::shared().isConnected())
        return;
    VLOG(QStringLiteral("屏幕解锁后检测到连接已断开，准备重连"));
    NotificationCenter::defaultCenter().post(kSystemDidWake);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_hasTerminated)
        return;
    m_hasTerminated = true;
    m_logind.endIdleInhibit();
    // Suspended, not only disconnected: the report of the closed socket schedules no reconnection.
    WebSocketManager::shared().suspend();
    NetworkUtils::abortPendingRequests();
    SyncOutbox::shared().saveUnsaved();
}
