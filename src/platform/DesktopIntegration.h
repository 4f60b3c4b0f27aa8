#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What the menu-bar interface asks of the desktop: web pages in the default browser, the
// clipboard and quitting. Tests install an implementation of their own.
class DesktopIntegration
{
public:
    virtual ~DesktopIntegration() = default;

    virtual void openURL(const QUrl &url) = 0;
    // Replaces the clipboard's text; false when it could not be written.
    virtual bool setClipboardText(const QString &text) = 0;
    // The clipboard's plain text; none when it holds none.
    virtual std::optional<QString> clipboardText() const = 0;
    // Asks the application to terminate through its normal sequence.
    virtual void terminate() = 0;

    // Opens only http, https and mailto addresses; anything else is refused with a log line.
    // Returns whether the address was handed on.
    static bool openExternal(const QUrl &url);

    // The one installed, else the desktop's own (QDesktopServices, the GUI clipboard, quit).
    static DesktopIntegration &current();
    // Installs an implementation; nullptr restores the default. The caller keeps ownership.
    static void setCurrent(DesktopIntegration *integration);

    // Before the application object: with neither DISPLAY nor WAYLAND_DISPLAY and no platform
    // chosen, runs on the offscreen platform (the sync needs no window). True when it did.
    static bool chooseOffscreenWithoutDisplay();
    // The log line of such a start: the popover is unavailable, and how to get it.
    static void logHeadlessStart();
};
