// Installs the crash handler for logs in a folder, then dies by a signal:
// CrashingHelper <folder> SIGSEGV|SIGABRT

#include "platform/CrashReporter.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    CrashReporter::installHandler(arguments.at(1), QStringLiteral("9.8.7"));
    if (arguments.at(2) == QLatin1String("SIGSEGV"))
        std::raise(SIGSEGV);
    else
        std::abort();
    return 1;
}
