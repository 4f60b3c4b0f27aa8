/*
 * Asks for one existing file through a Qt dialog that deletes itself when closed, or through
 * whichever panel has been installed in its place.
 */
#include "platform/OpenPanel.h"

#include <QFileDialog>

#include <atomic>

namespace {

class FileDialogOpenPanel final : public OpenPanel
{
public:
    void open(const OpenPanelRequest &request, Completion completion) override
    {
        auto *dialog = new QFileDialog(request.window, QString(), request.directory);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
        if (request.window)
            dialog->setWindowModality(Qt::WindowModal);
        // Shared by both handlers, because finished follows a choice as well as a cancel. Set by
        // fileSelected, it stops finished from completing a second time with nothing.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [completion, answered](const QString &file) {
            *answered = true;
            completion(QUrl::fromLocalFile(file));
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [completion, answered](int) {
            if (!*answered)
                completion(std::nullopt);
        });
        dialog->open();
    }
};

// Not owned: an installed panel must outlive its use, so replace it here before destroying it.
std::atomic<OpenPanel *> installed { nullptr };

} // namespace

OpenPanel &OpenPanel::current()
{
    static FileDialogOpenPanel dialogPanel;
    OpenPanel *panel = installed.load();
    return panel ? *panel : dialogPanel;
}

void OpenPanel::setCurrent(OpenPanel *panel)
{
    installed.store(panel);
}
