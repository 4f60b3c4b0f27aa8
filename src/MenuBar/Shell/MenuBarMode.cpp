/*
 * Answers questions about the launch mode by searching the argument list. The forms without a
 * parameter pass the captured process arguments to the forms with one, where the rules are. A
 * preview scenario or an export path makes an acceptance run, which in turn skips the update check
 * and the duplicate check.
 */
#include "MenuBar/Shell/MenuBarMode.h"

#include <QCoreApplication>

namespace {
const QString legacyFlag = QStringLiteral("--legacy-ui");
const QString previewFlag = QStringLiteral("--menubar-preview");
const QString exportFlag = QStringLiteral("--menubar-export");
const QString noUpdateFlag = QStringLiteral("--no-update-check");
} // namespace

const QStringList &MenuBarMode::arguments()
{
    // Filled at the first call and kept, so the application object must exist by then.
    static const QStringList captured = QCoreApplication::arguments();
    return captured;
}

bool MenuBarMode::isEnabled(const QStringList &arguments)
{
    return !arguments.contains(legacyFlag);
}

bool MenuBarMode::autoOpensPopover(const QStringList &arguments)
{
    return previewScenario(arguments).has_value();
}

std::optional<QString> MenuBarMode::previewScenario(const QStringList &arguments)
{
    // The first matching argument decides. The bare flag gives "default",
    // "--menubar-preview=shares" gives "shares", and nothing after the equals sign gives an empty
    // name, which still counts as a scenario.
    for (const QString &argument : arguments) {
        if (!argument.startsWith(previewFlag))
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        return equals < 0 ? QStringLiteral("default") : argument.mid(equals + 1);
    }
    return std::nullopt;
}

std::optional<QString> MenuBarMode::exportPath(const QStringList &arguments)
{
    const qsizetype index = arguments.indexOf(exportFlag);
    // The path is the argument after the flag. With the flag at index 1 of three arguments, index
    // 2 is returned; with only two arguments there is no path.
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

bool MenuBarMode::skipsUpdateCheck(const QStringList &arguments)
{
    return isAcceptanceRun(arguments) || arguments.contains(noUpdateFlag);
}

bool MenuBarMode::bypassesDuplicateCheck(const QStringList &arguments)
{
    return isAcceptanceRun(arguments);
}

bool MenuBarMode::isAcceptanceRun(const QStringList &arguments)
{
    return autoOpensPopover(arguments) || exportPath(arguments).has_value();
}

bool MenuBarMode::isEnabled() { return isEnabled(arguments()); }
bool MenuBarMode::autoOpensPopover() { return autoOpensPopover(arguments()); }
std::optional<QString> MenuBarMode::previewScenario() { return previewScenario(arguments()); }
std::optional<QString> MenuBarMode::exportPath() { return exportPath(arguments()); }
bool MenuBarMode::skipsUpdateCheck() { return skipsUpdateCheck(arguments()); }
bool MenuBarMode::bypassesDuplicateCheck() { return bypassesDuplicateCheck(arguments()); }
bool MenuBarMode::isAcceptanceRun() { return isAcceptanceRun(arguments()); }
