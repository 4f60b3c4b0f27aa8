#pragma once

#include "MBHoverButton.h"

#include <optional>

class QVariantAnimation;

// The large coloured button of the dashboard: a bold white title that shrinks until it fits, and
// while a transfer runs a fill from the left edge up to the fraction done over a pale tint.
class MBActionButton : public MBHoverButton
{
    Q_OBJECT

public:
    enum class Style { upload, download };

    MBActionButton(const QString &title, Style style, QWidget *parent = nullptr);

    std::optional<qreal> progress() const { return m_progress; }
    // Clamped to 0...1 (not a number counts as 0); nil hides the fill. A move between two shown
    // fractions slides the edge.
    void setProgress(std::optional<qreal> progress);

    // Where the fill's edge is drawn now (it moves while the edge slides).
    qreal shownEdge() const { return m_edge; }
    bool isProgressAnimationRunning() const;

    QColor currentFill() const;
    // The title's font size for a button `width` wide: 13 down to 10 in half points.
    static qreal fittedFontSize(const QString &title, qreal width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    Style m_style;
    std::optional<qreal> m_progress;
    qreal m_edge = 0;
    QVariantAnimation *m_animation;
};
