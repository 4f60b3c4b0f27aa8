#include "VirtualStatusItem.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// The size of a tray icon, and its distance from the screen's right edge.
constexpr int kAnchorSize = 22;
constexpr int kAnchorMargin = 8;
} // namespace

QRect VirtualStatusItem::anchorGeometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    return { area.right() + 1 - kAnchorMargin - kAnchorSize, area.top(), kAnchorSize, kAnchorSize };
}
