/*
 * Gives the interface its colours through static accessors, so widgets ask for a role instead of
 * writing numbers. The MB_COLOR lines in MBColor.cpp supply the bodies, and the two lists have to
 * match: a body without a declaration does not compile, and a declared token without a body fails
 * to link once it is used.
 */
#pragma once

#include <QColor>

// The named colours of the popover interface. Each token is made once, on first use, and the same
// object is returned afterwards; no token follows the system appearance.
class MBColor
{
public:
    // The class is only a scope for static functions, so no object of it can be made.
    MBColor() = delete;

    // The accessors return const references to objects that are shared by all callers. Code that
    // needs a variant, such as another alpha, has to change a copy.
    static const QColor &background();
    static const QColor &tabBarBackground();
    static const QColor &tabActiveBackground();
    static const QColor &surface();
    // The normal and hover borders have the same value, 238 for each component, so only the focus
    // border at 210 looks different.
    static const QColor &fieldBorder();
    static const QColor &fieldBorderHover();
    static const QColor &fieldBorderFocus();
    static const QColor &separator();
    static const QColor &primaryText();
    static const QColor &placeholderText();
    static const QColor &secondaryText();
    // The pressed partner is a darker shade: 95, 184, 120 goes to 74, 156, 96.
    static const QColor &primaryGreen();
    static const QColor &primaryGreenPressed();
    static const QColor &secondaryBlue();
    static const QColor &secondaryBluePressed();
    static const QColor &bannerTeal();
    static const QColor &iconTint();
    // Black at 0.7 alpha, so whatever lies under the box shows through.
    static const QColor &toastBackground();
    static const QColor &toastSuccessIcon();
    static const QColor &toastErrorIcon();
    static const QColor &homeText();
    static const QColor &homeTitleText();
    static const QColor &homeValueText();
    static const QColor &homeMutedText();
    static const QColor &homeMetaText();
    static const QColor &homeCardSurface();
    static const QColor &homeCardBorder();
    static const QColor &homeTileSurface();
    static const QColor &homeTileBorder();
    // Stored opaque, as is homeMenuShadow; a soft shadow needs its alpha applied where it is
    // drawn.
    static const QColor &homeCardShadow();
    static const QColor &homeAccentGreen();
    static const QColor &homeAccentGreenHover();
    static const QColor &homeAvatarSurface();
    static const QColor &homeBadgeSurface();
    static const QColor &homeBadgeBorder();
    static const QColor &homeMetaDot();
    static const QColor &homeActionUpload();
    static const QColor &homeActionUploadPressed();
    // This pair has the same values as secondaryBlue and secondaryBluePressed but is defined
    // separately.
    static const QColor &homeActionDownload();
    static const QColor &homeActionDownloadPressed();
    static const QColor &homeOutline();
    static const QColor &homeMenuShadow();
    static const QColor &homeStatusNeutral();
    static const QColor &homeStatusConnected();
    static const QColor &homeStatusSyncing();
    static const QColor &homeStatusError();
    static const QColor &homeDangerText();
    static const QColor &homeWarningText();
    static const QColor &homePlaceholderText();
    static const QColor &formText();
    static const QColor &formStrongText();
    static const QColor &formSecondaryText();
    static const QColor &formTertiaryText();
    static const QColor &formNoticeSurface();
    static const QColor &formBorder();
    static const QColor &listSeparator();
    static const QColor &fieldsetBorder();
    static const QColor &legendText();
    static const QColor &checkboxBoxBorder();
    static const QColor &checkboxBoxSurface();
    static const QColor &checkboxCheckedFill();
    static const QColor &checkboxLabelText();
    static const QColor &settingsTabItemText();
    static const QColor &radioRing();
    static const QColor &radioSelected();
    static const QColor &radioLabelText();
    static const QColor &fieldsetHintText();
    static const QColor &noticeAccent();
    static const QColor &recoverPin();
    static const QColor &recoverNodeBorder();
    static const QColor &recoverSelectedSurface();
    static const QColor &recoverSelectedBorder();
    static const QColor &recoverTimeline();
    // The green of homeAccentGreen at 0.06 alpha. It only tints, so the row's own background has
    // to be painted beneath it.
    static const QColor &sharesRowHover();
    static const QColor &sharesSkeleton();
    static const QColor &sharesWarnSurface();
    static const QColor &sharesExpiredSurface();
    // Black at 0.3 alpha, which darkens what is behind it without hiding it.
    static const QColor &panelBackdrop();
    static const QColor &panelBackground();
    static const QColor &panelTitleText();
    static const QColor &panelFieldBorder();
    static const QColor &panelSecondaryButtonBorder();
    static const QColor &panelSecondaryButtonText();
    static const QColor &focusRing();
    static const QColor &focusRingHalo();
};
