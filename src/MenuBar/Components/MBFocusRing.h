#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

// The kit's keyboard focus ring. A control that takes the focus attaches the outline to ring (in
// its own coordinates, mostly its frame). While it has the focus, one ring view over its whole
// window draws round that outline, from the inside out, a light gap, the dark band and a light
// edge: the dark band stands out from a light surface, the light ones from a dark one. A ring that
// would leave the window is drawn inside it. The ring takes no click and no focus.
class MBFocusRing : public QWidget
{
    Q_OBJECT

public:
    struct Outline
    {
        QRectF frame;
        qreal cornerRadius = 0;
    };
    using OutlineSource = std::function<Outline()>;

    static void attach(QWidget *control, OutlineSource outline);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MBFocusRing(QWidget *window);
    // How far the ring reaches beyond the outline.
    static qreal reach();
    // The ring's outer frame round an outline at `frame`, kept inside `bounds`.
    static QRectF outerFrame(const QRectF &frame, const QRectF &bounds);
    static void followFocus(QWidget *old, QWidget *now);
    static MBFocusRing *ringOver(QWidget *window);
    void track(QWidget *control);
    void watchControlChain(bool watch);

    QPointer<QWidget> m_control;
};
