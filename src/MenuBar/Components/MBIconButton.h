#pragma once

#include "MBHoverButton.h"

// A 28-point square push button that shows only a symbol; its text is its tool tip and accessible
// name.
class MBIconButton : public MBHoverButton
{
    Q_OBJECT

public:
    MBIconButton(const QString &symbolName, const QString &accessibilityTitle, QWidget *parent = nullptr);
    MBIconButton(const QString &symbolName, const QString &accessibilityTitle, const QColor &normalTint,
        const QColor &hoverTint, const QColor &pressedTint, QWidget *parent = nullptr);

    void setAccessibilityTitle(const QString &title);

    QColor currentTint() const;
    // The view's opacity: pressed, disabled or at rest.
    qreal currentAlpha() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbolName;
    QColor m_normalTint;
    QColor m_hoverTint;
    QColor m_pressedTint;
};
