#include "MBShadowCaster.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

MBShadowCaster::MBShadowCaster(QWidget *caster, std::function<MBLayerLook()> look)
    : QObject(caster)
    , m_caster(caster)
    , m_look(std::move(look))
{
    caster->installEventFilter(this);
    watchParent();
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
    const QRect now = m_caster->isVisible() ? shadowRect() : QRect();
    m_parent->update(m_painted.united(now));
    m_painted = now;
}

void MBShadowCaster::watchParent()
{
    if (m_parent)
        m_parent->removeEventFilter(this);
    m_parent = m_caster->parentWidget();
    if (m_parent)
        m_parent->installEventFilter(this);
}

bool MBShadowCaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_caster) {
        switch (event->type()) {
        case QEvent::ParentChange:
            watchParent();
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
    if (watched != m_parent || event->type() != QEvent::Paint || !m_caster->isVisible())
        return false;
    // The parent paints itself first; the shadow goes on top of that, under the children.
    static_cast<QObject *>(m_parent.data())->event(event);
    QPainter painter(m_parent);
    m_look().paintShadow(painter, m_caster->geometry());
    m_painted = shadowRect();
    return true;
}
