#pragma once

#include <QWidget>

// The on/off switch of the dashboard: a rounded track with a white knob, 38 by 22 points. A click
// (pressed and released inside), or Space or Return while it has the focus, flips it and emits
// toggled; setOn from code is silent.
class MBSwitch : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal width = 38;
    static constexpr qreal height = 22;

    explicit MBSwitch(QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    // Flips the switch as a click does.
    void performClick();
    QColor trackColor() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_on = false;
    // The left button went down inside the switch and is not yet up.
    bool m_pressed = false;
};
