#include "AppDelegate.h"
#include "BuildConfig.h"
#include "Logger.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Preview and export runs leave the user's settings and session as they found them.
    if (MenuBarMode::isAcceptanceRun())
        UserDefaults::standard().keepChangesInMemory();
    QApplication::setApplicationName(QStringLiteral("Verdane"));
    QApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    QApplication::setApplicationVersion(QStringLiteral(VERDANE_VERSION));
    VLOG(QStringLiteral("Verdane %1 启动").arg(QApplication::applicationVersion()));

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    // Launch completes on the event loop, where a duplicate instance can quit.
    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);

    const int status = app.exec();
    Logger::flush();
    return status;
}
