/*
 * Lays out and paints a caption with a wrapping value below it and an optional dot beside the
 * value's first line. The wrapping is computed afresh from the value, the font and a width:
 * heightForWidth uses it to ask the layout for room, and valueLines uses it to fit the text to the
 * height actually given. valueRect, dotRect and the painting build on those same lines, so
 * geometry and picture agree. The dot also narrows the value, because it moves its left edge.
 */
#include "MBStatusTile.h"

#include "MBAccessibility.h"
#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal cornerRadius = 8;
constexpr qreal borderWidth = 1;
constexpr qreal padding = 8;
constexpr qreal labelToValue = 3;
constexpr qreal dotSize = 7;
constexpr qreal dotGap = 5;

// The line is never lower than the dot, so a small font cannot make the tile too short for it.
qreal valueLineHeight()
{
    return std::max(MBFont::lineHeight(MBFont::homeStatusValue()), dotSize);
}

// Where each line of `text` starts when it is wrapped to `width`: at word boundaries, and inside a
// word only where the word alone is wider than the line.
QList<int> lineStarts(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the next createLine, since it decides how much text this
        // line takes and where the next one starts.
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    // Callers index the first entry and use the size as an upper bound, so the list must hold at
    // least one start.
    if (starts.isEmpty())
        starts.append(0);
    return starts;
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
    // Each state returns from its own case. A new state needs a case too, as reaching this point
    // is undefined behaviour.
    Q_UNREACHABLE();
}

MBStatusTile::MBStatusTile(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_caption(label)
{
    MBAccessibility::install();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setValue(QStringLiteral("--"), std::nullopt);
}

void MBStatusTile::setValue(const QString &value, std::optional<DotState> dot)
{
    m_value = value;
    m_dot = dot;
    // The name is built from the value, so it has to be renewed with it.
    setAccessibleName(MBAccessibility::twoPartName(m_caption, m_value));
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

// 8 + 7 + 5 = 20 with a dot, 8 without.
qreal MBStatusTile::valueLeft() const
{
    return m_dot ? padding + dotSize + dotGap : padding;
}

// A tile 100 wide leaves 100 - 8 - 20 = 72 for the value beside a dot and 84 without one. A tile
// narrower than its padding counts as width 0.
QList<int> MBStatusTile::valueLineStarts(qreal tileWidth) const
{
    return lineStarts(m_value, MBFont::homeStatusValue(), std::max<qreal>(0, tileWidth - padding - valueLeft()));
}

QStringList MBStatusTile::valueLines() const
{
    const QList<int> starts = valueLineStarts(width());
    const qreal room = height() - 2 * padding - MBFont::lineHeight(MBFont::homeStatLabel()) - labelToValue;
    // Only whole lines count. With a caption line of 12 and value lines of 15, a height of 65
    // leaves 65 - 16 - 12 - 3 = 34, so two lines are shown. At least one line is kept however low
    // the tile is.
    const qsizetype shown
        = std::clamp<qsizetype>(qsizetype(room / MBFont::lineHeight(MBFont::homeStatusValue())), 1, starts.size());
    QStringList lines;
    // Trimming removes the space at which the text was wrapped.
    for (qsizetype i = 0; i + 1 < shown; ++i)
        lines.append(m_value.mid(starts.at(i), starts.at(i + 1) - starts.at(i)).trimmed());
    // The last line shown takes the rest, cut with an ellipsis where it is more than a line.
    lines.append(QFontMetricsF(MBFont::homeStatusValue())
                     .elidedText(m_value.mid(starts.at(shown - 1)).trimmed(), Qt::ElideRight,
                         std::max<qreal>(0, width() - padding - valueLeft())));
    return lines;
}

// Works from the width passed in, not the current one, because a layout asks before it resizes the
// tile. A value of three lines adds two line heights to the minimum; rounding up keeps a fraction
// of a pixel from costing the last line.
int MBStatusTile::heightForWidth(int width) const
{
    const qsizetype extraLines = valueLineStarts(width).size() - 1;
    return int(std::ceil(minimumHeight() + extraLines * MBFont::lineHeight(MBFont::homeStatusValue())));
}

QRectF MBStatusTile::valueRect() const
{
    // The value hangs under the caption; a tile taller than its value needs (beside a taller one)
    // leaves the room below it.
    const QFont font = MBFont::homeStatusValue();
    const qreal lineHeight = MBFont::lineHeight(font);
    const QStringList lines = valueLines();
    qreal natural = 0;
    for (const QString &line : lines)
        natural = std::max(natural, MBFont::textWidth(line, font));
    const qreal left = valueLeft();
    const qreal height = qreal(lines.size()) * lineHeight;
    // The width is that of the widest line, limited to the space inside the right padding.
    return { left, padding + MBFont::lineHeight(MBFont::homeStatLabel()) + labelToValue,
        std::min(natural, width() - padding - left), height };
}

QRectF MBStatusTile::dotRect() const
{
    if (!m_dot)
        return {};
    // With a caption line of 12 and a value line of 15, the value starts at 23, its first line's
    // middle is 30.5 and the dot's top is 27.
    const qreal firstLineMiddle = valueRect().top() + MBFont::lineHeight(MBFont::homeStatusValue()) / 2;
    return { padding, firstLineMiddle - dotSize / 2, dotSize, dotSize };
}

// Only the caption sets the width: a long value wraps instead of widening the tile.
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
    const qreal lineHeight = MBFont::lineHeight(MBFont::homeStatusValue());
    QRectF line = valueRect();
    // valueRect is only as wide as the text and covers all its lines; drawing needs the full inner
    // width and one line's height, moved down line by line.
    line.setSize({ width() - padding - line.left(), lineHeight });
    for (const QString &text : valueLines()) {
        MBDrawTextLine(
            painter, line, text, MBFont::homeStatusValue(), MBColor::homeText(), Qt::AlignLeft | Qt::AlignVCenter);
        line.translate(0, lineHeight);
    }
}
