#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The named fonts of the popover interface: the interface families at a size in points, where one
// point is one logical pixel (fractional sizes stay fractional). A new font at every access.
class MBFont
{
public:
    MBFont() = delete;

    static QFont body();
    static QFont button();
    static QFont tabItem();
    static QFont caption();
    static QFont banner();
    static QFont placeholder();
    static QFont notice();
    static QFont homeAvatar();
    static QFont homeEmail();
    static QFont homeCaption();
    static QFont homeBadge();
    static QFont homeStatValue();
    static QFont homeStatLabel();
    static QFont homeSectionTitle();
    static QFont homeStatusValue();
    static QFont homeSyncTitle();
    static QFont homeSyncSubtitle();
    static QFont homeActionTitle();
    static QFont homeLink();
    static QFont homeMenuItem();
    static QFont settingsTabItem();
    static QFont fieldsetLegend();
    static QFont formLabel();
    static QFont checkboxLabel();
    static QFont radioLabel();
    static QFont fieldsetHint();
    static QFont noticeText();
    static QFont recoverRelativeTime();
    static QFont recoverCaption();
    static QFont recoverEntryTitle();
    static QFont recoverStateTitle();
    static QFont recoverStateBody();
    static QFont recoverLatest();
    static QFont recoverQuota();
    static QFont recoverDetailBody();
    static QFont recoverDetailKicker();
    static QFont sharesListTitle();
    static QFont sharesRowTitle();
    static QFont sharesRowMeta();
    static QFont sharesEmptyText();
    static QFont sharesCountBadge();
    static QFont sharesPageTitle();
    static QFont sharesPageCaption();
    static QFont panelTitle();
    static QFont panelInput();
    static QFont panelButton();

    // The interface families in fallback order: Latin, Chinese (Simplified glyph forms), colour emoji.
    static const QStringList &families();
    // The interface font at `size` points and `weight`.
    static QFont system(qreal size, QFont::Weight weight = QFont::Normal);
    // Ascent plus descent plus leading, rounded up to the next whole point.
    static qreal lineHeight(const QFont &font);
    // The width a one-line label of `text` asks for in `font`.
    static qreal textWidth(const QString &text, const QFont &font);
};
