#pragma once

#include <QWidget>

#include <functional>

// A small rounded tile with one figure over a caption, centred. Passive until onClick is set; then
// it lights up under the pointer, shows the pointing hand and calls onClick on a release inside, and
// as a control of the kit takes Tab and calls onClick on Space or Return.
class MBStatTile : public QWidget
{
    Q_OBJECT

public:
    MBStatTile(const QString &value, const QString &label, QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setLabel(const QString &label);
    QString value() const { return m_value; }
    QString label() const { return m_label; }

    // Set or cleared (an empty function makes the tile passive again).
    void setOnClick(std::function<void()> onClick);
    // Calls onClick as a click does; a passive tile does nothing.
    void performClick();
    bool isInteractive() const { return bool(m_onClick); }
    bool isHighlighted() const { return isInteractive() && m_hovering; }

    static qreal minimumHeight();
    QRectF valueRect() const;
    QRectF captionRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovering(bool hovering);
    void syncAccessibility();

    QString m_value;
    QString m_label;
    std::function<void()> m_onClick;
    bool m_hovering = false;
};
