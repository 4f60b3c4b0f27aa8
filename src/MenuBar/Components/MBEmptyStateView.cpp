/*
 * Stacks optional parts in a centred column and paints all but the button, which is a child
 * widget. apply stores the parts, and layOut alone turns them and a width into frames. Height,
 * rect getters, button placement and painting each call it afresh, so what is measured and what is
 * drawn agree. As no frames are cached, apply has to ask for new geometry, move the button and
 * repaint itself.
 */
#include "MBEmptyStateView.h"

#include "MBWrappedText.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal iconToTitle = 12;
constexpr qreal titleToBody = 4;
constexpr qreal bodyToAction = 20;
constexpr qreal iconSize = 40;
constexpr qreal iconSurfaceSize = 64;
constexpr qreal minPaddingH = 10;
constexpr qreal actionMinWidth = 160;

qreal wrappedHeight(const QString &text, const QFont &font, qreal width)
{
    // A text that is given but empty still takes up one line, so the parts below it keep their
    // distance.
    if (text.isEmpty())
        return MBFont::lineHeight(font);
    return MBWrappedText(text, font, width, Qt::AlignHCenter).height();
}

void drawWrapped(QPainter &painter, const QRectF &frame, const QString &text, const QFont &font, const QColor &color)
{
    // Font, width and alignment must match those in wrappedHeight, or the lines could break
    // differently from the height reserved for them.
    MBWrappedText(text, font, frame.width(), Qt::AlignHCenter).draw(painter, frame.topLeft(), color);
}

} // namespace

MBEmptyStateView::Style MBEmptyStateView::Style::tm()
{
    Style style;
    style.titleColor = MBColor::formStrongText();
    style.bodyColor = MBColor::formSecondaryText();
    style.iconTint = MBColor::formTertiaryText();
    return style;
}

MBEmptyStateView::Style MBEmptyStateView::Style::sharesHero()
{
    Style style = tm();
    style.bodyColor = MBColor::homeMutedText();
    style.iconTint = MBColor::homeAccentGreen();
    style.iconSurface = MBColor::homeAvatarSurface();
    style.iconSize = 26;
    return style;
}

MBEmptyStateView::MBEmptyStateView(QWidget *parent)
    : QWidget(parent)
    , m_actionButton(new MBButton(QString(), MBButton::Style::primary, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // onAction is looked up at click time, so apply can swap it without connecting again.
    connect(m_actionButton, &QAbstractButton::clicked, this, [this] {
        if (onAction)
            onAction();
    });
    // Starts with no parts: the button is hidden and layOut gives a height of 0.
    apply(std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
}

void MBEmptyStateView::apply(const std::optional<QString> &symbolName, const std::optional<QString> &title,
    const std::optional<QString> &body, const std::optional<QString> &actionTitle, std::function<void()> action,
    const Style &style)
{
    m_symbolName = symbolName;
    m_title = title;
    m_body = body;
    m_style = style;
    onAction = std::move(action);
    m_actionButton->setText(actionTitle.value_or(QString()));
    m_actionButton->setStyle(style.actionStyle);
    m_actionButton->setVisible(actionTitle.has_value());
    // Presence decides, not content: a title given as an empty string still wins over the body.
    setAccessibleName(title.value_or(body.value_or(QString())));
    updateGeometry();
    // The button's place depends on the parts as well as on the size, and Qt sends no resize event
    // when the size stays the same. Passing null works only as long as resizeEvent ignores its
    // argument.
    resizeEvent(nullptr);
    update();
}

bool MBEmptyStateView::isIconSurfaceShown() const
{
    return m_symbolName && m_style.iconSurface.isValid();
}

MBEmptyStateView::Frames MBEmptyStateView::layOut(qreal width) const
{
    Frames frames;
    // Clamped for very narrow views: a width of 12 would otherwise give 12 - 20 = -8.
    const qreal inner = std::max(0.0, width - 2 * minPaddingH);
    qreal y = 0;
    // The space owed below the last part shown, added only when another part follows. Hidden parts
    // thus leave no gap and the first one shown starts at 0. With a 40 high symbol, a title 20
    // high and no body, the title spans 52 to 72 and the button starts at 76, using the title's
    // gap of 4.
    qreal gap = 0;
    if (m_symbolName) {
        // The unqualified iconSize is this file's constant of 40, not the style's field; the
        // latter sizes only the drawn symbol, in iconImageRect.
        const qreal side = isIconSurfaceShown() ? iconSurfaceSize : iconSize;
        frames.icon = QRectF((width - side) / 2, 0, side, side);
        y = side;
        gap = iconToTitle;
    }
    if (m_title) {
        y += gap;
        frames.title = QRectF(minPaddingH, y, inner, wrappedHeight(*m_title, MBFont::recoverStateTitle(), inner));
        y = frames.title.bottom();
        gap = titleToBody;
    }
    if (m_body) {
        y += gap;
        frames.body = QRectF(minPaddingH, y, inner, wrappedHeight(*m_body, MBFont::recoverStateBody(), inner));
        y = frames.body.bottom();
        gap = bodyToAction;
    }
    // isVisibleTo ignores whether the view itself is on screen yet, so the height is right before
    // the first show; isVisible would leave the button out until then.
    if (m_actionButton->isVisibleTo(this)) {
        y += gap;
        // A button hinting 120 becomes 160 wide when there is room, but only 100 when the inner
        // width is 100.
        const qreal natural = std::max(actionMinWidth, qreal(m_actionButton->sizeHint().width()));
        const qreal buttonWidth = m_style.actionFillsWidth ? inner : std::min(natural, inner);
        frames.action = QRectF((width - buttonWidth) / 2, y, buttonWidth, MBMetrics::buttonHeight);
        y = frames.action.bottom();
    }
    frames.height = y;
    return frames;
}

QRectF MBEmptyStateView::iconContainerRect() const
{
    return layOut(width()).icon;
}

QRectF MBEmptyStateView::iconImageRect() const
{
    const QRectF container = iconContainerRect();
    if (container.isEmpty())
        return {};
    // The symbol is centred in its slot: a symbol of 26 on the surface of 64 lies from 19 to 45 in
    // both directions.
    const qreal side = m_style.iconSize;
    return { container.center() - QPointF(side / 2, side / 2), QSizeF(side, side) };
}

QRectF MBEmptyStateView::titleRect() const
{
    return layOut(width()).title;
}

QRectF MBEmptyStateView::bodyRect() const
{
    return layOut(width()).body;
}

int MBEmptyStateView::heightForWidth(int width) const
{
    // Rounded up so that a fractional text height does not lose its last row of pixels.
    return int(std::ceil(layOut(width).height));
}

QSize MBEmptyStateView::sizeHint() const
{
    const int width = int(MBMetrics::popoverWidth - 2 * MBMetrics::pagePaddingH);
    return { width, heightForWidth(width) };
}

void MBEmptyStateView::resizeEvent(QResizeEvent *)
{
    m_actionButton->setGeometry(layOut(width()).action.toRect());
}

void MBEmptyStateView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Frames frames = layOut(width());
    if (m_symbolName) {
        if (isIconSurfaceShown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_style.iconSurface);
            painter.drawEllipse(frames.icon);
        }
        MBSymbols::paint(painter, *m_symbolName, iconImageRect(), m_style.iconTint);
    }
    if (m_title)
        drawWrapped(painter, frames.title, *m_title, MBFont::recoverStateTitle(), m_style.titleColor);
    if (m_body)
        drawWrapped(painter, frames.body, *m_body, MBFont::recoverStateBody(), m_style.bodyColor);
}
