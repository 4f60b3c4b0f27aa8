// The application's start as main() makes it, with every interval shortened:
// SyncPeer <timing scale>. HOME, XDG folders and VERDANE_* variables come from the environment.

#include "Timing.h"
#include "ViewController/ViewController.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Verdane"));
    QApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc > 1)
        Timing::setScale(QString::fromLocal8Bit(argv[1]).toDouble());

    ViewController controller;
    controller.viewDidLoad();
    controller.viewDidAppear();
    return app.exec();
}
