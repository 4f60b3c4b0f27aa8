#include "AppDelegate.h"
#include "BuildConfig.h"
#include "Logger.h"
#include "MenuBar/Services/MenuBarIntentAttachment.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "Timing.h"
#include "ViewController/MainInterface.h"
#include "ViewController/ViewController.h"
#include "platform/DesktopIntegration.h"
#include "platform/Heap.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerThreads.h"

#include <QApplication>

#include <chrono>

int main(int argc, char *argv[])
{
    Heap::configure();
    const bool headless = DesktopIntegration::chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Verdane"));
    QApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    QApplication::setApplicationVersion(QStringLiteral(VERDANE_VERSION));
    VLOG(QStringLiteral("Verdane %1 启动").arg(QApplication::applicationVersion()));
    if (headless)
        DesktopIntegration::logHeadlessStart();

    // A second instance leaves at once: the settings, the bookmark file, the outbox and the
    // server are the running instance's. Only one without a display hands over to one with.
    AppDelegate delegate;
    if (delegate.quitsAsDuplicateInstance(headless)) {
        Logger::flush();
        return 0;
    }
    // Preview and export runs leave the user's settings and session as they found them.
    if (MenuBarMode::isAcceptanceRun())
        UserDefaults::standard().keepChangesInMemory();
    delegate.applicationWillFinishLaunching();

    // The waits at quit share one bound, from the moment the quit starts.
    std::chrono::steady_clock::time_point quitDeadline;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&quitDeadline] {
        quitDeadline = std::chrono::steady_clock::now() + Timing::scaled(Timing::kQuitUploadWait);
    });

    // The sync controller lives for the whole run; its start-up restores a saved login and starts
    // the sync, then the window rule runs as when its window first shows.
    ViewController controller;
    MenuBarIntentAttachment::registerViewController(&controller);
    // The legacy window and status menu exist in every mode: the region code looks for its pop-up.
    const MainInterface::Objects legacyInterface = MainInterface::make();
    MainInterface::connect(controller, legacyInterface);
    controller.viewDidLoad();
    controller.viewDidAppear();

    // Launch completes on the event loop.
    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);

    // A quit signal handled in a wait of the start-up could not end a loop that was not running yet:
    // the run ends as soon as it starts.
    if (delegate.quitSignalled())
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int status = app.exec();
    WorkerThreads::endBy(quitDeadline, status);
    Logger::flush();
    return status;
}
