#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// A file chosen in an open panel: files only, one at a time.
struct OpenPanelRequest
{
    // The folder the panel starts in.
    QString directory;
    // The text of the confirming button.
    QString prompt;
    // Shown as a sheet of this window; a free-standing panel without one.
    QWidget *window = nullptr;
};

// Shows open panels without blocking; the answer arrives later on the main thread. Tests install
// a panel of their own that answers.
class OpenPanel
{
public:
    using Completion = std::function<void(const std::optional<QUrl> &chosen)>;

    virtual ~OpenPanel() = default;

    // Calls `completion` once: the chosen file, or nothing when the panel was cancelled.
    virtual void open(const OpenPanelRequest &request, Completion completion) = 0;

    // The panel in use: the one installed, else a non-blocking file dialog.
    static OpenPanel &current();
    // Installs a panel; nullptr restores the default. The caller keeps ownership.
    static void setCurrent(OpenPanel *panel);
};
