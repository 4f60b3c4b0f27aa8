/*
 * Takes over a new login: the token and user name are stored before auto sync starts, and
 * restoring the bookmark file is queued.
 */
#include "ViewController.h"

#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

void ViewController::adoptSessionAfterLogin(const QString &token, const QString &username)
{
    identify = token;
    global_identify = token;
    SessionTokenStore::shared().save(token);
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(QStringLiteral("saved_username"), username);
    // The next version check pulls the whole server tree.
    defaults.setInteger(QStringLiteral("lastVersion"), 0);
    startAutoSync();
    // Queued, so the caller finishes first.
    QMetaObject::invokeMethod(
        this, [this] { restoreOrSelectBookmarkFile(); }, Qt::QueuedConnection);
}
