#pragma once

#include <QString>

#include <memory>
#include <optional>

class AppStateStore;
class MenuBarShellController;

// The menu-bar part of the application's start: the sample state of a preview scenario, the
// shell, and the opening or export that preview and export runs make a second after launch.
class MenuBarLaunch
{
public:
    MenuBarLaunch() = delete;

    // Logs the demonstration account in for the scenarios that show one, and keeps a scenario's
    // sample in place for the whole run, writing it again whenever later state replaces it.
    static void applyPreviewSamples(AppStateStore &store, const std::optional<QString> &scenario);
    // Creates and starts the shell; then schedules what the launch options ask for.
    static std::unique_ptr<MenuBarShellController> startShell(AppStateStore &store);
    // Without an export path: opens the popover and plays the scenario. With one: plays the
    // scenario, refreshes the content, takes the picture and quits, with a non-zero status when
    // no picture was written.
    static void scheduleLaunchActions(MenuBarShellController &shell, const std::optional<QString> &scenario,
        const std::optional<QString> &exportPath);
};
