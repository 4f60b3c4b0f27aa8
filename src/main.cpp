#include "BuildConfig.h"
#include "LanguageManager.h"
#include "Logger.h"
#include "ViewController/ViewController.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LanguageManager::applySavedLanguage();
    QApplication::setApplicationName(QStringLiteral("Verdane"));
    QApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    QApplication::setApplicationVersion(QStringLiteral(VERDANE_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    VLOG(QStringLiteral("Verdane %1 启动").arg(QApplication::applicationVersion()));

    // The sync controller lives for the whole run; its start-up restores a saved login and starts
    // the sync, then the window rule runs as when its window first shows.
    ViewController controller;
    controller.viewDidLoad();
    controller.viewDidAppear();

    const int status = app.exec();
    Logger::flush();
    return status;
}
