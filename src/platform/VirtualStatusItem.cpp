/*
 * Anchors the item at the virtual anchor, having no icon.
 */
#include "VirtualStatusItem.h"

QRect VirtualStatusItem::anchorGeometry() const
{
    return virtualAnchor();
}
