#include "BuildConfig.h"
#include "LanguageManager.h"
#include "Logger.h"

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
    const int status = app.exec();
    Logger::flush();
    return status;
}
