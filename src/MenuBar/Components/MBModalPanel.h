#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

// The in-place modal dialog: a dimmed backdrop over the whole content of the window and a centred
// card with a title, a close button, the caller's body and a primary and a secondary button. It
// decides nothing: the primary button calls onPrimary; the secondary and close buttons, a click
// beside the card, Escape and the hiding of the view that presented it (the popover closing, its
// screen replaced) call onSecondary; the caller dismisses it.
// While it is up it holds the keyboard: the focus moves into it, Tab goes round its own controls
// and no key reaches the views under the backdrop (Escape on its way out closes the popover). Only
// one panel is up in a window at a time.
class MBModalPanel : public QWidget
{
    Q_OBJECT

public:
    MBModalPanel(const QString &title, QWidget *body, const QString &primaryTitle, const QString &secondaryTitle,
        QWidget *parent = nullptr);

    std::function<void()> onPrimary;
    std::function<void()> onSecondary;

    // Covers the content of the host's window, takes the keyboard focus, fades in and focuses the
    // body's first editable field, or, when it has none, the secondary button while the keyboard is
    // in use in the window (the panel itself keeps the focus otherwise). Goes when the host goes.
    // While another panel is up in the host's window, this one is not shown and goes.
    void present(QWidget *host);
    // Fades out, hands the focus back to where it was before the panel came (unless a press put it
    // on the panel itself: it then goes on as from any view that hides), then leaves the host.
    // From here on the panel calls neither closure: it has taken its one decision, and a second
    // click during the fade goes nowhere.
    void dismiss();
    // Shown and not on its way out.
    bool isUp() const;
    // Disables the three buttons while busy and shows the busy title (when given) on the primary.
    void setBusy(bool busy, const QString &busyTitle = QString());

    QString title() const { return m_title; }
    QRectF cardRect() const;
    QAbstractButton *primaryButton() const { return m_primary; }
    QAbstractButton *secondaryButton() const { return m_secondary; }
    QAbstractButton *closeButton() const { return m_close; }
    QWidget *body() const { return m_body; }
    static QWidget *firstEditableField(QWidget *root);
    // Whether a panel that is up lies over `widget`, in its window: the backdrop covers everything
    // of the window but the panel, the views that hold it and what is raised over it.
    static bool covers(const QWidget *widget);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool liesOver(const QWidget *widget) const;
    qreal bodyHeight() const;
    void focusFirstField();
    bool holdsFocus() const;
    // Runs a closure unless the panel is already on its way out.
    void decide(std::function<void()> decision);

    QString m_title;
    QWidget *m_body;
    QAbstractButton *m_close;
    QAbstractButton *m_primary;
    QAbstractButton *m_secondary;
    QString m_idlePrimaryTitle;
    // The widget that had the keyboard focus when the panel came: usually the control that opened it.
    QPointer<QWidget> m_focusBefore;
    // The view the panel was presented for.
    QPointer<QWidget> m_requester;
    bool m_dismissing = false;
};
