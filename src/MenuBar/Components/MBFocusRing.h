#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

// The kit's keyboard focus ring. A control that takes the focus attaches the outline to ring (in
// its own coordinates, mostly its frame). While it has the focus and the keyboard is in use in its
// window, one ring view over the whole window draws round that outline, from the inside out, a
// light gap, the dark band and a light edge: the dark band stands out from a light surface, the
// light ones from a dark one. A ring that would leave the window is drawn inside it. The ring takes
// no click and no focus.
// The keyboard is in use in a window from a key pressed in it until a mouse button is pressed in
// it or the window hides: however the focus came to a control, the mouse alone shows no ring. A text
// editor, where every key types, shows its ring whenever it has the focus.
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
    enum class Shown { whileKeyboardInUse, whileFocused };

    static void attach(QWidget *control, OutlineSource outline, Shown shown = Shown::whileKeyboardInUse);
    // Rings a text editor round the box of the field that holds it, `fieldOutline` in the field's
    // own coordinates, whenever the editor has the focus.
    static void attachToEditor(QWidget *editor, OutlineSource fieldOutline);
    // Whether the keyboard is in use in `window`: a ring shows on a control that takes the focus.
    static bool isKeyboardInUse(const QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class InputWatch;

    explicit MBFocusRing(QWidget *window);
    // How far the ring reaches beyond the outline.
    static qreal reach();
    // The ring's outer frame round an outline at `frame`, kept inside `bounds`.
    static QRectF outerFrame(const QRectF &frame, const QRectF &bounds);
    static void followFocus(QWidget *old, QWidget *now);
    static void setKeyboardInUse(QWidget *window, bool inUse);
    // Rings the control that holds the focus in `window` when it should show, and nothing else.
    static void refresh(QWidget *window);
    static MBFocusRing *ringOver(QWidget *window);
    void track(QWidget *control);
    void watchControlChain(bool watch);

    QPointer<QWidget> m_control;
};
