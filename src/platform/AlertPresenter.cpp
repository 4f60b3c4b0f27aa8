#include "platform/AlertPresenter.h"

#include "Logger.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace {

// The last button declines when there are several; with one it is the only answer.
class AutoAnswerAlertPresenter final : public AlertPresenter
{
public:
    int runModal(const Alert &alert) override
    {
        const int answer = alert.buttons.isEmpty() ? 0 : int(alert.buttons.size()) - 1;
        VLOG(QStringLiteral("[Alert] %1 | %2 -> %3")
                 .arg(Logger::outside(alert.messageText), Logger::outside(alert.informativeText),
                     alert.buttons.value(answer)));
        return answer;
    }
};

class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    int runModal(const Alert &alert) override
    {
        QMessageBox box;
        box.setIcon(alert.style == Alert::Style::Informational ? QMessageBox::Information
                    : alert.style == Alert::Style::Critical    ? QMessageBox::Critical
                                                               : QMessageBox::Warning);
        // Alerts show server and user text: plain text only, in the message and in the informative
        // text, whose label Qt otherwise makes in auto-format with external links on.
        box.setTextFormat(Qt::PlainText);
        box.setText(alert.messageText);
        box.setInformativeText(alert.informativeText);
        if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            informative->setTextFormat(Qt::PlainText);
            informative->setOpenExternalLinks(false);
            informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        QList<QAbstractButton *> buttons;
        for (const QString &title : alert.buttons)
            buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
        if (buttons.isEmpty())
            buttons.append(box.addButton(QMessageBox::Ok));
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        // The alert comes to the front, not behind the windows of other applications.
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
        const qsizetype index = buttons.indexOf(box.clickedButton());
        return index < 0 ? int(buttons.size()) - 1 : int(index);
    }
};

std::atomic<AlertPresenter *> installed{nullptr};

AlertPresenter &defaultPresenter()
{
    static AutoAnswerAlertPresenter autoAnswer;
    static MessageBoxAlertPresenter messageBox;
    if (qEnvironmentVariable("VERDANE_AUTO_ANSWER_ALERTS") == QLatin1String("1"))
        return autoAnswer;
    return messageBox;
}

} // namespace

AlertPresenter &AlertPresenter::current()
{
    AlertPresenter *presenter = installed.load();
    return presenter ? *presenter : defaultPresenter();
}

void AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    installed.store(presenter);
}
