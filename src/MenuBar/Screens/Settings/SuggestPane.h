#pragma once

#include "MenuBar/Shell/MBContentHeightReporting.h"

#include <QWidget>

#include <functional>

class MBButton;
class MBTextAreaField;

// The feedback pane: a hint box, a text area and a submit button. It hands the trimmed text to
// its owner, which drives the busy state and clears the input after a successful send.
class SuggestPane : public QWidget, public MBContentHeightReporting
{
    Q_OBJECT

public:
    explicit SuggestPane(QWidget *parent = nullptr);

    std::function<void(const QString &)> onSubmit;
    std::function<void()> onPreferredHeightChange;

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void clearInput();
    void applyLocalizedText();
    qreal preferredContentHeight() const override;

    MBTextAreaField *inputField() const { return m_inputField; }
    MBButton *submitButton() const { return m_submitButton; }
    QString hint() const { return m_hint; }
    static QString trimmed(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString trimmedInput() const;
    void syncSubmitAvailability();
    void handleSubmit();
    qreal hintHeight(qreal width) const;
    QRectF noticeRect() const;
    void layOut();

    QString m_hint;
    MBTextAreaField *m_inputField;
    MBButton *m_submitButton;
    bool m_busy = false;
};
