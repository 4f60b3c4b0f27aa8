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

namespace {

bool isArrayOfDictionaries(const PlistValue &value)
{
    const PlistArray *array = value.array();
    return array && std::all_of(array->begin(), array->end(), [](const PlistValue &item) { return item.isDict(); });
}

QString tokenOf(const PlistValue &record)
{
    const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef();
    return token ? *token : QString();
}

// The bookmark file a queued record was made for, beside the record's own keys.
const QString kFileKey = QStringLiteral("OutboxFile");

const QString *fileOf(const PlistValue &record)
{
    return record[kFileKey].stringRef();
}

PlistValue ownedBy(PlistValue record, const QString &file)
{
    record.dict()->insert(kFileKey, file);
    return record;
}

// What the drain can hand over: a dictionary with a text token.
bool isUsableRecord(const PlistValue &record)
{
    return record.isDict() && !tokenOf(record).isEmpty();
}

const QString kBatchesKey = QStringLiteral("Batches");
const QString kTokensKey = QStringLiteral("Tokens");
const QString kWrittenKey = QStringLiteral("Written");
const QString kPathKey = QStringLiteral("Path");
const QString kReplacesKey = QStringLiteral("Replaces");
const QString kRecordsKey = QStringLiteral("Records");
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
    static SyncOutbox instance(fileURL());
    return instance;
}

std::optional<QString> SyncOutbox::fileURL()
{
    static const std::optional<QString> url = AppPaths::appSupportFile(QStringLiteral("sync_outbox.plist"));
    return url;
}

SyncOutbox::SyncOutbox(std::optional<QString> fileURL)
    : m_fileURL(std::move(fileURL))
{
    load();
    loadInflight();
    resolveHeld();
}

std::optional<QString> SyncOutbox::siblingFileURL(const QString &name) const
{
    if (!m_fileURL)
        return std::nullopt;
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

void SyncOutbox::loadInflight()
{
    const std::optional<QString> url = inflightFileURL();
    if (!url || !QFile::exists(*url))
        return;
    const auto batchOf = [](const PlistValue &batch) {
        // A bare list is a batch known to be in the file.
        const PlistArray *tokens = batch.isDict() ? batch.array(kTokensKey) : batch.array();
        InflightBatch read;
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
        if (!batches) {
            // Written before batches kept their file.
            if (const InflightBatch batch = batchOf(root); batch != InflightBatch())
                m_inflight[QString()] = batch;
            return;
        }
        for (const PlistValue &batch : *batches) {
            if (const std::optional<QString> file = batch.string(kPathKey))
                m_inflight[*file] = batchOf(batch);
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 在途批次记录无法载入 (%1)，按无在途批次处理").arg(error.message()));
    }
}

void SyncOutbox::load()
{
    if (!m_fileURL || !QFile::exists(*m_fileURL))
        return;
    PlistValue root;
    try {
        root = PlistCodec::readFile(*m_fileURL);
    } catch (const DomainError &error) {
        setAside(error.message());
        return;
    }
    if (!isArrayOfDictionaries(root)) {
        setAside(QStringLiteral("not an array of dictionaries"));
        return;
    }
    items = std::move(root);
    m_holdsUnowned
        = std::any_of(records().begin(), records().end(), [](const PlistValue &record) { return !fileOf(record); });
    VLOG(QStringLiteral("SyncOutbox: 载入 %1 条待注入变更").arg(records().size()));
}

// A queue file that cannot be used is kept for inspection rather than overwritten by the next
// change. Every such file is kept: the first as ".corrupt", later ones as ".corrupt.2", ".corrupt.3" ...
void SyncOutbox::setAside(const QString &reason)
{
    try {
        const QString corrupt = AtomicFile::setAside(*m_fileURL);
        VLOG(QStringLiteral("SyncOutbox: 队列文件无法载入 (%1)，已移至 %2，以空队列开始").arg(reason, corrupt));
    } catch (const DomainError &) {
        VLOG(QStringLiteral("SyncOutbox: 队列文件无法载入 (%1)，以空队列开始").arg(reason));
    }
}

void SyncOutbox::persist()
{
    if (m_fileURL)
        writeFile(*m_fileURL, items);
}

void SyncOutbox::persistInflight()
{
    const std::optional<QString> url = inflightFileURL();
    if (!url)
        return;
    PlistArray batches;
    for (const auto &[file, batch] : m_inflight) {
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
    writeFile(*url, PlistValue(std::move(inflight)));
}

void SyncOutbox::holdForWrite(const std::vector<SafariSyncChange> &changes, const QString &path)
{
    std::lock_guard lock(queue);
    m_held.clear();
    m_heldFile = path;
    for (const SafariSyncChange &change : changes)
        m_held.push_back(change.toDictionary());
    const std::optional<QString> url = heldFileURL();
    if (!url)
        return;
    if (m_held.empty()) {
        QFile::remove(*url);
        return;
    }
    PlistDict held;
    held.insert(kPathKey, path);
    if (const std::optional<LockedFile::Version> replaced = LockedFile::versionAt(path))
        held.insert(kReplacesKey, versionValue(*replaced));
    held.insert(kRecordsKey, m_held);
    writeFile(*url, PlistValue(std::move(held)));
}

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
    if (m_held.empty())
        return;
    if (written) {
        appendNew(m_held, m_heldFile);
        persist();
    }
    m_held.clear();
    if (const std::optional<QString> url = heldFileURL())
        QFile::remove(*url);
}

void SyncOutbox::resolveHeld()
{
    const std::optional<QString> url = heldFileURL();
    if (!url || !QFile::exists(*url))
        return;
    try {
        const PlistValue held = PlistCodec::readFile(*url);
        const PlistArray *records = held.array(kRecordsKey);
        const std::optional<QString> path = held.string(kPathKey);
        if (records && path) {
            PlistArray usable;
            std::copy_if(records->begin(), records->end(), std::back_inserter(usable), isUsableRecord);
            if (usable.size() != records->size())
                VLOG(QStringLiteral("SyncOutbox: 丢弃 %1 条无法注入的保留变更（不是带 Token 的字典）")
                         .arg(records->size() - usable.size()));
            const std::optional<LockedFile::Version> replaced = versionFrom(held[kReplacesKey]);
            if (replaced && LockedFile::versionAt(*path) == replaced) {
                VLOG(QStringLiteral("SyncOutbox: 上次书签写盘未落盘，丢弃为其保留的 %1 条变更").arg(usable.size()));
            } else {
                appendNew(usable, *path);
                persist();
                VLOG(QStringLiteral("SyncOutbox: 上次书签写盘已落盘，补入为其保留的 %1 条变更").arg(usable.size()));
            }
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 写盘前保留的变更无法载入 (%1)，已忽略").arg(error.message()));
    }
    QFile::remove(*url);
}

// A record already queued is not queued twice: a start may find held records that had joined.
void SyncOutbox::appendNew(const PlistArray &incoming, const QString &file)
{
    QSet<QString> queued;
    for (const PlistValue &record : records())
        queued.insert(tokenOf(record));
    for (const PlistValue &record : incoming) {
        const QString token = tokenOf(record);
        if (token.isEmpty() || !queued.contains(token))
            records().push_back(ownedBy(record, file));
    }
}

void SyncOutbox::writeFile(const QString &path, const PlistValue &value)
{
    try {
        AppPaths::ensurePrivateDir(QFileInfo(path).absolutePath());
        AtomicFile::save(path, PlistCodec::writeBinary(value));
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 持久化失败: ") + error.message());
    }
}

void SyncOutbox::enqueue(const std::vector<SafariSyncChange> &changes, const QString &file)
{
    if (changes.empty())
        return;
    std::lock_guard lock(queue);
    for (const SafariSyncChange &change : changes)
        records().push_back(ownedBy(change.toDictionary(), file));
    persist();
}

PlistArray SyncOutbox::peek(int max, const QString &file) const
{
    std::lock_guard lock(queue);
    PlistArray batch;
    for (auto record = records().begin(); record != records().end() && qsizetype(batch.size()) < max; ++record) {
        const QString *owner = fileOf(*record);
        if (!owner || *owner != file)
            continue;
        PlistValue taken = *record;
        taken.dict()->remove(kFileKey);
        batch.push_back(std::move(taken));
    }
    return batch;
}

void SyncOutbox::removeTokens(const QSet<QString> &tokens)
{
    if (tokens.isEmpty())
        return;
    std::lock_guard lock(queue);
    const std::size_t before = records().size();
    std::erase_if(records(), [&tokens](const PlistValue &record) { return tokens.contains(tokenOf(record)); });
    if (records().size() != before)
        persist();
}

void SyncOutbox::clear()
{
    std::lock_guard lock(queue);
    records().clear();
    m_holdsUnowned = false;
    persist();
    if (!m_inflight.empty()) {
        m_inflight.clear();
        persistInflight();
    }
}

void SyncOutbox::claimUnowned(const QString &file)
{
    std::lock_guard lock(queue);
    if (m_holdsUnowned) {
        int claimed = 0;
        for (PlistValue &record : records()) {
            if (!fileOf(record)) {
                record = ownedBy(std::move(record), file);
                ++claimed;
            }
        }
        m_holdsUnowned = false;
        persist();
        VLOG(QStringLiteral("SyncOutbox: %1 条未记书签文件的变更归入 %2").arg(claimed).arg(file));
    }
    if (const auto unowned = m_inflight.find(QString()); unowned != m_inflight.end()) {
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
    return batch == m_inflight.end() || batch->second.written;
}

void SyncOutbox::setInflightTokens(const QString &file, const QSet<QString> &tokens, bool written)
{
    std::lock_guard lock(queue);
    const InflightBatch batch { tokens, written };
    const auto current = m_inflight.find(file);
    if (batch == (current == m_inflight.end() ? InflightBatch() : current->second))
        return;
    if (batch == InflightBatch())
        m_inflight.erase(file);
    else
        m_inflight[file] = batch;
    persistInflight();
}

bool SyncOutbox::isEmpty() const
{
    std::lock_guard lock(queue);
    return records().empty();
}

int SyncOutbox::count() const
{
    std::lock_guard lock(queue);
    return int(records().size());
}

QStringList SyncOutbox::allTokens() const
{
    std::lock_guard lock(queue);
    QStringList tokens;
    for (const PlistValue &record : records()) {
        if (const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef())
            tokens.append(*token);
    }
    return tokens;
}
