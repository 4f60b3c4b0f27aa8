#pragma once

#include "MenuBar/Services/MenuBarIntentAttachment.h"
#include "platform/Logind.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <memory>

class AppStateStore;
class CrashReporter;
class MBPreviewHost;
class MenuBarShellController;

// Where the application comes up and goes down: the start-up order, one instance per user, the
// idle-sleep inhibitor held for the run, the crash log of an earlier run, system sleep and wake
// and session lock and unlock, and the clean-up at quit. Lives for the whole run.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // `systemBus` carries the login manager; tests pass a private bus.
    explicit AppDelegate(QDBusConnection systemBus = QDBusConnection::systemBus(),
        const QString &lockPath = SingleInstance::defaultLockPath(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // The first step of a start, before anything reads or writes the settings, the bookmark file,
    // the outbox or the network: true when another instance runs, after telling the user so.
    // Preview and export runs never count as duplicates. A `headless` start (no display) lets a
    // later start with a display take over; a start with a display asks a headless one to.
    bool quitsAsDuplicateInstance(bool headless = false);
    // Before the event loop runs: the interface language and the tray-only behaviour.
    void applicationWillFinishLaunching();
    // The rest of the start-up; runs on the event loop (main queues it).
    void applicationDidFinishLaunching();
    // Runs once, on QCoreApplication::aboutToQuit, whatever made the application quit.
    void applicationWillTerminate();
    // Whether a quit signal (SIGTERM, SIGINT) came since the start-up began.
    bool quitSignalled() const;

    void setupSleepWakeNotifications();
    void systemWillSleep();
    void systemDidWake();
    void screenDidLock();
    void screenDidUnlock();

    // The crash reporter's choice to send reports without asking.
    bool sendCrashReportsAutomatically();
    void setSendCrashReportsAutomatically(bool send);

    // Holds the idle-sleep inhibitor taken at launch.
    bool holdsBackgroundActivity() const { return m_logind.holdsIdleInhibit(); }
    const Logind &logind() const { return m_logind; }

    // The crash-report endpoint, read once.
    static const QUrl &crashReporterURL();

private:
    // Brings the menu-bar interface up; queued by launch completion to run one event-loop turn
    // later, and only without "--legacy-ui".
    void startMenuBarUI();

    CrashReporter &crashReporter();
    bool isDuplicateInstance();

    Logind m_logind;
    SingleInstance m_singleInstance;
    std::unique_ptr<CrashReporter> m_crashReporter;
    std::unique_ptr<QuitSignals> m_quitSignals;
    bool m_hasTerminated = false;
    std::unique_ptr<AppStateStore> m_appStateStore;
    // What the adapter works over in preview and export runs.
    std::unique_ptr<MBPreviewHost> m_previewHost;
    // Owns the intent adapter; declared after the store so the adapter goes first.
    MenuBarIntentAttachment m_intentAttachment;
    std::unique_ptr<MenuBarShellController> m_menuBarShell;
};
