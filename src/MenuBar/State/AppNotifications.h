#pragma once

#include <QString>

// The application notifications the sync controller and the bookmark counter post (no sender)
// and the intent adapter folds into the popover state. User-info values are the in-process
// values themselves, carried as registered QVariant types.
namespace AppNotifications {

// No user info.
inline const QString verdaneDidUpload = QStringLiteral("com.tarvo.Verdane.didUpload");
// No user info.
inline const QString verdaneBookmarkFileDidChange = QStringLiteral("com.tarvo.Verdane.bookmarkFileDidChange");
// "badge": a SyncBadgeStatus.
inline const QString verdaneBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");
// "progress": an MBSyncProgress.
inline const QString verdaneProgressDidChange = QStringLiteral("com.tarvo.Verdane.syncProgressDidChange");
// "count": the count as a qint64.
inline const QString verdaneLocalBookmarkCountDidChange
    = QStringLiteral("com.tarvo.Verdane.localBookmarkCountDidChange");

inline const QString badgeKey = QStringLiteral("badge");
inline const QString progressKey = QStringLiteral("progress");

} // namespace AppNotifications
