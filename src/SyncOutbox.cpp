/*
 * Keeps bookmark change records on disk from the time they are made until they are removed by
 * token, so that they outlast a restart. A merge first holds its records beside the queue with
 * startHold, holdMore and noteHeld; queueHeldAfter then runs the file write and moves them into
 * the queue or drops them. Readers take records with peek, while the in-flight map remembers which
 * tokens went to which bookmark file. The constructor rebuilds this state from disk and settles
 * what an interrupted run left held. One mutex guards it all; persistInflight, writeFile and
 * append rely on their callers to hold it.
 */
#include "SyncOutbox.h"

#include "BookmarkNodeKeys.h"
#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

#include <sys/stat.h>

namespace {

// An empty array passes, so a queue file without records loads as an empty queue and is not set
// aside.
bool isArrayOfDictionaries(const PlistValue &value)
{
    const PlistArray *array = value.array();
    return array && std::all_of(array->begin(), array->end(), [](const PlistValue &item) { return item.isDict(); });
}

// What the drain can hand over: a dictionary with a text token.
bool isUsableRecord(const PlistValue &record)
{
    return record.isDict() && !OutboxSegments::tokenOf(record).isEmpty();
}

// What the in-flight file is called where something else stands in its place.
const QString kInflightPlace = QStringLiteral("SyncOutbox: 在途批次记录");
const QString kBatchesKey = QStringLiteral("Batches");
const QString kTokensKey = QStringLiteral("Tokens");
const QString kWrittenKey = QStringLiteral("Written");
const QString kPathKey = QStringLiteral("Path");
const QString kReplacesKey = QStringLiteral("Replaces");
const QString kRecordsKey = QStringLiteral("Records");
// The order matters: versionValue and versionFrom pair these keys with the parts of a version by
// position, so a key added or moved here must be added or moved in both.
const QStringList kVersionKeys { QStringLiteral("Device"), QStringLiteral("Inode"), QStringLiteral("Size"),
    QStringLiteral("Modified"), QStringLiteral("Changed") };

PlistValue versionValue(const LockedFile::Version &version)
{
    const qint64 parts[] { qint64(version.device), qint64(version.inode), qint64(version.size), version.modifiedNs,
        version.changedNs };
    PlistDict dict;
    for (int i = 0; i < kVersionKeys.size(); ++i)
        dict.insert(kVersionKeys.at(i), PlistValue::fromInt(parts[i]));
    return dict;
}

// One missing or non-integer part voids the whole version. resolveHeld then has nothing to compare
// the file with and treats the write as done.
std::optional<LockedFile::Version> versionFrom(const PlistValue &value)
{
    std::vector<qint64> parts;
    for (const QString &key : kVersionKeys) {
        const std::optional<qint64> part = value.integer(key);
        if (!part)
            return std::nullopt;
        parts.push_back(*part);
    }
    return LockedFile::Version { dev_t(parts[0]), ino_t(parts[1]), off_t(parts[2]), parts[3], parts[4] };
}

} // namespace

SyncOutbox &SyncOutbox::shared()
{
    // Built on the first call, and C++ lets other threads wait until that is finished. The
    // constructor can therefore read the files without taking the lock.
    static SyncOutbox instance(fileURL());
    return instance;
}

std::optional<QString> SyncOutbox::fileURL()
{
    static const std::optional<QString> url = AppPaths::appSupportFile(QStringLiteral("sync_outbox.plist"));
    return url;
}

// siblingFileURL reads m_fileURL while m_records and m_held are being built, so m_fileURL must
// stay declared before them in the class.
SyncOutbox::SyncOutbox(std::optional<QString> fileURL)
    : m_fileURL(std::move(fileURL))
    , m_records(siblingFileURL(QStringLiteral("sync_outbox")))
    , m_held(siblingFileURL(QStringLiteral("sync_outbox_held")))
{
    // The queue is loaded before held records are settled, because those are compared with what is
    // already queued before they join.
    load();
    loadInflight();
    resolveHeld();
}

std::optional<QString> SyncOutbox::siblingFileURL(const QString &name) const
{
    if (!m_fileURL)
        return std::nullopt;
    // With the queue at "/d/sync_outbox.plist", the name "sync_outbox_held" gives
    // "/d/sync_outbox_held".
    return QFileInfo(*m_fileURL).absolutePath() + QLatin1Char('/') + name;
}

std::optional<QString> SyncOutbox::inflightFileURL() const
{
    return siblingFileURL(QStringLiteral("sync_outbox_inflight.plist"));
}

std::optional<QString> SyncOutbox::heldFileURL() const
{
    return siblingFileURL(QStringLiteral("sync_outbox_held.plist"));
}

// Fills the in-flight map from its file. A file that cannot be read costs only this memory: the
// map stays as it is and the queue is not touched.
void SyncOutbox::loadInflight()
{
    const std::optional<QString> url = inflightFileURL();
    if (!url)
        return;
    AtomicFile::setAsideUnless(*url, S_IFREG, kInflightPlace);
    if (!QFile::exists(*url))
        return;
    const auto batchOf = [](const PlistValue &batch) {
        // A bare list is a batch known to be in the file.
        const PlistArray *tokens = batch.isDict() ? batch.array(kTokensKey) : batch.array();
        InflightBatch read;
        // A dictionary without the flag counts as written, as a bare list does, so only an
        // explicit false makes a later pass check the bookmark file.
        read.written = !batch.isDict() || batch.boolean(kWrittenKey).value_or(true);
        for (const PlistValue &token : tokens ? *tokens : PlistArray()) {
            if (const QString *text = token.stringRef())
                read.tokens.insert(*text);
        }
        return read;
    };
    try {
        const PlistValue root = PlistCodec::readFile(*url);
        const PlistArray *batches = root.array(kBatchesKey);
        // Here the root itself is the one batch, a bare list or a dictionary. It is stored under
        // "" until claimUnowned gives it a file, and a batch equal to the default is not stored at
        // all.
        if (!batches) {
            // Written before batches kept their file.
            if (const InflightBatch batch = batchOf(root); batch != InflightBatch())
                m_inflight[QString()] = batch;
            return;
        }
        for (const PlistValue &batch : *batches) {
            // A batch without a path is skipped, since nothing could look it up. If a path occurs
            // twice, the later batch replaces the earlier one.
            if (const std::optional<QString> file = batch.string(kPathKey))
                m_inflight[*file] = batchOf(batch);
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 在途批次记录无法载入 (%1)，按无在途批次处理").arg(error.message()));
    }
}

void SyncOutbox::load()
{
    // The segments come first: the records of the old queue file are added with appendNew, which
    // has to find the ones an earlier start already moved.
    m_records.load();
    if (loadWholeQueueFile() && m_fileURL)
        VLOG(QStringLiteral("SyncOutbox: 载入 %1 条待注入变更").arg(m_records.count()));
}

// The queue as an earlier version kept it, one list in one file: its records join the segments,
// once (a start that ended halfway finds them queued), and the file goes. False when the file was
// set aside.
bool SyncOutbox::loadWholeQueueFile()
{
    // Having no file to move is the normal case and counts as success; false is kept for a file
    // that was set aside.
    if (!m_fileURL || !QFile::exists(*m_fileURL))
        return true;
    PlistValue root;
    try {
        root = PlistCodec::readFile(*m_fileURL);
    } catch (const DomainError &error) {
        setAside(error.message());
        return false;
    }
    if (!isArrayOfDictionaries(root)) {
        setAside(QStringLiteral("not an array of dictionaries"));
        return false;
    }
    m_records.appendNew(*root.array());
    // The old file goes only once the segments are saved. After a failed write it stays, and the
    // next start reads it again.
    if (m_records.isSaved())
        QFile::remove(*m_fileURL);
    return true;
}

// A queue file that cannot be used is kept for inspection rather than overwritten by the next
// change. Every such file is kept: the first as ".corrupt", later ones as ".corrupt.2", ".corrupt.3" ...
void SyncOutbox::setAside(const QString &reason)
{
    // If the file cannot be moved away, the error ends here with a log line and loading goes on,
    // so a bad queue file does not stop the start.
    try {
        const QString corrupt = AtomicFile::setAside(*m_fileURL);
        VLOG(QStringLiteral("SyncOutbox: 队列文件无法载入 (%1)，已移至 %2，以空队列开始").arg(reason, corrupt));
    } catch (const DomainError &) {
        VLOG(QStringLiteral("SyncOutbox: 队列文件无法载入 (%1)，以空队列开始").arg(reason));
    }
}

// Writes the whole map anew on each call. The caller must already hold the lock: std::mutex cannot
// be locked twice by one thread, so locking here would hang.
void SyncOutbox::persistInflight()
{
    const std::optional<QString> url = inflightFileURL();
    if (!url)
        return;
    PlistArray batches;
    for (const auto &[file, batch] : m_inflight) {
        // A QSet has no fixed order; sorting makes equal batches give equal lists in the file.
        QStringList sorted(batch.tokens.begin(), batch.tokens.end());
        sorted.sort();
        PlistArray tokens;
        for (const QString &token : std::as_const(sorted))
            tokens.push_back(PlistValue(token));
        PlistDict entry;
        entry.insert(kPathKey, file);
        entry.insert(kTokensKey, std::move(tokens));
        entry.insert(kWrittenKey, batch.written);
        batches.push_back(std::move(entry));
    }
    PlistDict inflight;
    inflight.insert(kBatchesKey, std::move(batches));
    AtomicFile::setAsideUnless(*url, S_IFREG, kInflightPlace);
    writeFile(*url, PlistValue(std::move(inflight)));
}

void SyncOutbox::holdForWrite(const std::vector<SafariSyncChange> &changes, const QString &path)
{
    // Runs even when there are no changes, so records held for an earlier write cannot join the
    // queue with this one. Each step takes the lock itself, which is why this method does not.
    startHold();
    if (changes.empty())
        return;
    holdMore(changes, path);
    noteHeld(path);
}

void SyncOutbox::startHold()
{
    std::lock_guard lock(queue);
    // The note goes first and comes last: a start that finds none drops what was held.
    if (const std::optional<QString> url = heldFileURL())
        QFile::remove(*url);
    m_held.clear();
}

void SyncOutbox::holdMore(const std::vector<SafariSyncChange> &changes, const QString &path)
{
    std::lock_guard lock(queue);
    append(m_held, changes, path);
}

void SyncOutbox::noteHeld(const QString &path)
{
    std::lock_guard lock(queue);
    const std::optional<QString> url = heldFileURL();
    // Without held records no note is made, so the next start has nothing to settle.
    if (!url || m_held.count() == 0)
        return;
    PlistDict held;
    held.insert(kPathKey, path);
    // The version must be read before the write replaces the file, or resolveHeld would take a
    // finished write for one that never landed. When no version can be read the key is left out,
    // and a start that finds the note lets the records join.
    if (const std::optional<LockedFile::Version> replaced = LockedFile::versionAt(path))
        held.insert(kReplacesKey, versionValue(*replaced));
    writeFile(*url, PlistValue(std::move(held)));
}

// The lock is not held while `write` runs, so other threads can go on using the queue and `write`
// may call it too. An exception drops the held records and is passed on to the caller.
bool SyncOutbox::queueHeldAfter(const std::function<bool()> &write)
{
    bool written = false;
    try {
        written = write();
    } catch (...) {
        releaseHeld(false);
        throw;
    }
    releaseHeld(written);
    return written;
}

void SyncOutbox::releaseHeld(bool written)
{
    std::lock_guard lock(queue);
    if (m_held.count() == 0)
        return;
    // The queue takes the records before the note is removed. In the other order, a run that ended
    // in between would leave held records without a note, and the next start would drop records of
    // a write that landed.
    if (written)
        m_records.adopt(m_held);
    else
        m_held.clear();
    if (const std::optional<QString> url = heldFileURL())
        QFile::remove(*url);
}

// Settles held records by the note: no note means the write never started, an unchanged file means
// it never landed, and otherwise the records join the queue. A note that cannot be read or has no
// path gives nothing to the queue. Runs only from the constructor, so it takes no lock.
void SyncOutbox::resolveHeld()
{
    const std::optional<QString> url = heldFileURL();
    if (!url)
        return;
    m_held.load();
    if (!QFile::exists(*url)) {
        // Held for a write whose note was never made: the write did not start.
        m_held.clear();
        return;
    }
    try {
        const PlistValue held = PlistCodec::readFile(*url);
        const std::optional<QString> path = held.string(kPathKey);
        const std::optional<LockedFile::Version> replaced = versionFrom(held[kReplacesKey]);
        // A version before segments kept the records inside the note.
        const PlistArray *records = held.array(kRecordsKey);
        // If the note says size 900 and the file still has that size with the same device, inode
        // and times, the write did not land and the records go. If the file now has size 950, the
        // versions differ and the records join.
        if (path && replaced && LockedFile::versionAt(*path) == replaced) {
            const qsizetype count = records ? std::count_if(records->begin(), records->end(), isUsableRecord) : m_held.count();
            VLOG(QStringLiteral("SyncOutbox: 上次书签写盘未落盘，丢弃为其保留的 %1 条变更").arg(count));
        } else if (path && records) {
            joinHeld(*records, *path);
        } else if (path) {
            joinHeldSegments();
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 写盘前保留的变更无法载入 (%1)，已忽略").arg(error.message()));
    }
    // Reached on every outcome once a note was found, a failed read included, so one note is not
    // settled again at each start.
    m_held.clear();
    QFile::remove(*url);
}

void SyncOutbox::joinHeld(const PlistArray &records, const QString &path)
{
    PlistArray usable;
    std::copy_if(records.begin(), records.end(), std::back_inserter(usable), isUsableRecord);
    logDropped(records.size() - usable.size());
    // Records kept inside the note do not rely on a segment for their file, so each gets the path
    // here; peek selects by it. The dictionary is there because isUsableRecord checked for it.
    for (PlistValue &record : usable)
        record.dict()->insert(OutboxSegments::kFileKey, path);
    m_records.appendNew(usable);
    VLOG(QStringLiteral("SyncOutbox: 上次书签写盘已落盘，补入为其保留的 %1 条变更").arg(usable.size()));
}

void SyncOutbox::joinHeldSegments()
{
    qsizetype joined = 0;
    std::size_t dropped = 0;
    // Held records are looked for among those queued before they join, not among each other.
    const std::vector<size_t> queued = m_records.queuedHashes();
    // Works on one batch at a time, so the held records need not all be in memory together. A
    // batch of 5 with one record lacking a token adds 1 to `dropped` and 4 to `joined`.
    m_held.takeEach([&](PlistArray records) {
        const std::size_t all = records.size();
        std::erase_if(records, [](const PlistValue &record) { return !isUsableRecord(record); });
        dropped += all - records.size();
        joined += qsizetype(records.size());
        m_records.appendNew(records, queued);
    });
    logDropped(dropped);
    VLOG(QStringLiteral("SyncOutbox: 上次书签写盘已落盘，补入为其保留的 %1 条变更").arg(joined));
}

void SyncOutbox::logDropped(std::size_t dropped)
{
    if (dropped > 0)
        VLOG(QStringLiteral("SyncOutbox: 丢弃 %1 条无法注入的保留变更（不是带 Token 的字典）").arg(dropped));
}

// A failure is logged and not reported to the caller, so the state in memory stands even when the
// file could not be written.
void SyncOutbox::writeFile(const QString &path, const PlistValue &value)
{
    try {
        AppPaths::ensurePrivateDir(QFileInfo(path).absolutePath());
        AtomicFile::save(path, PlistCodec::writeBinary(value));
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 持久化失败: ") + error.message());
    }
}

void SyncOutbox::append(OutboxSegments &segments, const std::vector<SafariSyncChange> &changes, const QString &file)
{
    // A segment's worth at a time: a large change never has all its records as dictionaries at once.
    for (std::size_t first = 0; first < changes.size(); first += std::size_t(OutboxSegments::kRecords)) {
        PlistArray records;
        // The last piece may be shorter: if kRecords were 100, 250 changes would go out as 0 to
        // 99, 100 to 199 and 200 to 249.
        const std::size_t end = std::min(changes.size(), first + std::size_t(OutboxSegments::kRecords));
        for (std::size_t i = first; i < end; ++i)
            records.push_back(changes[i].toDictionary());
        segments.append(records, file);
    }
}

void SyncOutbox::enqueue(const std::vector<SafariSyncChange> &changes, const QString &file)
{
    if (changes.empty())
        return;
    std::lock_guard lock(queue);
    append(m_records, changes, file);
}

PlistArray SyncOutbox::peek(int max, const QString &file) const
{
    std::lock_guard lock(queue);
    return m_records.peek(max, file);
}

void SyncOutbox::removeTokens(const QSet<QString> &tokens)
{
    if (tokens.isEmpty())
        return;
    std::lock_guard lock(queue);
    m_records.remove(tokens);
}

// Forgets the queue and the batches in flight, but not records held for a write: these still join
// if that write succeeds.
void SyncOutbox::clear()
{
    std::lock_guard lock(queue);
    m_records.clear();
    // A whole-queue file that could not be moved into segments may still be here, and the next
    // start would bring its records back.
    if (m_fileURL)
        QFile::remove(*m_fileURL);
    if (!m_inflight.empty()) {
        m_inflight.clear();
        persistInflight();
    }
}

void SyncOutbox::saveUnsaved()
{
    std::lock_guard lock(queue);
    m_records.saveUnsaved();
}

void SyncOutbox::claimUnowned(const QString &file)
{
    std::lock_guard lock(queue);
    if (m_records.holdsUnowned()) {
        const int claimed = m_records.claim(file);
        VLOG(QStringLiteral("SyncOutbox: %1 条未记书签文件的变更归入 %2").arg(claimed).arg(file));
    }
    if (const auto unowned = m_inflight.find(QString()); unowned != m_inflight.end()) {
        // A batch already noted for this file is kept, and the one without a file is then dropped.
        // Adding to a std::map leaves `unowned` valid for the erase that follows.
        m_inflight.try_emplace(file, unowned->second);
        m_inflight.erase(unowned);
        persistInflight();
    }
}

QSet<QString> SyncOutbox::inflightTokens(const QString &file) const
{
    std::lock_guard lock(queue);
    const auto batch = m_inflight.find(file);
    return batch == m_inflight.end() ? QSet<QString>() : batch->second.tokens;
}

bool SyncOutbox::inflightWritten(const QString &file) const
{
    std::lock_guard lock(queue);
    const auto batch = m_inflight.find(file);
    // With no batch noted there is nothing left to confirm, so the answer is true, in line with
    // the default InflightBatch.
    return batch == m_inflight.end() || batch->second.written;
}

void SyncOutbox::setInflightTokens(const QString &file, const QSet<QString> &tokens, bool written)
{
    std::lock_guard lock(queue);
    const InflightBatch batch { tokens, written };
    const auto current = m_inflight.find(file);
    // A file without an entry counts as having the default batch, no tokens and written, so
    // clearing it again writes nothing. Going from unwritten to written with the same tokens is a
    // change and is saved.
    if (batch == (current == m_inflight.end() ? InflightBatch() : current->second))
        return;
    // The default batch is stored as no entry at all, which keeps finished files out of the map.
    // An empty token set marked unwritten differs from it and is kept.
    if (batch == InflightBatch())
        m_inflight.erase(file);
    else
        m_inflight[file] = batch;
    persistInflight();
}

bool SyncOutbox::isEmpty() const
{
    // Looks at the queue alone: records held for a write count only once they have joined it.
    std::lock_guard lock(queue);
    return m_records.count() == 0;
}

int SyncOutbox::count() const
{
    std::lock_guard lock(queue);
    return int(m_records.count());
}

QStringList SyncOutbox::allTokens() const
{
    std::lock_guard lock(queue);
    return m_records.tokens();
}
