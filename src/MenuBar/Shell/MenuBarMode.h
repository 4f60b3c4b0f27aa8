#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The launch modes, read from the command line. The arguments are taken once, on first use; each
// question also has a form that answers for a given argument list.
class MenuBarMode
{
public:
    MenuBarMode() = delete;

    static bool isEnabled();
    static bool autoOpensPopover();
    static std::optional<QString> previewScenario();
    static std::optional<QString> exportPath();
    static bool skipsUpdateCheck();
    static bool bypassesDuplicateCheck();
    static bool isAcceptanceRun();

    static bool isEnabled(const QStringList &arguments);
    static bool autoOpensPopover(const QStringList &arguments);
    static std::optional<QString> previewScenario(const QStringList &arguments);
    static std::optional<QString> exportPath(const QStringList &arguments);
    static bool skipsUpdateCheck(const QStringList &arguments);
    static bool bypassesDuplicateCheck(const QStringList &arguments);
    static bool isAcceptanceRun(const QStringList &arguments);

private:
    static const QStringList &arguments();
};
