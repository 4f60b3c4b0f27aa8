#include "MBStatusTile.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal cornerRadius = 8;
constexpr qreal borderWidth = 1;
constexpr qreal padding = 8;
constexpr qreal labelToValue = 3;
constexpr qreal dotSize = 7;
constexpr qreal dotGap = 5;

qreal valueLineHeight()
{
    return std::max(MBFont::lineHeight(MBFont::homeStatusValue()), dotSize);
}

} // namespace

QColor MBStatusTile::color(DotState dot)
{
    switch (dot) {
    case DotState::neutral:
        return MBColor::homeStatusNeutral();
    case DotState::connected:
        return MBColor::homeStatusConnected();
    case DotState::syncing:
        return MBColor::homeStatusSyncing();
    case DotState::error:
        return MBColor::homeStatusError();
    }
    Q_UNREACHABLE();
}

MBStatusTile::MBStatusTile(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_caption(label)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setValue(QStringLiteral("--"), std::nullopt);
}

void MBStatusTile::setValue(const QString &value, std::optional<DotState> dot)
{
    m_value = value;
    m_dot = dot;
    update();
}

qreal MBStatusTile::minimumHeight()
{
    return 2 * padding + MBFont::lineHeight(MBFont::homeStatLabel()) + labelToValue + valueLineHeight();
}

QRectF MBStatusTile::captionRect() const
{
    return { padding, padding, width() - 2 * padding, MBFont::lineHeight(MBFont::homeStatLabel()) };
}

QRectF MBStatusTile::valueRect() const
{
    // The value line sits on the bottom padding; the caption's slack goes above it.
    const qreal lineHeight = MBFont::lineHeight(MBFont::homeStatusValue());
    const qreal left = m_dot ? padding + dotSize + dotGap : padding;
    const qreal natural = MBFont::textWidth(m_value, MBFont::homeStatusValue());
    return { left, height() - padding - lineHeight, std::min(natural, width() - padding - left), lineHeight };
}

QRectF MBStatusTile::dotRect() const
{
    if (!m_dot)
        return {};
    const QRectF value = valueRect();
    return { padding, value.center().y() - dotSize / 2, dotSize, dotSize };
}

QSize MBStatusTile::sizeHint() const
{
    return { int(std::ceil(2 * padding + MBFont::textWidth(m_caption, MBFont::homeStatLabel()))),
        int(std::ceil(minimumHeight())) };
}

QSize MBStatusTile::minimumSizeHint() const
{
    return { int(2 * padding), int(std::ceil(minimumHeight())) };
}

void MBStatusTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MBLayerLook look;
    look.fill = MBColor::homeTileSurface();
    look.borderColor = MBColor::homeTileBorder();
    look.borderWidth = borderWidth;
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    MBDrawTextLine(painter, captionRect(), m_caption, MBFont::homeStatLabel(), MBColor::homeMutedText(),
        Qt::AlignLeft | Qt::AlignVCenter);
    if (m_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(*m_dot));
        painter.drawEllipse(dotRect());
    }
    MBDrawTextLine(painter, valueRect(), m_value, MBFont::homeStatusValue(), MBColor::homeText(),
        Qt::AlignLeft | Qt::AlignVCenter);
}
