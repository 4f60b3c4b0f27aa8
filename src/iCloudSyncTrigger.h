#pragma once

#include "Timing.h"
#include "platform/PlistValue.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The one writer of the browser's bookmark file. A write backs the file up, writes the new tree
// over the existing file in place (same inode, binary property list, under an advisory lock) and
// then may start the browser in the background so that its bookmark agent consumes the change
// records of "Sync" -> "Changes". It also tells which of those records are still pending.
//
// The operations are virtual so that a subclass can replace them; the write starts the browser
// and the wait reads the pending tokens through them.
class iCloudSyncTrigger
{
public:
    static iCloudSyncTrigger &shared();
    virtual ~iCloudSyncTrigger() = default;

    // `plistData` is the whole root dictionary. The file is read back after the write; on any
    // failure its original bytes are put back and the error (DomainError) is thrown, and the
    // browser is not started.
    virtual void savePlistFileWithSync(const PlistValue &plistData, const QUrl &plistUrl, bool launchSafari = true);
    // Asks the launcher to start the browser without bringing it forward; the outcome is only logged.
    virtual void launchSafariInBackground();
    // The "Token" of every record in the file's "Sync" -> "Changes"; empty when the file cannot be
    // read or does not have that shape.
    virtual QSet<QString> pendingTokens(const QUrl &plistUrl);
    // The same, but nothing when the file cannot be read or parsed: an unreadable file is not one
    // without pending records.
    virtual std::optional<QSet<QString>> readPendingTokens(const QUrl &plistUrl);
    // True as soon as none of `tokens` is pending in the file, false once `timeout` has passed.
    virtual QCoro::Task<bool> waitForChangesCleared(
        QSet<QString> tokens, QUrl plistUrl, Timing::Ms timeout = Timing::scaled(Timing::kChangesClearedTimeout));
    // Takes a backup exactly as a write does, pruning included. Never throws.
    virtual void backupBookmarksFile(const QUrl &plistUrl);

protected:
    iCloudSyncTrigger() = default;

    // Replaces the contents of the open, locked file with `bytes` and syncs it. Returns 0 or an
    // errno value. Tests override it to make a write fail part-way or go wrong unnoticed.
    virtual int writeContents(int fd, const QByteArray &bytes);

private:
    // The bytes that were backed up, or nothing when the backup failed.
    std::optional<QByteArray> backup(const QUrl &plistUrl);
    void pruneBackups(const QString &folder, int keep);
    void writeInPlace(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &backedUp);

    static constexpr int kBackupKeep = 30;
};
