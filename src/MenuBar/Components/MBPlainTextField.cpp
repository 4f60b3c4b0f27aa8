/*
 * Draws the rounded box around the editor it gets from MBLineField. look() works the appearance
 * out afresh from isEditing() on each call and serves two users: paintEvent() for the box and the
 * shadow caster for the glow. A change of editing state therefore has to refresh both.
 */
#include "MBPlainTextField.h"

#include "MBFieldEditor.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBShadowCaster.h"

#include <QPainter>

namespace {

constexpr qreal fieldHeight = 38;
constexpr qreal cornerRadius = 6;
constexpr qreal paddingH = 11;
constexpr qreal borderWidth = 1;
constexpr qreal focusRingWidth = 3;
constexpr qreal glowAlpha = 0.35;

} // namespace

MBPlainTextField::MBPlainTextField(QWidget *parent)
    : MBLineField(false, MBFont::panelInput(), fieldHeight, parent)
{
    auto *glow = new MBShadowCaster(this, [this] { return look(); });
    // The flag is ignored because look() asks isEditing() itself.
    editor()->onEditingChange = [this, glow](bool) {
        update();
        glow->refresh();
    };
}

MBLayerLook MBPlainTextField::look() const
{
    MBLayerLook look;
    look.fill = MBColor::surface();
    look.cornerRadius = cornerRadius;
    look.borderWidth = borderWidth;
    look.borderColor = isEditing() ? MBColor::primaryGreen() : MBColor::panelFieldBorder();
    if (isEditing()) {
        look.shadowColor = MBColor::primaryGreen();
        look.shadowColor.setAlphaF(float(glowAlpha));
        look.shadowOpacity = 1;
        look.shadowRadius = focusRingWidth;
    }
    return look;
}

QSize MBPlainTextField::sizeHint() const
{
    return { int(2 * paddingH + editor()->sizeHint().width()), int(fieldHeight) };
}

void MBPlainTextField::mousePressEvent(QMouseEvent *event)
{
    // Presses that reach the box itself, such as those in the padding beside the editor, ask for
    // the focus too.
    focus();
    QWidget::mousePressEvent(event);
}

void MBPlainTextField::resizeEvent(QResizeEvent *)
{
    // A field 200 wide gives the editor the span from 11 to 189.
    placeEditor(paddingH, width() - paddingH);
}

// The glow lies outside the bounds: the shadow caster paints it on the parent.
void MBPlainTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook box = look();
    // Changes only this copy; the caster still gets the glow from its own call of look().
    box.shadowOpacity = 0;
    box.paint(painter, rect());
}
