#include "StatusItem.h"

#include "PanelStruts.h"
#include "TrayStatusItem.h"
#include "VirtualStatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

// The size of a tray icon, and the virtual anchor's distance from the screen's right edge.
constexpr int kAnchorSize = 22;
constexpr int kAnchorMargin = 8;

} // namespace

std::unique_ptr<StatusItem> StatusItem::create()
{
    // On a display a tray host may start after the application; the tray item waits for it.
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen" || platform == u"minimal")
        return std::make_unique<VirtualStatusItem>();
    return std::make_unique<TrayStatusItem>();
}

void StatusItem::setImage(const QImage &image, bool isTemplate, const QList<QImage> &sized)
{
    m_image = image;
    m_sizedImages = sized;
    m_isTemplate = isTemplate;
    showImage();
}

void StatusItem::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    showToolTip();
}

TrayGlyph::Style StatusItem::glyphStyle() const
{
    return TrayGlyph::style({});
}

void StatusItem::activate()
{
    m_pointerAtClick = QCursor::pos();
    Q_EMIT clicked();
}

QRect StatusItem::pointerAnchor() const
{
    if (!m_pointerAtClick)
        return {};
    QRect square(0, 0, kAnchorSize, kAnchorSize);
    square.moveCenter(*m_pointerAtClick);
    return square;
}

QRect StatusItem::virtualAnchor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = PanelStruts::availableGeometry(*screen);
    return { area.right() + 1 - kAnchorMargin - kAnchorSize, area.top(), kAnchorSize, kAnchorSize };
}
