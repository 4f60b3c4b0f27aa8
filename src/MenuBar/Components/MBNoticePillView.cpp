/*
 * Paints one notice and runs its two animations, the hover fade and the marquee. Each animation
 * writes its value into a member and asks for a repaint, and paintEvent() reads those members. A
 * new frame or a change of marquee permission leads to updateMarquee(), which measures the text
 * against the room and starts the scroll over or leaves it stopped. The widget is larger than the
 * visible body by the shadow's margins, so painting and hit testing start from bodyRect() rather
 * than rect().
 */
#include "MBNoticePillView.h"

#include "Logger.h"
#include "MBKeyboardControl.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "Timing.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first control point sits on the start and the second is level with the end, so the fade
    // sets off at once and slows towards its end.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

MBLayerLook bodyLook(const MBNoticePalette &palette)
{
    MBLayerLook look;
    look.fill = palette.surface;
    look.cornerRadius = MBMetrics::noticePillRadius;
    look.shadowColor = palette.shadow;
    look.shadowOpacity = 1;
    look.shadowRadius = MBMetrics::noticeShadowRadius;
    look.shadowOffset = QPointF(0, MBMetrics::noticeShadowOffsetY);
    return look;
}

} // namespace

MBNoticePillView::MBNoticePillView(const MBNoticeItem &item, QWidget *parent)
    : QAbstractButton(parent)
    , m_item(item)
    , m_palette(MBNoticePalette::make(&item))
{
    MBKeyboardControl::attach(this, [this] {
        return MBFocusRing::Outline { bodyRect(), MBMetrics::noticePillRadius };
    });
    m_hoverFade.setDuration(Timing::scaledMs(MBMetrics::noticeHoverDuration));
    m_hoverFade.setEasingCurve(easeOut());
    connect(&m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_hoverOpacity = value.toReal();
        update();
    });
    // -1 repeats the pass until stop() is called.
    m_marquee.setLoopCount(-1);
    connect(&m_marquee, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_marqueeCenterX = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &MBNoticePillView::handleClick);

    const bool linked = m_item.externalURL().has_value();
    // A disabled button gets no clicks from Qt, so a notice without a link is plain text to the
    // user.
    setEnabled(linked);
    // Qt reads a tool tip that looks like markup as rich text: escape the notice and say so.
    setToolTip(linked ? QStringLiteral("<qt>") + m_item.text.toHtmlEscaped() + QStringLiteral("</qt>") : QString());
    setAccessibleName(m_item.text);
}

void MBNoticePillView::setFrame(const QRect &frame)
{
    // Kept apart because geometry() is the larger, shadowed rectangle. With a left margin of 6, a
    // body at x 10 puts the widget at x 4, and bodyRect() takes the 6 off again.
    m_frame = frame;
    setGeometry(frame.marginsAdded(shadowMargins()));
    // The layout pass: a running marquee starts over at the new width.
    updateMarquee();
}

QMargins MBNoticePillView::shadowMargins()
{
    // Measured on the default palette, so pills share the same margins whatever their colours.
    // Rounding up keeps a fractional margin from cutting off the shadow's edge.
    MBLayerLook look = bodyLook(MBNoticePalette::make(nullptr));
    const QMarginsF margins = look.shadowMargins();
    return { int(std::ceil(margins.left())), int(std::ceil(margins.top())), int(std::ceil(margins.right())),
        int(std::ceil(margins.bottom())) };
}

QRectF MBNoticePillView::bodyRect() const
{
    return QRectF(rect().marginsRemoved(shadowMargins()));
}

QRectF MBNoticePillView::innerRect() const
{
    const QRectF body = bodyRect();
    return body.adjusted(MBMetrics::noticePillPaddingH, 0, -MBMetrics::noticePillPaddingH, 0);
}

qreal MBNoticePillView::labelHeight()
{
    return MBFont::lineHeight(MBFont::notice());
}

qreal MBNoticePillView::pillContentWidth()
{
    return MBMetrics::popoverWidth - 2 * MBMetrics::noticePillInsetH - 2 * MBMetrics::noticePillPaddingH;
}

qreal MBNoticePillView::textWidth(const QString &text)
{
    return std::ceil(QFontMetricsF(MBFont::notice()).horizontalAdvance(text));
}

double MBNoticePillView::marqueeDuration(const QString &text)
{
    const qreal room = pillContentWidth();
    const qreal width = textWidth(text);
    // One pass covers the text's width plus the room, since the text starts wholly right of the
    // view and ends wholly left of it. With a width of 500, a room of 300 and a speed of 40, that
    // is 800 / 40 = 20 seconds.
    return width > room ? (width + room) / MBMetrics::noticeMarqueeSpeed : 0;
}

qreal MBNoticePillView::labelX() const
{
    const qreal width = textWidth(m_item.text);
    // The animation moves the text's centre, so half the width comes off to get its left edge. At
    // rest a short text is centred, while one too wide starts at 0, showing its beginning and
    // losing its end to the clip.
    if (isMarqueeRunning())
        return m_marqueeCenterX - width / 2;
    const qreal room = innerRect().width();
    return room >= width ? (room - width) / 2 : 0;
}

void MBNoticePillView::setMarqueeActive(bool active)
{
    // Without this check a repeated call would send a running text back to its start.
    if (active == m_isMarqueeActive)
        return;
    m_isMarqueeActive = active;
    updateMarquee();
}

void MBNoticePillView::updateMarquee()
{
    m_marquee.stop();
    const qreal width = textWidth(m_item.text);
    const qreal room = innerRect().width();
    if (m_isMarqueeActive && width > room) {
        // Both values are centres. With a room of 300 and a text of 500 the centre goes from 550
        // to -250, so the left edge goes from 300 to -500: the text is out of view at both ends,
        // and the jump back between loops does not show.
        m_marquee.setStartValue(room + width / 2);
        m_marquee.setEndValue(-width / 2);
        m_marquee.setDuration(std::max(1, Timing::scaledMs(marqueeDuration(m_item.text))));
        m_marquee.start();
    }
    update();
}

void MBNoticePillView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = bodyRect();
    bodyLook(m_palette).paint(painter, body);

    QPainterPath shape;
    shape.addRoundedRect(body, MBMetrics::noticePillRadius, MBMetrics::noticePillRadius);
    painter.save();
    // Keeps the hover fill and the highlight line inside the rounded corners, as both are drawn as
    // plain rectangles. The clip is dropped again before the border is painted.
    painter.setClipPath(shape);
    if (m_hoverOpacity > 0) {
        painter.setOpacity(m_hoverOpacity);
        painter.fillRect(body, m_palette.hoverSurface);
        painter.setOpacity(1);
    }
    QColor highlight(Qt::white);
    highlight.setAlphaF(float(MBMetrics::noticeTopHighlightAlpha));
    painter.fillRect(QRectF(body.x(), body.y(), body.width(), 1), highlight);
    painter.restore();

    MBLayerLook border;
    border.borderColor = m_palette.border;
    border.borderWidth = 1;
    border.cornerRadius = MBMetrics::noticePillRadius;
    border.paint(painter, body);

    const QRectF inner = innerRect();
    // Cuts the text at the padding, so a scrolling text disappears there instead of running over
    // the border.
    painter.setClipRect(inner);
    QFont font = MBFont::notice();
    font.setUnderline(m_isHovering);
    painter.setFont(font);
    painter.setPen(m_palette.text);
    const qreal height = labelHeight();
    const qreal pressedOffset = isDown() ? MBMetrics::noticePressedOffsetY : 0;
    const QRectF label(inner.x() + labelX(), body.y() + (body.height() - height) / 2 + pressedOffset,
        textWidth(m_item.text) + 1, height);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_item.text);
}

void MBNoticePillView::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
    // The flag pairs each setCursor() with one unsetCursor() in leaveEvent(), which then leaves
    // the cursor alone if none was set here.
    if (m_item.externalURL() && !m_isCursorPushed) {
        m_isCursorPushed = true;
        setCursor(Qt::PointingHandCursor);
    }
}

void MBNoticePillView::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
    if (m_isCursorPushed) {
        m_isCursorPushed = false;
        unsetCursor();
    }
}

bool MBNoticePillView::hitButton(const QPoint &pos) const
{
    // The shadow's margins belong to the widget but not to the button, so a press there does not
    // count.
    return bodyRect().contains(pos);
}

void MBNoticePillView::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    m_hoverFade.stop();
    // Starts from the opacity on screen, not from 0 or 1: a pointer that leaves at 0.4 fades from
    // 0.4 to 0 without a jump.
    m_hoverFade.setStartValue(m_hoverOpacity);
    m_hoverFade.setEndValue(hovering ? 1.0 : 0.0);
    m_hoverFade.start();
    update();
}

void MBNoticePillView::handleClick()
{
    const std::optional<QUrl> url = m_item.externalURL();
    if (!url)
        return;
    VLOG(QStringLiteral("[MenuBar] 点击公告：") + url->toString(QUrl::FullyEncoded));
    if (onClick)
        onClick(*url);
}
