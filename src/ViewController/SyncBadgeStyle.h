#pragma once

#include "SyncBadgeStatus.h"

#include <QColor>
#include <QString>

// How a transfer badge is drawn: its symbol and its colour.
namespace SyncBadgeStyle {

QString symbol(SyncBadgeStatus status);
QColor color(SyncBadgeStatus status);

} // namespace SyncBadgeStyle
