#pragma once

#include <QWidget>

// The hand-drawn toggles' common part: a shape at the left and a title drawn 28 points in, both
// centred vertically; a title wider than the toggle wraps, and the shape then stays beside its
// first line (heightForWidth gives the height). A release inside, Space (or Return) while focused, or
// performClick() runs the user action; a disabled toggle ignores all three. Code writes of isOn
// report nothing. The focus comes by Tab, not by a click, and shows as the kit's focus ring round
// the toggle.
class MBToggle : public QWidget
{
    Q_OBJECT

public:
    bool isOn() const { return m_on; }
    void setOn(bool on);
    QString title() const { return m_title; }
    void setTitle(const QString &title);

    void performClick();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // After every user change, as the control's action.
    void clicked();

protected:
    static constexpr qreal shapeSide = 18;
    static constexpr qreal labelOriginX = 28;

    explicit MBToggle(QWidget *parent);

    // The user action of the concrete toggle.
    virtual void actFromUser() = 0;
    virtual void paintShape(QPainter &painter, qreal top) = 0;
    virtual QFont labelFont() const = 0;
    virtual QColor labelColor() const = 0;
    virtual qreal trailingPadding() const = 0;

    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The title's height wrapped at the label's width in a toggle `width` wide.
    qreal titleHeight(qreal width) const;

    bool m_on = false;
    QString m_title;
};
