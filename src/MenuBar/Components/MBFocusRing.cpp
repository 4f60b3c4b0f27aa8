#include "MBFocusRing.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Holds a control's outline as a child of the control, so that it goes with it, and learns from its
// focus events whether the ring belongs round it: the focus a window gives its first control as it
// opens shows no ring, or one would stand on a tab at every opening; the keyboard's and a panel's
// focus do. A window activated again keeps what its control had.
class OutlineHolder : public QObject
{
public:
    OutlineHolder(MBFocusRing::OutlineSource source, QObject *control)
        : QObject(control)
        , source(std::move(source))
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason)
                ringed = reason != Qt::MouseFocusReason;
        }
        return false;
    }

    MBFocusRing::OutlineSource source;
    // Set before QApplication::focusChanged, which follows the focus event.
    bool ringed = false;
};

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

MBFocusRing::MBFocusRing(QWidget *window)
    : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    window->installEventFilter(this);
    setGeometry(window->rect());
}

void MBFocusRing::attach(QWidget *control, OutlineSource outline)
{
    static const bool following = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, &MBFocusRing::followFocus);
        return true;
    }();
    Q_UNUSED(following);
    delete holderOf(control);
    new OutlineHolder(std::move(outline), control);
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
    if (old) {
        MBFocusRing *ring = ringOver(old->window());
        if (ring && ring->m_control == old)
            ring->track(nullptr);
    }
    const OutlineHolder *holder = holderOf(now);
    if (!holder || !holder->ringed)
        return;
    MBFocusRing *ring = ringOver(now->window());
    if (!ring)
        ring = new MBFocusRing(now->window());
    ring->track(now);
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
