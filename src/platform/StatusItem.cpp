#include "StatusItem.h"

#include "TrayStatusItem.h"
#include "VirtualStatusItem.h"

#include <QSystemTrayIcon>

std::unique_ptr<StatusItem> StatusItem::create()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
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
