#include "MBFocusRing.h"

#include "MBKeyboardRoot.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Holds a control's outline as a child of the control, so that it goes with it.
class OutlineHolder : public QObject
{
public:
    OutlineHolder(MBFocusRing::OutlineSource source, MBFocusRing::Shown shown, QObject *control)
        : QObject(control)
        , source(std::move(source))
        , shown(shown)
    { }

    MBFocusRing::OutlineSource source;
    MBFocusRing::Shown shown;
};

// Whether the keyboard is in use in a window: a property of the window, so that it goes with it.
constexpr char kKeyboardInUse[] = "mbKeyboardInUse";

OutlineHolder *holderOf(const QWidget *control)
{
    if (!control)
        return nullptr;
    for (QObject *child : control->children()) {
        if (auto *holder = dynamic_cast<OutlineHolder *>(child))
            return holder;
    }
    return nullptr;
}

void strokeBand(QPainter &painter, const QRectF &outer, qreal inset, qreal width, qreal outerRadius, const QColor &color)
{
    const qreal middle = inset + width / 2;
    painter.setPen(QPen(color, width));
    const qreal radius = std::max<qreal>(0, outerRadius - middle);
    painter.drawRoundedRect(outer.adjusted(middle, middle, -middle, -middle), radius, radius);
}

} // namespace

// Watches every widget's input: a key pressed in a window puts the keyboard in use there; a mouse
// button pressed in it, or its hiding, ends that. A press that gives no view the focus puts it on
// its focus home, as the ring hides: no key acts on a control that shows no ring.
class MBFocusRing::InputWatch : public QObject
{
public:
    using QObject::QObject;

    // Whether a press on `widget` gives the focus to it or to a view it lies in.
    static bool takesFocusByClick(const QWidget *widget)
    {
        for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus))
                return true;
        }
        return false;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::KeyPress:
            setKeyboardInUse(widget->window(), true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            setKeyboardInUse(widget->window(), false);
            // Qt has given the focus by then; a press it hands on to the parents is no longer
            // spontaneous.
            if (event->spontaneous() && !takesFocusByClick(widget)) {
                if (QWidget *home = MBKeyboardRoot::focusHomeOf(widget))
                    home->setFocus(Qt::MouseFocusReason);
            }
            break;
        case QEvent::Hide:
            if (widget->isWindow())
                setKeyboardInUse(widget, false);
            break;
        default:
            break;
        }
        return false;
    }
};

MBFocusRing::MBFocusRing(QWidget *window)
    : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    window->installEventFilter(this);
    setGeometry(window->rect());
}

void MBFocusRing::attach(QWidget *control, OutlineSource outline, Shown shown)
{
    static const bool following = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, &MBFocusRing::followFocus);
        qApp->installEventFilter(new InputWatch(qApp));
        return true;
    }();
    Q_UNUSED(following);
    delete holderOf(control);
    new OutlineHolder(std::move(outline), shown, control);
}

void MBFocusRing::attachToEditor(QWidget *editor, OutlineSource fieldOutline)
{
    attach(
        editor,
        [editor, fieldOutline = std::move(fieldOutline)] {
            Outline outline = fieldOutline();
            outline.frame.translate(-editor->pos());
            return outline;
        },
        Shown::whileFocused);
}

qreal MBFocusRing::reach()
{
    return MBMetrics::focusRingGap + MBMetrics::focusRingWidth + MBMetrics::focusRingHaloWidth;
}

QRectF MBFocusRing::outerFrame(const QRectF &frame, const QRectF &bounds)
{
    const qreal out = reach();
    return frame.adjusted(-out, -out, out, out).intersected(bounds);
}

MBFocusRing *MBFocusRing::ringOver(QWidget *window)
{
    return window->findChild<MBFocusRing *>(QString(), Qt::FindDirectChildrenOnly);
}

void MBFocusRing::followFocus(QWidget *old, QWidget *now)
{
    if (old)
        refresh(old->window());
    if (now && (!old || now->window() != old->window()))
        refresh(now->window());
}

bool MBFocusRing::isKeyboardInUse(const QWidget *window)
{
    return window->property(kKeyboardInUse).toBool();
}

void MBFocusRing::setKeyboardInUse(QWidget *window, bool inUse)
{
    if (window->property(kKeyboardInUse).toBool() == inUse)
        return;
    window->setProperty(kKeyboardInUse, inUse);
    refresh(window);
}

void MBFocusRing::refresh(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    const OutlineHolder *holder = focus && focus->window() == window ? holderOf(focus) : nullptr;
    const bool ringed = holder && (holder->shown == Shown::whileFocused || isKeyboardInUse(window));
    MBFocusRing *ring = ringOver(window);
    if (!ringed) {
        if (ring)
            ring->track(nullptr);
        return;
    }
    if (!ring)
        ring = new MBFocusRing(window);
    ring->track(focus);
}

void MBFocusRing::track(QWidget *control)
{
    watchControlChain(false);
    m_control = control;
    watchControlChain(true);
    if (!control) {
        hide();
        return;
    }
    raise();
    show();
    update();
}

// The control's place in the window changes when it or any view between it and the window moves.
void MBFocusRing::watchControlChain(bool watch)
{
    for (QWidget *widget = m_control; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        if (watch)
            widget->installEventFilter(this);
        else
            widget->removeEventFilter(this);
    }
}

bool MBFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == parentWidget())
            setGeometry(parentWidget()->rect());
        update();
        break;
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        update();
        break;
    default:
        break;
    }
    return false;
}

void MBFocusRing::paintEvent(QPaintEvent *)
{
    const OutlineHolder *holder = holderOf(m_control);
    if (!holder || !m_control->isVisible())
        return;
    const Outline outline = holder->source();
    const QRectF frame = outline.frame.translated(m_control->mapTo(parentWidget(), QPoint()));
    const QRectF outer = outerFrame(frame, rect());
    const qreal outerRadius = outline.cornerRadius + reach();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const qreal halo = MBMetrics::focusRingHaloWidth;
    const qreal band = MBMetrics::focusRingWidth;
    strokeBand(painter, outer, 0, halo, outerRadius, MBColor::focusRingHalo());
    strokeBand(painter, outer, halo, band, outerRadius, MBColor::focusRing());
    strokeBand(painter, outer, halo + band, MBMetrics::focusRingGap, outerRadius, MBColor::focusRingHalo());
}
