/*
 * Lays out and paints a one-line input: a symbol column, then a bordered box with the inherited
 * editor placed inside it. The editor's text changes are passed on to the owner's callback, and
 * its editing changes repaint the border. The box rectangle serves both the painting and the focus
 * ring, so the two stay aligned.
 */
#include "MBInputField.h"

#include "MBFieldEditor.h"
#include "MBFocusRing.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr qreal iconHeight = 15;
constexpr qreal fieldPaddingRight = 8;

} // namespace

MBInputField::MBInputField(bool secure, const QString &symbolName, QWidget *parent)
    : MBLineField(secure, MBFont::body(), MBMetrics::fieldHeight, parent)
    , m_symbolName(symbolName)
{
    // The callback is looked up at each change, so the owner may set it after construction or
    // leave it empty.
    editor()->onTextChange = [this](const QString &text) {
        if (onTextChange)
            onTextChange(text);
    };
    editor()->onEditingChange = [this](bool) { update(); };
    MBFocusRing::attachToEditor(editor(), [this] { return MBFocusRing::Outline { boxRect(), MBMetrics::fieldRadius }; });
}

QRectF MBInputField::boxRect() const
{
    // In field coordinates: with a 38-point column, a field 300 wide has its box from 38 to 300.
    return { MBMetrics::fieldIconColumnWidth, 0, width() - MBMetrics::fieldIconColumnWidth, qreal(height()) };
}

bool MBInputField::isSecure() const
{
    return editor()->isSecure();
}

QColor MBInputField::borderColor() const
{
    return isEditing() ? MBColor::fieldBorderFocus() : MBColor::fieldBorder();
}

QSize MBInputField::sizeHint() const
{
    // Adds up the same column and paddings that resizeEvent takes off, so both must change
    // together.
    return { int(MBMetrics::fieldIconColumnWidth + MBMetrics::fieldPaddingLeft + editor()->sizeHint().width()
                 + fieldPaddingRight),
        int(MBMetrics::fieldHeight) };
}

void MBInputField::mousePressEvent(QMouseEvent *event)
{
    // A press on the symbol's column does not start editing.
    if (event->position().x() >= MBMetrics::fieldIconColumnWidth)
        focus();
    QWidget::mousePressEvent(event);
}

void MBInputField::resizeEvent(QResizeEvent *)
{
    placeEditor(MBMetrics::fieldIconColumnWidth + MBMetrics::fieldPaddingLeft, width() - fieldPaddingRight);
}

void MBInputField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal column = MBMetrics::fieldIconColumnWidth;
    MBSymbols::paint(painter, m_symbolName, QRectF(0, (height() - iconHeight) / 2, column, iconHeight),
        MBColor::iconTint());
    MBLayerLook box;
    box.fill = MBColor::surface();
    box.cornerRadius = MBMetrics::fieldRadius;
    box.borderWidth = MBMetrics::fieldBorderWidth;
    box.borderColor = borderColor();
    box.paint(painter, boxRect());
}
