#pragma once

#include "MBButton.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

// The centred block shown in place of an empty, loading or failed list: an optional symbol
// (optionally on a round surface), title, body and action button, stacked from the top.
class MBEmptyStateView : public QWidget
{
    Q_OBJECT

public:
    struct Style
    {
        QColor titleColor;
        QColor bodyColor;
        MBButton::Style actionStyle = MBButton::Style::primary;
        bool actionFillsWidth = false;
        QColor iconTint;
        QColor iconSurface; // invalid: no surface
        qreal iconSize = 40;

        // The version-history look (also the default).
        static Style tm();
        // The shares screen's look: a green symbol on a light green circle.
        static Style sharesHero();
    };

    explicit MBEmptyStateView(QWidget *parent = nullptr);

    std::function<void()> onAction;

    // Shows the parts given (an empty text counts), hides the others.
    void apply(const std::optional<QString> &symbolName, const std::optional<QString> &title,
        const std::optional<QString> &body, const std::optional<QString> &actionTitle, std::function<void()> action,
        const Style &style = Style::tm());

    // Frames of the parts for the current width; empty for a part that is not shown.
    QRectF iconContainerRect() const;
    QRectF iconImageRect() const;
    QRectF titleRect() const;
    QRectF bodyRect() const;
    MBButton *actionButton() const { return m_actionButton; }
    bool isIconSurfaceShown() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Frames
    {
        QRectF icon;
        QRectF title;
        QRectF body;
        QRectF action;
        qreal height = 0;
    };
    Frames layOut(qreal width) const;

    std::optional<QString> m_symbolName;
    std::optional<QString> m_title;
    std::optional<QString> m_body;
    Style m_style;
    MBButton *m_actionButton;
};
