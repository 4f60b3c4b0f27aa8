/*
 * Defines the colour accessors declared in MBColor. Each MB_COLOR line expands to one function
 * that holds its colour in a local static, so the value is built on the first call and later calls
 * return a reference to the same object. srgb() and withAlpha() build most of the values from
 * plain numbers. A new token needs a line here and a matching declaration in the class.
 */
#include "MBColor.h"

namespace {

// An sRGB colour from components on the 0-255 scale, opaque.
QColor srgb(int red, int green, int blue)
{
    // Qt takes the components as fractions from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    // Arguments have to stay within 0 to 255 to keep the fractions in that range. The alpha is
    // left at its default of 1.
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0));
}

// The colour is taken by value, so the one passed in keeps its own alpha. The alpha runs from 0,
// invisible, to 1, opaque; red, green and blue stay as they were.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

// The initialiser is variadic, so an expression with commas outside parentheses would still arrive
// whole. The expansion is a complete function definition, which is why the uses below end without
// a semicolon. Initialisation of a local static is thread-safe in C++, so a first call from two
// threads still builds one object.
#define MB_COLOR(name, ...)                                                                                            \
    const QColor &MBColor::name()                                                                                      \
    {                                                                                                                  \
        static const QColor color = __VA_ARGS__;                                                                       \
        return color;                                                                                                  \
    }

// Each token has its own value even where the numbers match: 95, 184, 120 appears in primaryGreen,
// toastSuccessIcon, fieldsetBorder, checkboxCheckedFill, radioSelected and noticeAccent. Changing
// one leaves the other five alone, so a change of the shared green has to be made in each line.
// Three tokens are translucent: toastBackground at 0.7, panelBackdrop at 0.3 and sharesRowHover at
// 0.06.
MB_COLOR(background, srgb(247, 247, 247))
MB_COLOR(tabBarBackground, srgb(250, 250, 250))
MB_COLOR(tabActiveBackground, QColor(Qt::white))
MB_COLOR(surface, QColor(Qt::white))
MB_COLOR(fieldBorder, srgb(238, 238, 238))
MB_COLOR(fieldBorderHover, srgb(238, 238, 238))
MB_COLOR(fieldBorderFocus, srgb(210, 210, 210))
MB_COLOR(separator, srgb(238, 238, 238))
MB_COLOR(primaryText, srgb(33, 33, 33))
MB_COLOR(placeholderText, srgb(168, 168, 168))
MB_COLOR(secondaryText, srgb(153, 153, 153))
MB_COLOR(primaryGreen, srgb(95, 184, 120))
MB_COLOR(primaryGreenPressed, srgb(74, 156, 96))
MB_COLOR(secondaryBlue, srgb(30, 159, 255))
MB_COLOR(secondaryBluePressed, srgb(0, 120, 195))
MB_COLOR(bannerTeal, srgb(20, 182, 164))
MB_COLOR(iconTint, srgb(138, 138, 138))
MB_COLOR(toastBackground, withAlpha(QColor(Qt::black), 0.7))
MB_COLOR(toastSuccessIcon, srgb(95, 184, 120))
MB_COLOR(toastErrorIcon, srgb(255, 87, 34))
MB_COLOR(homeText, srgb(31, 41, 51))
MB_COLOR(homeTitleText, srgb(52, 68, 59))
MB_COLOR(homeValueText, srgb(23, 32, 28))
MB_COLOR(homeMutedText, srgb(123, 133, 127))
MB_COLOR(homeMetaText, srgb(107, 114, 128))
MB_COLOR(homeCardSurface, QColor(Qt::white))
MB_COLOR(homeCardBorder, srgb(230, 236, 232))
MB_COLOR(homeTileSurface, srgb(248, 250, 249))
MB_COLOR(homeTileBorder, srgb(237, 242, 239))
MB_COLOR(homeCardShadow, srgb(18, 36, 27))
MB_COLOR(homeAccentGreen, srgb(36, 122, 77))
MB_COLOR(homeAccentGreenHover, srgb(27, 94, 59))
MB_COLOR(homeAvatarSurface, srgb(234, 246, 239))
MB_COLOR(homeBadgeSurface, srgb(240, 250, 244))
MB_COLOR(homeBadgeBorder, srgb(215, 236, 223))
MB_COLOR(homeMetaDot, srgb(183, 194, 189))
MB_COLOR(homeActionUpload, srgb(22, 183, 119))
MB_COLOR(homeActionUploadPressed, srgb(18, 156, 100))
MB_COLOR(homeActionDownload, srgb(30, 159, 255))
MB_COLOR(homeActionDownloadPressed, srgb(0, 120, 195))
MB_COLOR(homeOutline, srgb(223, 231, 226))
MB_COLOR(homeMenuShadow, srgb(25, 42, 32))
MB_COLOR(homeStatusNeutral, srgb(156, 163, 175))
MB_COLOR(homeStatusConnected, srgb(22, 183, 119))
MB_COLOR(homeStatusSyncing, srgb(30, 159, 255))
MB_COLOR(homeStatusError, srgb(255, 87, 34))
MB_COLOR(homeDangerText, srgb(210, 58, 48))
MB_COLOR(homeWarningText, srgb(183, 121, 31))
MB_COLOR(homePlaceholderText, srgb(154, 163, 158))
MB_COLOR(formText, srgb(51, 51, 51))
MB_COLOR(formStrongText, srgb(43, 58, 51))
MB_COLOR(formSecondaryText, srgb(102, 102, 102))
MB_COLOR(formTertiaryText, srgb(153, 153, 153))
MB_COLOR(formNoticeSurface, srgb(248, 249, 250))
MB_COLOR(formBorder, srgb(223, 229, 225))
MB_COLOR(listSeparator, srgb(240, 240, 240))
MB_COLOR(fieldsetBorder, srgb(95, 184, 120))
MB_COLOR(legendText, srgb(38, 38, 38))
MB_COLOR(checkboxBoxBorder, srgb(210, 210, 210))
MB_COLOR(checkboxBoxSurface, QColor(Qt::white))
MB_COLOR(checkboxCheckedFill, srgb(95, 184, 120))
MB_COLOR(checkboxLabelText, srgb(95, 95, 95))
MB_COLOR(settingsTabItemText, QColor(Qt::black))
MB_COLOR(radioRing, srgb(194, 194, 194))
MB_COLOR(radioSelected, srgb(95, 184, 120))
MB_COLOR(radioLabelText, srgb(95, 95, 95))
MB_COLOR(fieldsetHintText, srgb(153, 153, 153))
MB_COLOR(noticeAccent, srgb(95, 184, 120))
MB_COLOR(recoverPin, srgb(36, 122, 77))
MB_COLOR(recoverNodeBorder, srgb(155, 168, 161))
MB_COLOR(recoverSelectedSurface, srgb(234, 244, 238))
MB_COLOR(recoverSelectedBorder, srgb(168, 203, 183))
MB_COLOR(recoverTimeline, srgb(203, 213, 207))
MB_COLOR(sharesRowHover, withAlpha(srgb(36, 122, 77), 0.06))
MB_COLOR(sharesSkeleton, srgb(237, 241, 239))
MB_COLOR(sharesWarnSurface, srgb(253, 244, 227))
MB_COLOR(sharesExpiredSurface, srgb(251, 238, 236))
MB_COLOR(panelBackdrop, withAlpha(QColor(Qt::black), 0.3))
MB_COLOR(panelBackground, QColor(Qt::white))
MB_COLOR(panelTitleText, srgb(31, 45, 37))
MB_COLOR(panelFieldBorder, srgb(216, 222, 219))
MB_COLOR(panelSecondaryButtonBorder, srgb(210, 210, 210))
MB_COLOR(panelSecondaryButtonText, srgb(51, 51, 51))
// The keyboard focus: a dark band between two light ones, so that one of them stands out from any
// surface around it, light or dark.
MB_COLOR(focusRing, srgb(0, 64, 140))
MB_COLOR(focusRingHalo, QColor(Qt::white))

#undef MB_COLOR
