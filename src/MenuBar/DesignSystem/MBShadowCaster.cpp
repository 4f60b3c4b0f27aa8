/*
 * Lets a widget's shadow appear on its parent by filtering the events of both. A caster registers
 * with the one ShadowLayer of its parent, which calls the caster's paint after the parent has
 * drawn itself. The caster's own filter follows moves, resizes, visibility and parent changes and
 * asks the parent to repaint. m_painted links the two sides: it holds the area that the next
 * refresh has to clear.
 */
#include "MBShadowCaster.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPainter>
#include <QWidget>

namespace {

// Paints the shadows of a parent's casters once the parent has painted itself.
class ShadowLayer : public QObject
{
public:
    explicit ShadowLayer(QWidget *parent)
        : QObject(parent)
        , m_parent(parent)
    {
        parent->installEventFilter(this);
    }

    static ShadowLayer *of(QWidget *parent)
    {
        // The layer is a child of the parent, so a later caster finds it here, and it is deleted
        // along with the parent.
        for (QObject *child : parent->children()) {
            if (auto *layer = dynamic_cast<ShadowLayer *>(child))
                return layer;
        }
        return new ShadowLayer(parent);
    }

    void add(MBShadowCaster *caster) { m_casters.append(caster); }
    void remove(MBShadowCaster *caster) { m_casters.removeAll(caster); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_parent || event->type() != QEvent::Paint || m_casters.isEmpty() || m_delivering)
            return false;
        // The parent paints first, through every other filter it has; the shadows go on top.
        m_delivering = true;
        // This call comes back into this filter; m_delivering lets the event through that time,
        // and without it the calls would recurse without end.
        QCoreApplication::sendEvent(m_parent, event);
        m_delivering = false;
        QPainter painter(m_parent);
        for (MBShadowCaster *caster : std::as_const(m_casters))
            caster->paint(painter);
        // The parent has already handled the event; passing it on would paint the parent again
        // over the shadows.
        return true;
    }

private:
    QWidget *m_parent;
    QList<MBShadowCaster *> m_casters;
    bool m_delivering = false;
};

} // namespace

MBShadowCaster::MBShadowCaster(QWidget *caster, std::function<MBLayerLook()> look)
    : QObject(caster)
    , m_caster(caster)
    , m_look(std::move(look))
{
    caster->installEventFilter(this);
    join();
}

MBShadowCaster::~MBShadowCaster()
{
    leave();
}

void MBShadowCaster::join()
{
    m_parent = m_caster->parentWidget();
    if (!m_parent)
        return;
    auto *layer = ShadowLayer::of(m_parent);
    layer->add(this);
    m_layer = layer;
}

// The layer may already be gone with its parent; nothing is made anew on the way out.
void MBShadowCaster::leave()
{
    if (m_layer)
        static_cast<ShadowLayer *>(m_layer.data())->remove(this);
    m_layer = nullptr;
    m_parent = nullptr;
}

QRect MBShadowCaster::shadowRect() const
{
    const QRectF box = m_caster->geometry();
    return box.marginsAdded(m_look().shadowMargins()).toAlignedRect();
}

void MBShadowCaster::refresh()
{
    if (!m_parent)
        return;
    // A hidden caster gives an empty rectangle, so the union is just the old area and the shadow
    // is erased.
    const QRect now = m_caster->isVisible() ? shadowRect() : QRect();
    m_parent->update(m_painted.united(now));
    m_painted = now;
}

void MBShadowCaster::paint(QPainter &painter)
{
    if (!m_caster->isVisible())
        return;
    m_look().paintShadow(painter, m_caster->geometry());
    m_painted = shadowRect();
}

bool MBShadowCaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_caster)
        return false;
    switch (event->type()) {
    case QEvent::ParentAboutToChange:
        // The order matters: leave clears m_parent, after which refresh would return without
        // asking the old parent to repaint.
        refresh();
        leave();
        break;
    case QEvent::ParentChange:
        join();
        refresh();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        refresh();
        break;
    default:
        break;
    }
    return false;
}
