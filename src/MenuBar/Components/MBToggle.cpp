/*
 * Holds the state, title, measuring, input and painting that concrete toggles share. Mouse and
 * keyboard input both go through performClick(), which calls the subclass's actFromUser() while
 * enabled; m_on itself changes only in setOn(). titleHeight() decides whether the title wraps for
 * both heightForWidth() and paintEvent(), so the layout and the drawing agree.
 */
#include "MBToggle.h"

#include "MBAccessibility.h"
#include "MBKeyboardControl.h"
#include "MenuBar/DesignSystem/MBFont.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

MBToggle::MBToggle(QWidget *parent)
    : QWidget(parent)
{
    MBAccessibility::install();
    MBKeyboardControl::attach(this, [this] { return MBFocusRing::Outline { rect(), 0 }; });
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void MBToggle::setOn(bool on)
{
    // Writing the same value again causes no repaint and no accessibility notice.
    if (m_on == on)
        return;
    m_on = on;
    update();
    MBAccessibility::checkedChanged(this);
}

void MBToggle::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    setAccessibleName(title);
    // sizeHint() depends on the title, so the layout must ask for it again.
    updateGeometry();
    update();
}

void MBToggle::performClick()
{
    if (isEnabled())
        actFromUser();
}

QSize MBToggle::sizeHint() const
{
    const qreal width = labelOriginX + MBFont::textWidth(m_title, labelFont()) + trailingPadding();
    return { int(std::ceil(width)), int(shapeSide) };
}

qreal MBToggle::titleHeight(qreal width) const
{
    // A toggle narrower than the label's origin still gets a room 1 point wide instead of a
    // negative one.
    const QRectF room(0, 0, std::max<qreal>(1, width - labelOriginX), QWIDGETSIZE_MAX);
    return QFontMetricsF(labelFont()).boundingRect(room, Qt::TextWordWrap, m_title).height();
}

int MBToggle::heightForWidth(int width) const
{
    if (titleHeight(width) <= MBFont::lineHeight(labelFont()))
        return int(shapeSide);
    // The title starts where paintEvent() puts it. With a line height of 17 and two lines of 34,
    // that is (18 - 17) / 2 + 34 = 34.5, rounded up to 35.
    return int(std::ceil(std::max(shapeSide, (shapeSide - MBFont::lineHeight(labelFont())) / 2 + titleHeight(width))));
}

void MBToggle::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging out of the toggle before releasing cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        performClick();
}

void MBToggle::keyPressEvent(QKeyEvent *event)
{
    if (event->text() == QLatin1String(" ") || event->key() == Qt::Key_Space)
        performClick();
    else
        QWidget::keyPressEvent(event);
}

void MBToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont();
    const qreal lineHeight = MBFont::lineHeight(font);
    const bool wraps = titleHeight(width()) > lineHeight;
    // A wrapped title keeps the shape at the top, beside the first line; otherwise the shape is
    // centred in the height.
    paintShape(painter, wraps ? 0 : (height() - shapeSide) / 2);
    if (m_title.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(labelColor());
    if (wraps) {
        const qreal top = (shapeSide - lineHeight) / 2;
        painter.drawText(QRectF(labelOriginX, top, width() - labelOriginX, height() - top),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_title);
        return;
    }
    painter.drawText(QRectF(labelOriginX, (height() - lineHeight) / 2, width() - labelOriginX, lineHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, m_title);
}
