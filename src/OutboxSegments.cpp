/*
 * Keeps a queue of change records as a list of numbered segments, each a plist file when there is
 * a folder and held in memory otherwise. load() rebuilds the list from disk, push() adds at the
 * end, peek() copies a batch from the front and remove() drops records by token. A token hash and
 * an owner index per record stay in memory, so that holds(), peek(), remove() and claim() decode
 * only the segments that may match. A segment whose write failed keeps its records, and the next
 * change tries to write it again first. Records, hashes, files and m_count have to change
 * together.
 */
#include "OutboxSegments.h"

#include "BookmarkNodeKeys.h"
#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

size_t hashOf(const QString &token)
{
    // The fixed seed keeps hashes comparable between two queues, which adopt() needs when it moves
    // them over. A miss proves that a token is absent; a hit still has to be confirmed on the
    // token itself.
    return qHash(token, size_t(0));
}

const QString kPlace = QStringLiteral("SyncOutbox: 队列");

bool isArrayOfDictionaries(const PlistValue &value)
{
    // An empty array passes. Later code dereferences dict() on stored records without a check and
    // relies on this test.
    const PlistArray *array = value.array();
    return array && std::all_of(array->begin(), array->end(), [](const PlistValue &item) { return item.isDict(); });
}

} // namespace

// Stored inside the record, so the owner survives a restart; a record without this key is unowned.
const QString OutboxSegments::kFileKey = QStringLiteral("OutboxFile");

QString OutboxSegments::tokenOf(const PlistValue &record)
{
    const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef();
    return token ? *token : QString();
}

OutboxSegments::OutboxSegments(std::optional<QString> folder)
    : m_folder(std::move(folder))
{
}

QString OutboxSegments::pathOf(const Segment &segment) const
{
    // Needs a folder. The zero padding makes name order equal number order: 9 and 10 become
    // 0000000009 and 0000000010, while "10" would sort before "9".
    return *m_folder + QStringLiteral("/%1.plist").arg(segment.number, 10, 10, QLatin1Char('0'));
}

int OutboxSegments::fileIndex(const QString &file)
{
    // -1 stands for "no owner", so an empty name does not enter m_files. Names are only added
    // there, which keeps the indexes held by the segments valid.
    if (file.isEmpty())
        return -1;
    qsizetype index = m_files.indexOf(file);
    if (index < 0) {
        m_files << file;
        index = m_files.size() - 1;
    }
    return int(index);
}

void OutboxSegments::index(Segment &segment)
{
    // Both lists run parallel to the records, with an entry even for a record that has no token or
    // owner. hashes.size() can therefore serve as the record count while the records are not
    // decoded.
    segment.hashes.clear();
    segment.files.clear();
    for (const PlistValue &record : *segment.records) {
        segment.hashes.push_back(hashOf(tokenOf(record)));
        const QString *file = record[kFileKey].stringRef();
        segment.files.push_back(fileIndex(file ? *file : QString()));
    }
}

void OutboxSegments::load()
{
    if (!m_folder || !QDir(*m_folder).exists())
        return;
    // Whatever stands under a segment's name is read as one, and set aside when it is no segment.
    const QStringList names = QDir(*m_folder).entryList({ QStringLiteral("*.plist") },
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        bool number = false;
        Segment segment;
        // Cuts off ".plist", six characters: "0000000042.plist" gives 42.
        segment.number = name.chopped(6).toULongLong(&number);
        if (!number)
            continue;
        // Raised before the file is read, so the number of an unreadable segment is not given out
        // again. After files 3 and 7 the next number is at least 8.
        m_next = std::max(m_next, segment.number + 1);
        if (!read(segment))
            continue;
        segment.saved = true;
        // Decoding was needed only to build the index; recordsOf() reads the file again on demand.
        segment.records.reset();
        m_count += qsizetype(segment.hashes.size());
        m_segments.push_back(std::move(segment));
    }
}

bool OutboxSegments::read(Segment &segment)
{
    const QString path = pathOf(segment);
    QString reason;
    try {
        PlistValue root = PlistCodec::readFile(path);
        if (isArrayOfDictionaries(root)) {
            segment.records = std::move(*root.array());
            index(segment);
            return true;
        }
        reason = QStringLiteral("not an array of dictionaries");
    } catch (const DomainError &error) {
        reason = error.message();
    }
    // Setting the file aside can fail too, and then only the log line differs; either way the
    // caller goes on without this segment.
    try {
        VLOG(QStringLiteral("SyncOutbox: 队列分段无法载入 (%1)，已移至 %2，跳过其中的变更")
                 .arg(reason, AtomicFile::setAside(path)));
    } catch (const DomainError &) {
        VLOG(QStringLiteral("SyncOutbox: 队列分段无法载入 (%1)，跳过其中的变更").arg(reason));
    }
    return false;
}

// Gives the decoded records, reading them from disk if they were forgotten. The reference holds
// until the records are reset or m_segments changes. An unsaved segment still has its records, so
// the read concerns only segments that have a file.
PlistArray &OutboxSegments::recordsOf(Segment &segment)
{
    if (!segment.records && !read(segment)) {
        // Set aside: the segment counts as empty and goes at the end of the change.
        m_count -= qsizetype(segment.hashes.size());
        segment.records = PlistArray();
        segment.hashes.clear();
        segment.files.clear();
    }
    return *segment.records;
}

bool OutboxSegments::makeRoomFor(const Segment &segment) const
{
    // The folder comes first, because the segment's path lies inside it. On false adopt() falls
    // back from renaming to save(), which itself goes on to the write whatever the result.
    AtomicFile::setAsideUnless(*m_folder, S_IFDIR, kPlace);
    if (!AppPaths::ensurePrivateDir(*m_folder))
        return false;
    AtomicFile::setAsideUnless(pathOf(segment), S_IFREG, kPlace);
    return true;
}

void OutboxSegments::save(Segment &segment)
{
    // Cleared first and set again only after the write, so every other way out leaves the segment
    // marked for saveUnsaved(). Without a folder it stays unsaved and memory holds the only copy.
    segment.saved = false;
    if (!m_folder)
        return;
    try {
        makeRoomFor(segment);
        PlistValue value(std::move(*segment.records));
        const QByteArray bytes = PlistCodec::writeBinary(value);
        // Moved into the value for encoding and back without a copy. This happens before the
        // write, so a failing write still leaves the records in memory.
        segment.records = std::move(*value.array());
        AtomicFile::save(pathOf(segment), bytes);
        segment.saved = true;
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 持久化失败: ") + error.message());
    }
}

void OutboxSegments::saveUnsaved()
{
    for (Segment &segment : m_segments) {
        if (!segment.saved)
            save(segment);
    }
}

bool OutboxSegments::isSaved() const
{
    // True for an empty queue; without a folder it is false as soon as there is a segment.
    return std::all_of(m_segments.begin(), m_segments.end(), [](const Segment &segment) { return segment.saved; });
}

void OutboxSegments::dropEmpty()
{
    // Judges by the hashes, as the records may not be decoded. A file that cannot be removed is
    // logged, and the segment leaves the list all the same.
    std::erase_if(m_segments, [this](const Segment &segment) {
        if (!segment.hashes.empty())
            return false;
        if (m_folder && QFile::exists(pathOf(segment)) && !QFile::remove(pathOf(segment)))
            VLOG(QStringLiteral("SyncOutbox: 持久化失败: ") + pathOf(segment));
        return true;
    });
}

void OutboxSegments::forgetDecoded(quint64 kept)
{
    for (Segment &segment : m_segments) {
        // Unsaved records are the only copy and must stay. `kept` spares the segment just used, so
        // that a following peek() or remove() need not read it again.
        if (segment.saved && segment.number != kept)
            segment.records.reset();
    }
}

void OutboxSegments::push(PlistArray records)
{
    saveUnsaved();
    auto next = records.begin();
    while (next != records.end()) {
        // The last segment is filled up first: many small changes make few files.
        if (m_segments.empty() || m_segments.back().hashes.size() >= std::size_t(kRecords)) {
            Segment segment;
            segment.number = m_next++;
            segment.records = PlistArray();
            m_segments.push_back(std::move(segment));
        }
        Segment &last = m_segments.back();
        PlistArray &kept = recordsOf(last);
        // With room for 3 and 5 records to add, the first pass moves 3 and the next opens a new
        // segment for the other 2.
        const auto room = std::min<qsizetype>(std::distance(next, records.end()), kRecords - qsizetype(kept.size()));
        const qsizetype before = qsizetype(kept.size());
        std::move(next, next + room, std::back_inserter(kept));
        next += room;
        index(last);
        // `before` was taken after recordsOf(), which may itself have lowered m_count for a lost
        // segment.
        m_count += qsizetype(kept.size()) - before;
        save(last);
    }
    forgetDecoded(0);
}

void OutboxSegments::append(const PlistArray &records, const QString &file)
{
    PlistArray owned;
    owned.reserve(records.size());
    for (PlistValue record : records) {
        if (!file.isEmpty())
            record.dict()->insert(kFileKey, file);
        owned.push_back(std::move(record));
    }
    push(std::move(owned));
}

std::vector<size_t> OutboxSegments::queuedHashes() const
{
    std::vector<size_t> queued;
    queued.reserve(std::size_t(m_count));
    for (const Segment &segment : m_segments)
        queued.insert(queued.end(), segment.hashes.begin(), segment.hashes.end());
    // appendNew() searches this list with std::binary_search, which needs it sorted.
    std::sort(queued.begin(), queued.end());
    return queued;
}

void OutboxSegments::appendNew(const PlistArray &records)
{
    appendNew(records, queuedHashes());
}

// `queued` must be sorted and cover the queue as it stands, because a token missing from it is
// taken as new without a further look.
void OutboxSegments::appendNew(const PlistArray &records, const std::vector<size_t> &queued)
{
    PlistArray fresh;
    for (const PlistValue &record : records) {
        const QString token = tokenOf(record);
        // The cheap tests come first: holds(), which may read a file, runs only on a hash hit and
        // settles collisions. A record without a token cannot be compared and is added.
        if (token.isEmpty() || !std::binary_search(queued.begin(), queued.end(), hashOf(token)) || !holds(token))
            fresh.push_back(record);
    }
    push(std::move(fresh));
}

void OutboxSegments::adopt(OutboxSegments &other)
{
    saveUnsaved();
    bool moved = false;
    for (Segment &segment : other.m_segments) {
        Segment adopted;
        // Fresh numbers place the adopted segments behind the ones already here, in their old
        // order.
        adopted.number = m_next++;
        // A rename moves the file without decoding it, but only a saved segment has a file that
        // matches its records.
        const bool renamed = segment.saved && m_folder && other.m_folder && makeRoomFor(adopted)
            && std::rename(
                   QFile::encodeName(other.pathOf(segment)).constData(), QFile::encodeName(pathOf(adopted)).constData())
                == 0;
        if (!renamed) {
            // Written here as any change is; kept in memory when that fails.
            adopted.records = std::move(other.recordsOf(segment));
            index(adopted);
            save(adopted);
        } else {
            moved = true;
            adopted.hashes = std::move(segment.hashes);
            // An index is valid only for its own queue's m_files, so it is translated by name:
            // index 0 there may be 2 here.
            for (const int file : segment.files)
                adopted.files.push_back(file < 0 ? -1 : fileIndex(other.m_files.at(file)));
            adopted.saved = true;
        }
        m_count += qsizetype(adopted.hashes.size());
        if (!adopted.hashes.empty())
            m_segments.push_back(std::move(adopted));
    }
    // Files that were renamed no longer exist under the old path; this removes the ones whose
    // records were written anew.
    other.clear();
    // A successful rename implies a folder, which syncMoves() dereferences.
    if (moved)
        syncMoves();
    forgetDecoded(0);
}

// The moves are on disk before the caller goes on: a crash after it never finds them undone.
void OutboxSegments::syncMoves()
{
    try {
        AtomicFile::syncMovedInto(*m_folder);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 持久化失败: ") + error.message());
    }
}

void OutboxSegments::takeEach(const std::function<void(PlistArray)> &take)
{
    for (Segment &segment : m_segments) {
        // Segments are handed over one at a time, and their files are deleted only after the last,
        // so an interruption leaves them on disk. `take` must not change this queue during the
        // loop.
        take(std::move(recordsOf(segment)));
        segment.records.reset();
    }
    clear();
}

PlistArray OutboxSegments::peek(int max, const QString &file)
{
    PlistArray batch;
    // An empty or unknown file gives -1 and thus an empty batch, so unowned records are not handed
    // out here.
    const int wanted = int(m_files.indexOf(file));
    quint64 looked = 0;
    for (Segment &segment : m_segments) {
        if (qsizetype(batch.size()) >= max || wanted < 0)
            break;
        if (std::find(segment.files.begin(), segment.files.end(), wanted) == segment.files.end())
            continue;
        looked = segment.number;
        const PlistArray &records = recordsOf(segment);
        // The bound is read after recordsOf(), which empties the files list when the segment could
        // not be read.
        for (std::size_t i = 0; i < segment.files.size() && qsizetype(batch.size()) < max; ++i) {
            if (segment.files[i] != wanted)
                continue;
            PlistValue taken = records[i];
            // The owner key is removed from the copy only; the queued record keeps it until
            // remove().
            taken.dict()->remove(kFileKey);
            batch.push_back(std::move(taken));
        }
    }
    forgetDecoded(looked);
    return batch;
}

void OutboxSegments::remove(const QSet<QString> &tokens)
{
    QSet<size_t> hashes;
    for (const QString &token : tokens)
        hashes.insert(hashOf(token));
    saveUnsaved();
    quint64 looked = 0;
    for (Segment &segment : m_segments) {
        if (std::none_of(segment.hashes.begin(), segment.hashes.end(), [&](size_t hash) { return hashes.contains(hash); }))
            continue;
        looked = segment.number;
        PlistArray &records = recordsOf(segment);
        const std::size_t before = records.size();
        std::erase_if(records, [&tokens](const PlistValue &record) { return tokens.contains(tokenOf(record)); });
        // The hash matched but no token did, so the file need not be rewritten.
        if (records.size() == before)
            continue;
        index(segment);
        m_count -= qsizetype(before - records.size());
        // An emptied segment is not written; dropEmpty() deletes its file below.
        if (!records.empty())
            save(segment);
    }
    dropEmpty();
    forgetDecoded(looked);
}

int OutboxSegments::claim(const QString &file)
{
    saveUnsaved();
    const int owner = fileIndex(file);
    int claimed = 0;
    for (Segment &segment : m_segments) {
        if (std::find(segment.files.begin(), segment.files.end(), -1) == segment.files.end())
            continue;
        PlistArray &records = recordsOf(segment);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (segment.files[i] >= 0)
                continue;
            records[i].dict()->insert(kFileKey, file);
            // Updated in place, which spares a full index(): tokens and their hashes do not change
            // here.
            segment.files[i] = owner;
            ++claimed;
        }
        save(segment);
        forgetDecoded(0);
    }
    return claimed;
}

void OutboxSegments::clear()
{
    for (Segment &segment : m_segments)
        segment.hashes.clear();
    dropEmpty();
    m_count = 0;
}

qsizetype OutboxSegments::count() const
{
    return m_count;
}

bool OutboxSegments::holdsUnowned() const
{
    return std::any_of(m_segments.begin(), m_segments.end(), [](const Segment &segment) {
        return std::find(segment.files.begin(), segment.files.end(), -1) != segment.files.end();
    });
}

bool OutboxSegments::holds(const QString &token)
{
    const size_t hash = hashOf(token);
    for (Segment &segment : m_segments) {
        if (std::find(segment.hashes.begin(), segment.hashes.end(), hash) == segment.hashes.end())
            continue;
        const PlistArray &records = recordsOf(segment);
        if (std::any_of(records.begin(), records.end(), [&token](const PlistValue &record) { return tokenOf(record) == token; }))
            return true;
    }
    return false;
}

QStringList OutboxSegments::tokens()
{
    QStringList tokens;
    for (Segment &segment : m_segments) {
        for (const PlistValue &record : recordsOf(segment)) {
            if (const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef())
                tokens << *token;
        }
        // Inside the loop, so that saved segments are decoded one at a time instead of the whole
        // queue at once.
        forgetDecoded(0);
    }
    return tokens;
}
