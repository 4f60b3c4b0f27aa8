#pragma once

#include "platform/DesktopIntegration.h"

// The desktop of an export run: web pages are not opened (no browser starts while a picture is
// taken) and the clipboard is kept in memory, so a scenario that opens or copies a link gives the
// same picture on every machine. Quitting quits.
class MBPreviewDesktop final : public DesktopIntegration
{
public:
    void openURL(const QUrl &) override { }
    bool setClipboardText(const QString &text) override;
    std::optional<QString> clipboardText() const override { return m_clipboard; }
    void terminate() override;

private:
    std::optional<QString> m_clipboard;
};
