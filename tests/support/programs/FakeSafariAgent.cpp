// Consumes the change records of a bookmark file as the browser's agent would:
// FakeSafariAgent [--delay-ms N] [--consume N] [--assign-server-ids] [--rebuild-from FILE] <Bookmarks.plist>

#include "FakeSafariAgent.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({ QStringLiteral("delay-ms"), QStringLiteral("Wait before consuming."), QStringLiteral("ms"),
        QStringLiteral("0") });
    parser.addOption({ QStringLiteral("consume"), QStringLiteral("Records to remove; negative: all."),
        QStringLiteral("n"), QStringLiteral("-1") });
    parser.addOption({ QStringLiteral("assign-server-ids"), QStringLiteral("Give nodes a ServerID and Data.") });
    parser.addOption({ QStringLiteral("rebuild-from"), QStringLiteral("Rebuild a missing file from this one."),
        QStringLiteral("file") });
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The bookmark file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    QThread::msleep(parser.value(QStringLiteral("delay-ms")).toULong());
    FakeSafariAgent::Options options;
    options.consume = parser.value(QStringLiteral("consume")).toInt();
    options.assignServerIDs = parser.isSet(QStringLiteral("assign-server-ids"));
    options.rebuildFrom = parser.value(QStringLiteral("rebuild-from"));
    return FakeSafariAgent::consume(parser.positionalArguments().constFirst(), options) ? 0 : 1;
}
