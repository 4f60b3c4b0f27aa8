#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

// The in-place modal dialog: a dimmed backdrop over the host and a centred card with a title, a
// close button, the caller's body and a primary and a secondary button. It decides nothing: the
// buttons and a click beside the card call the closures; the caller dismisses it.
class MBModalPanel : public QWidget
{
    Q_OBJECT

public:
    MBModalPanel(const QString &title, QWidget *body, const QString &primaryTitle, const QString &secondaryTitle,
        QWidget *parent = nullptr);

    std::function<void()> onPrimary;
    std::function<void()> onSecondary;

    // Covers the host, fades in and focuses the body's first editable field.
    void present(QWidget *host);
    // Fades out, then leaves the host. From here on the panel calls neither closure: it has taken
    // its one decision, and a second click during the fade goes nowhere.
    void dismiss();
    // Disables the three buttons while busy and shows the busy title (when given) on the primary.
    void setBusy(bool busy, const QString &busyTitle = QString());

    QString title() const { return m_title; }
    QRectF cardRect() const;
    QAbstractButton *primaryButton() const { return m_primary; }
    QAbstractButton *secondaryButton() const { return m_secondary; }
    QAbstractButton *closeButton() const { return m_close; }
    QWidget *body() const { return m_body; }
    static QWidget *firstEditableField(QWidget *root);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    qreal bodyHeight() const;
    void focusFirstField();
    // Runs a closure unless the panel is already on its way out.
    void decide(std::function<void()> decision);

    QString m_title;
    QWidget *m_body;
    QAbstractButton *m_close;
    QAbstractButton *m_primary;
    QAbstractButton *m_secondary;
    QString m_idlePrimaryTitle;
    bool m_dismissing = false;
};
