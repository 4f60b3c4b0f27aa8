/*
 * Takes the place of the desktop behind DesktopIntegration: requests land in public fields that a
 * test reads, and nothing is opened, copied or quit. The destructor sets the current desktop to
 * null, so the lifetimes of two such objects must not overlap.
 */
#pragma once

#include "platform/DesktopIntegration.h"

#include <QList>
#include <QUrl>

// Records what the menu-bar interface asks of the desktop; installed for its lifetime.
class FakeDesktop final : public DesktopIntegration
{
public:
    FakeDesktop() { DesktopIntegration::setCurrent(this); }
    ~FakeDesktop() override { DesktopIntegration::setCurrent(nullptr); }

    void openURL(const QUrl &url) override { openedURLs.append(url); }
    bool setClipboardText(const QString &text) override
    {
        // A refused write leaves the earlier text in place.
        if (!clipboardWritable)
            return false;
        clipboard = text;
        return true;
    }
    std::optional<QString> clipboardText() const override { return clipboard; }
    void terminate() override { ++terminateRequests; }

    QList<QUrl> openedURLs;
    std::optional<QString> clipboard;
    bool clipboardWritable = true;
    int terminateRequests = 0;
};
