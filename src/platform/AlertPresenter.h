#pragma once

#include <QString>
#include <QStringList>

// A modal alert: the message, the informative text and the buttons, the first being the default.
struct Alert
{
    enum class Style { Warning, Informational, Critical };

    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;
};

// Shows alerts modally on the main thread. Tests install a presenter of their own that answers.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    // Shows the alert and returns the index of the button the user chose.
    virtual int runModal(const Alert &alert) = 0;

    // The presenter in use: the one installed, else the process default (message boxes, or with
    // VERDANE_AUTO_ANSWER_ALERTS=1 an immediate answer with the only or the declining button).
    static AlertPresenter &current();
    // Installs a presenter; nullptr restores the default. The caller keeps ownership.
    static void setCurrent(AlertPresenter *presenter);
};
