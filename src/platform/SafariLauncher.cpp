#include "SafariLauncher.h"

#include <QProcess>
#include <QStringList>

namespace SafariLauncher {

Result launchInBackground()
{
    QStringList argv = QProcess::splitCommand(qEnvironmentVariable("VERDANE_SAFARI_COMMAND"));
    if (argv.isEmpty())
        return {false, QStringLiteral("VERDANE_SAFARI_COMMAND is not set")};
    const QString program = argv.takeFirst();
    QProcess process;
    process.setProgram(program);
    process.setArguments(argv);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return {false, QStringLiteral("cannot start %1").arg(program)};
    return {true, {}};
}

} // namespace SafariLauncher
