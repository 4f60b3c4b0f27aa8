#pragma once

#include <QtGlobal>

// Shared sizes of the popover interface in points (one point is one logical pixel), three
// durations in seconds, and the factors that derive a notice pill's colours.
namespace MBMetrics {

inline constexpr qreal popoverWidth = 400;
inline constexpr qreal popoverMaxHeight = 600;
inline constexpr qreal popoverBottomReserve = 28;
inline constexpr qreal popoverMinHeight = 120;
inline constexpr qreal tabBarHeight = 40;
inline constexpr qreal tabItemPaddingH = 15;
inline constexpr qreal tabUnderlineHeight = 2;
inline constexpr qreal tabBarSeparator = 1;
inline constexpr qreal pagePaddingH = 10;
inline constexpr qreal pagePaddingTop = 12;
inline constexpr qreal pagePaddingBottom = 10;
inline constexpr qreal fieldHeight = 38;
inline constexpr qreal fieldRadius = 2;
inline constexpr qreal fieldBorderWidth = 1;
inline constexpr qreal fieldPaddingLeft = 10;
inline constexpr qreal fieldIconColumnWidth = 38;
inline constexpr qreal formRowGap = 15;
inline constexpr qreal buttonHeight = 44;
inline constexpr qreal buttonRadius = 8;
inline constexpr qreal buttonGutter = 10;
inline constexpr qreal bannerHeight = 19;
inline constexpr qreal bannerRadius = 4;
inline constexpr qreal noticeBarHeight = 28;
inline constexpr qreal noticePillHeight = 20;
inline constexpr qreal noticePillRadius = 6;
inline constexpr qreal noticePillInsetH = 10;
inline constexpr qreal noticePillPaddingH = 12;
inline constexpr double noticeInterval = 3;
inline constexpr double noticeSlideDuration = 0.35;
inline constexpr qreal noticeMarqueeSpeed = 30;
inline constexpr qreal noticeSurfaceSaturation = 0.14;
inline constexpr qreal noticeSurfaceBrightness = 0.99;
inline constexpr qreal noticeBorderSaturation = 0.3;
inline constexpr qreal noticeBorderBrightness = 0.9;
inline constexpr qreal noticeHoverSaturation = 0.22;
inline constexpr qreal noticeHoverBrightness = 0.97;
inline constexpr qreal noticeTextSaturation = 0.8;
inline constexpr qreal noticeTextBrightness = 0.44;
inline constexpr qreal noticeShadowSaturation = 0.55;
inline constexpr qreal noticeShadowBrightness = 0.62;
inline constexpr qreal noticeShadowAlpha = 0.18;
inline constexpr qreal noticeShadowRadius = 3;
inline constexpr qreal noticeShadowOffsetY = 1;
inline constexpr qreal noticeTopHighlightAlpha = 0.55;
inline constexpr qreal noticePressedOffsetY = 0.5;
inline constexpr double noticeHoverDuration = 0.18;
// The focus ring round a control: a light gap, the dark band, a light edge, from the inside out.
inline constexpr qreal focusRingGap = 1;
inline constexpr qreal focusRingWidth = 2;
inline constexpr qreal focusRingHaloWidth = 1;

} // namespace MBMetrics
