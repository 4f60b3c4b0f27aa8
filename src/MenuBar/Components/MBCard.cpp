/*
 * Wraps a content widget in a padded, rounded panel and lets that content decide the panel's size.
 * Size questions go down to the content view and come back with the padding added; a resize goes
 * the other way, with the padding taken off. The shadow caster and paintEvent share one look,
 * cardLook.
 */
#include "MBCard.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBShadowCaster.h"

#include <QEvent>
#include <QPainter>

namespace {

MBLayerLook cardLook()
{
    MBLayerLook look;
    look.fill = MBColor::homeCardSurface();
    look.cornerRadius = 8;
    look.borderWidth = 1;
    look.borderColor = MBColor::homeCardBorder();
    look.shadowColor = MBColor::homeCardShadow();
    look.shadowOpacity = 0.04;
    look.shadowRadius = 8;
    look.shadowOffset = QPointF(0, -2);
    return look;
}

} // namespace

MBCard::MBCard(const QMarginsF &padding, QWidget *parent)
    : QWidget(parent)
    , m_padding(padding)
    , m_contentView(new QWidget(this))
{
    new MBShadowCaster(this, cardLook);
    m_contentView->installEventFilter(this);
}

// The content's layout decides the card's size: a change there is a change here.
bool MBCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_contentView && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The event is only observed: the content view must still receive it to redo its own layout.
    return false;
}

bool MBCard::hasHeightForWidth() const
{
    return m_contentView->hasHeightForWidth();
}

int MBCard::heightForWidth(int width) const
{
    // With a padding of 16 on each side, a card 300 wide asks its content for the height at 268
    // and adds 32 to the answer.
    const QMargins padding = m_padding.toMargins();
    const int inner = width - padding.left() - padding.right();
    return m_contentView->heightForWidth(inner) + padding.top() + padding.bottom();
}

QSize MBCard::sizeHint() const
{
    // A widget without a layout has an invalid hint of -1 by -1, which would eat into the padding.
    // Counted as 0 by 0, an empty card is just its padding.
    const QSize content = m_contentView->layout() ? m_contentView->sizeHint() : QSize(0, 0);
    return content.grownBy(m_padding.toMargins());
}

void MBCard::resizeEvent(QResizeEvent *)
{
    m_contentView->setGeometry(QRectF(rect()).marginsRemoved(m_padding).toRect());
}

void MBCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look = cardLook();
    // The caster made in the constructor has the shadow; painting it here too would double it.
    look.shadowOpacity = 0;
    look.paint(painter, rect());
}
