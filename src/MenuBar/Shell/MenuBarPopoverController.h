#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>

class MenuBarRootViewController;
class QWidget;

// The popover: a frameless top-level window below the status item (above it on a panel at the
// bottom, beside it on an upright panel) that holds the root view, closes when it loses the focus
// or on Escape, reports its opening and closing and sizes itself to the height the content asks
// for, within the popover limits and the room beside the status item. It grows away from the
// status item: the edge next to it stays where it is.
class MenuBarPopoverController : public QObject
{
    Q_OBJECT

public:
    explicit MenuBarPopoverController(MenuBarRootViewController &contentController, QObject *parent = nullptr);
    ~MenuBarPopoverController() override;

    std::function<void()> onDidShow;
    std::function<void()> onDidClose;

    bool isShown() const;
    // Builds the content, places it in the window and sizes the popover to it, so that the first
    // opening has nothing left to build.
    void loadContent();
    // Shows the popover at placement() for `anchor` (global coordinates) on a panel of `panel`'s
    // orientation, on the anchor's screen; at the pointer when the anchor is empty.
    void show(const QRect &anchor, Qt::Orientation panel = Qt::Horizontal);
    void close();
    void toggle(const QRect &anchor, Qt::Orientation panel = Qt::Horizontal);
    // Clamps the height for the room beside the anchor the popover last opened at (the primary
    // screen's visible height before), applies it when it changed and checks the result a moment
    // later.
    void updateContentHeight(qreal height);
    // At least the minimum popover height; at most `room` less a margin (the maximum without a
    // screen).
    static qreal clampedHeight(qreal height, std::optional<qreal> room);
    // The rows of `area` (the anchor's screen) the popover may take: those on the side of the anchor
    // it opens to, all of them beside an upright panel.
    static int room(const QRect &anchor, const QRect &area, Qt::Orientation panel = Qt::Horizontal);
    // The frame of a popover of `size` at an anchor on a panel of `panel`'s orientation, moved wholly
    // into `area` (the anchor's screen) as far as it fits. On a horizontal panel: centred below the
    // anchor, above it when there is more room above. Beside an upright one: centred on the anchor's
    // rows, right of it, left of it when there is more room left, so clear of the panel's columns.
    static QRect placement(
        const QRect &anchor, const QSize &size, const QRect &area, Qt::Orientation panel = Qt::Horizontal);

    std::optional<qreal> requestedHeight() const { return m_requestedHeight; }
    QWidget *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The root view, loaded when needed and placed in the window.
    void attachContent();
    void setContentSize(qreal height);
    void reassertHeight();
    // A change of the screen's scale or pixel ratio since the window was last shown: its buffer
    // takes the new pixel size, and all of it is drawn anew.
    void fitBufferToScale();

    MenuBarRootViewController &m_contentController;
    QPointer<QWidget> m_window;
    // The content's height before and after the clamp.
    std::optional<qreal> m_preferredHeight;
    std::optional<qreal> m_requestedHeight;
    // Where the popover last opened: the anchor, and the visible area of its screen then.
    struct Anchoring
    {
        QRect anchor;
        QRect area;
        Qt::Orientation panel;
    };
    std::optional<Anchoring> m_anchoring;
    QTimer m_reassert;
    // The window's pixel ratio when it was last shown.
    std::optional<qreal> m_drawnPixelRatio;
};
