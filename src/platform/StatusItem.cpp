#include "StatusItem.h"

#include "TrayStatusItem.h"
#include "VirtualStatusItem.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

// The size of a tray icon, and the virtual anchor's distance from the screen's right edge.
constexpr int kAnchorSize = 22;
constexpr int kAnchorMargin = 8;

} // namespace

std::unique_ptr<StatusItem> StatusItem::create()
{
    // On X11 a tray host may start after the application; the tray item waits for it.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == u"xcb")
        return std::make_unique<TrayStatusItem>();
    return std::make_unique<VirtualStatusItem>();
}

void StatusItem::setImage(const QImage &image, bool isTemplate)
{
    m_image = image;
    m_isTemplate = isTemplate;
    showImage();
}

void StatusItem::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    showToolTip();
}

QColor StatusItem::glyphColor() const
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QRect StatusItem::virtualAnchor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    return { area.right() + 1 - kAnchorMargin - kAnchorSize, area.top(), kAnchorSize, kAnchorSize };
}
