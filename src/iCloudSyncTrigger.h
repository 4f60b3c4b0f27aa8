#pragma once

#include "Timing.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/PlistValue.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class WrittenFile;

// The one writer of the browser's bookmark file. A write takes the file's advisory lock, backs the
// file up, writes the new tree (a binary property list) complete into a temporary file beside it
// and renames that over the file, and then may start the browser in the background so that its
// bookmark agent consumes the change records of "Sync" -> "Changes". The file is always either the
// old or the new content. It also tells which of those records are still pending.
//
// The operations are virtual so that a subclass can replace them; the write starts the browser
// and the wait reads the pending tokens through them.
class iCloudSyncTrigger
{
public:
    static iCloudSyncTrigger &shared();
    virtual ~iCloudSyncTrigger() = default;

    // `plistData` is the whole root dictionary; a missing file is created. The new content is read
    // back before it replaces the file. On any failure, a failed backup included, the file stays as
    // it was, the error (DomainError) is thrown and the browser is not started.
    virtual void savePlistFileWithSync(const PlistValue &plistData, const QUrl &plistUrl, bool launchSafari = true);
    // Reads the file, lets `plan` edit its tree and writes the result as savePlistFileWithSync()
    // does, all under the file's lock; `plan` returns false when there is nothing to write. When
    // another program changed the file between the read and the write, the file is read and planned
    // again; after kUpdateAttempts such rounds the update fails with FileKeptChanging. Read errors
    // (domain "PropertyList") and errors of `plan` are thrown unchanged. True when the file was written;
    // then `written`, when given, holds the file written until the caller lets it go.
    virtual bool updatePlistFileWithSync(const QUrl &plistUrl, const std::function<bool(PlistValue &root)> &plan,
        bool launchSafari = true, std::shared_ptr<const WrittenFile> *written = nullptr);
    // As updatePlistFileWithSync() with a plan that sets the root's entry `key` to what `change`
    // makes of its current value (absent when there is none). A root that is not a dictionary is
    // refused with `notADictionary`, and a root or a current value whose keys repeat with
    // PlistCodec::RepeatedKey. Of a binary file only that entry is read and written anew: the rest
    // is kept as its bytes are, neither parsed nor encoded. `written`, when given, then holds the
    // file written until the caller lets it go.
    virtual void updateRootEntryWithSync(const QUrl &plistUrl, const QString &key,
        const std::function<PlistValue(const PlistValue &current)> &change, const DomainError &notADictionary,
        bool launchSafari = true, std::shared_ptr<const WrittenFile> *written = nullptr);
    // Asks the launcher to start the browser without bringing it forward and returns at once; the
    // outcome is only logged.
    virtual void launchSafariInBackground();
    // The "Token" of every record in the file's "Sync" -> "Changes"; empty when the file cannot be
    // read or does not have that shape.
    virtual QSet<QString> pendingTokens(const QUrl &plistUrl);
    // The same, but nothing when the file cannot be read or the way to the list cannot be parsed:
    // an unreadable file is not one without pending records.
    virtual std::optional<QSet<QString>> readPendingTokens(const QUrl &plistUrl);
    // True as soon as none of `tokens` is pending in the file, false once `timeout` has passed.
    virtual QCoro::Task<bool> waitForChangesCleared(
        QSet<QString> tokens, QUrl plistUrl, Timing::Ms timeout = Timing::scaled(Timing::kChangesClearedTimeout));
    // Takes a backup exactly as a write does, pruning included, and gives its path; none when it
    // failed (logged). Never throws.
    virtual std::optional<QString> backupBookmarksFile(const QUrl &plistUrl);

    inline static const QString kErrorDomain = QStringLiteral("iCloudSyncTrigger");
    enum ErrorCode { FileKeptChanging = -1 };
    static constexpr int kUpdateAttempts = 5;

protected:
    iCloudSyncTrigger() = default;

    // Writes the next `piece` of the new contents at the end of the temporary file `fd`, which is
    // empty before the first. Returns 0 or an errno value. Tests override it to make a write fail
    // part-way, go wrong unnoticed or race another writer.
    virtual int writeContents(int fd, QByteArrayView piece);
    // Copies the next `length` bytes of the new contents from the file being replaced, open as
    // `from`, from `at` on, to the end of `fd`. Returns 0, an errno value, or ENODATA when `from`
    // ends first. Tests override it as writeContents().
    virtual int copyContents(int fd, int from, qint64 at, qint64 length);

private:
    // Decides on the current bytes (none when the file is missing) whether there is anything to
    // write, and may let them go once read; the encoder then hands the new bytes to the sink, after
    // the current ones are let go.
    using Planner = std::function<bool(QByteArray *current)>;
    using Encoder = std::function<void(const PlistCodec::Sink &sink)>;
    // The same on the locked file itself (none when it is missing), for a plan that reads only what
    // it needs of it, and an encoder that may keep runs of its bytes as they are.
    using FilePlanner = std::function<bool(const LockedFile *file)>;
    using FileEncoder = std::function<void(const PlistCodec::EditSink &out)>;
    // One locked read, plan and replacement of the file; with `mustExist` a missing or unreadable
    // file is a read error of the property-list domain; `written`, when given, gets the file written.
    bool replaceFile(const QString &path, const Planner &plan, const Encoder &encode, bool mustExist,
        std::shared_ptr<const WrittenFile> *written = nullptr);
    bool replaceLockedFile(const QString &path, const FilePlanner &plan, const FileEncoder &encode, bool mustExist,
        std::shared_ptr<const WrittenFile> *written = nullptr);
    // Writes what `encode` gives into the empty temporary file `fd` for `path`, the runs it keeps
    // copied from `source`, calling `backUp` before the first piece, and reads it back; gives its
    // size. Throws DomainError.
    qint64 writeReplacement(int fd, const QString &path, const LockedFile *source, const std::function<void()> &backUp,
        const FileEncoder &encode);
    // Copies `original`, or the locked `file`, into a new backup file and prunes the folder; gives
    // the backup's path; logs and throws on failure.
    QString backup(const QByteArray &original);
    void backup(const LockedFile &file);
    QString backup(const std::function<void(AtomicFile &copy)> &fill, AtomicFile::Durability durability);
    // A new backup in `folder` and the prune that follows it; gives the backup's path. Throws DomainError.
    QString backupInto(
        const QString &folder, const std::function<void(AtomicFile &copy)> &fill, AtomicFile::Durability durability);
    void pruneBackups(const QString &folder, int keep);
    // The newest backup when it holds exactly what the locked `file` holds: a file that did not
    // change since is not copied again.
    std::optional<QString> backupHolding(const LockedFile &file);
    // Whether a root entry's edit was opened on the bytes the locked `file` holds, the full reader
    // taking them: this version of it, or a file whose backup holds the same bytes. The agent of each
    // hand-off batch leaves the file as it was before the batch, so a batch reads it whole only when
    // another program changed it.
    bool isKnownReadable(const LockedFile &file);
    void noteReadable(const LockedFile &file);

    // A version of the bookmark file a root entry's edit was opened on, and the backup that holds
    // its bytes (empty until one is made).
    struct Readable
    {
        std::optional<LockedFile::Version> version;
        QString backup;
    };

    std::mutex m_lastBackupLock; // guards these three
    QString m_lastBackup; // the path of the backup written last
    Readable m_readable;
    // Why (the errno) the backups folder took no backup while a private folder stands in for it:
    // said once for as long as it lasts.
    std::optional<int> m_standInReason;

    static constexpr int kBackupKeep = 30;
};
