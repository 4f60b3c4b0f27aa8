#pragma once

#include "MBHoverButton.h"

#include <QFont>

// The small flat button of the popover's lists: a white rounded box with a hairline border and a
// title in a font token, tinted green (or red for a destructive action) while hovered or pressed.
class MBFlatButton : public MBHoverButton
{
    Q_OBJECT

public:
    enum class Style { normal, danger };

    MBFlatButton(const QString &title, const QFont &font, Style style = Style::normal, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    void setTitle(const QString &title);

    // The colours for the state.
    QColor currentFill() const;
    QColor currentBorder() const;
    QColor currentTitleColor() const;

    // The title's width plus the padding at both sides.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont m_font;
    Style m_style;
};
