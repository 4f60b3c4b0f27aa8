/*
 * Remembers which backup files were written, in a property list of path, device and inode, so that
 * old ones can be deleted without touching a file that has since taken their place. Each new
 * backup triggers one pass under a lock: load the list, forget entries whose file is gone or
 * replaced, append the new one, delete the oldest beyond the wanted number and save. The list runs
 * from oldest to newest, and pruning relies on that order. Failures to read or save the list are
 * logged, not passed on.
 */
#include "WrittenBackups.h"

#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// These keys are the stored format: load() skips entries that lack any of them.
const QString kPathKey = QStringLiteral("Path");
const QString kDeviceKey = QStringLiteral("Device");
const QString kInodeKey = QStringLiteral("Inode");

std::mutex g_mutex; // one change of the record at a time

struct Entry
{
    QString path;
    qint64 device = 0;
    qint64 inode = 0;
};

std::optional<QString> recordPath()
{
    std::optional<QString> path = AppPaths::appSupportFile(QStringLiteral("safari_backups_written.plist"));
    if (path)
        AtomicFile::setAsideUnless(*path, S_IFREG, QStringLiteral("iCloudSyncTrigger: 备份记录"));
    return path;
}

// The record's entries; none when it is missing or cannot be read.
std::vector<Entry> load(const QString &path)
{
    std::vector<Entry> entries;
    if (!QFile::exists(path))
        return entries;
    try {
        const PlistValue record = PlistCodec::readFile(path);
        const PlistArray *list = record.array();
        // `list` is null when the record is not an array, which ends the loop at once. Entries
        // past kMaxEntries are not read.
        for (std::size_t i = 0; list && i < list->size() && i < std::size_t(WrittenBackups::kMaxEntries); ++i) {
            const PlistValue &entry = (*list)[i];
            const QString *file = entry[kPathKey].stringRef();
            const std::optional<qint64> device = entry.integer(kDeviceKey);
            const std::optional<qint64> inode = entry.integer(kInodeKey);
            if (file && device && inode)
                entries.push_back({ *file, *device, *inode });
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("iCloudSyncTrigger: 备份记录无法读取: ") + error.message());
    }
    // After a read error this holds whatever was gathered before it, possibly nothing.
    return entries;
}

void save(const QString &path, const std::vector<Entry> &entries)
{
    PlistArray list;
    for (const Entry &entry : entries) {
        PlistDict item;
        item.insert(kPathKey, entry.path);
        item.insert(kDeviceKey, PlistValue::fromInt(entry.device));
        item.insert(kInodeKey, PlistValue::fromInt(entry.inode));
        list.push_back(std::move(item));
    }
    try {
        AtomicFile::save(path, PlistCodec::writeBinary(PlistValue(std::move(list))));
    } catch (const DomainError &error) {
        // Files already deleted by then do no harm in the old record: inPlace() drops their
        // entries on the next pass.
        VLOG(QStringLiteral("iCloudSyncTrigger: 备份记录保存失败: ") + error.message());
    }
}

// Whether the file at the entry's path is the one written: a regular file of this user, never a
// link, with the same identity.
bool inPlace(const Entry &entry)
{
    struct stat info
    {
    };
    // lstat() examines a link itself instead of its target. Comparing device and inode tells a
    // file that was replaced under the same path from the one recorded.
    return ::lstat(QFile::encodeName(entry.path).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_uid == ::geteuid() && qint64(info.st_dev) == entry.device && qint64(info.st_ino) == entry.inode;
}

} // namespace

void WrittenBackups::recordAndPrune(const QString &backup, int keep)
{
    std::lock_guard lock(g_mutex);
    const std::optional<QString> path = recordPath();
    struct stat written
    {
    };
    // The new backup must already be on disk, as its identity is read here; otherwise nothing is
    // recorded or deleted.
    if (!path || ::lstat(QFile::encodeName(backup).constData(), &written) != 0)
        return;
    std::vector<Entry> entries;
    for (Entry &entry : load(*path)) {
        // An entry that fails is forgotten and its file left alone, so it does not count towards
        // `keep`.
        if (inPlace(entry))
            entries.push_back(std::move(entry));
    }
    entries.push_back({ backup, qint64(written.st_dev), qint64(written.st_ino) });
    std::size_t first = 0;
    // With five entries and `keep` at 3, the first two are deleted and `first` ends at 2. A file
    // that is already gone counts as deleted.
    for (; entries.size() - first > std::size_t(keep); ++first) {
        if (::unlink(QFile::encodeName(entries[first].path).constData()) != 0 && errno != ENOENT)
            break; // kept, and recorded: the next backup tries again
    }
    entries.erase(entries.begin(), entries.begin() + qsizetype(first));
    // Past the bound the oldest are no longer recorded, and stay.
    if (entries.size() > std::size_t(kMaxEntries))
        entries.erase(entries.begin(), entries.end() - kMaxEntries);
    save(*path, entries);
}
