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
    try {
        const PlistValue root = PlistCodec::readFile(*url);
        // A bare list is a batch known to be in the file.
        const PlistArray *tokens = root.isDict() ? root.array(kTokensKey) : root.array();
        m_inflightWritten = !root.isDict() || root.boolean(kWrittenKey).value_or(true);
        for (const PlistValue &token : tokens ? *tokens : PlistArray()) {
            if (const QString *text = token.stringRef())
                m_inflight.insert(*text);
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
    PlistArray tokens;
    QStringList sorted(m_inflight.begin(), m_inflight.end());
    sorted.sort();
    for (const QString &token : std::as_const(sorted))
        tokens.push_back(PlistValue(token));
    PlistDict inflight;
    inflight.insert(kTokensKey, std::move(tokens));
    inflight.insert(kWrittenKey, m_inflightWritten);
    writeFile(*url, PlistValue(std::move(inflight)));
}

void SyncOutbox::holdForWrite(const std::vector<SafariSyncChange> &changes, const QString &path)
{
    std::lock_guard lock(queue);
    m_held.clear();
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
        appendNew(m_held);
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
            const std::optional<LockedFile::Version> replaced = versionFrom(held[kReplacesKey]);
            if (replaced && LockedFile::versionAt(*path) == replaced) {
                VLOG(QStringLiteral("SyncOutbox: 上次书签写盘未落盘，丢弃为其保留的 %1 条变更").arg(records->size()));
            } else {
                appendNew(*records);
                persist();
                VLOG(QStringLiteral("SyncOutbox: 上次书签写盘已落盘，补入为其保留的 %1 条变更").arg(records->size()));
            }
        }
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("SyncOutbox: 写盘前保留的变更无法载入 (%1)，已忽略").arg(error.message()));
    }
    QFile::remove(*url);
}

// A record already queued is not queued twice: a start may find held records that had joined.
void SyncOutbox::appendNew(const PlistArray &incoming)
{
    QSet<QString> queued;
    for (const PlistValue &record : records())
        queued.insert(tokenOf(record));
    for (const PlistValue &record : incoming) {
        const QString token = tokenOf(record);
        if (token.isEmpty() || !queued.contains(token))
            records().push_back(record);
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

void SyncOutbox::enqueue(const std::vector<SafariSyncChange> &changes)
{
    if (changes.empty())
        return;
    std::lock_guard lock(queue);
    for (const SafariSyncChange &change : changes)
        records().push_back(change.toDictionary());
    persist();
}

PlistArray SyncOutbox::peek(int max) const
{
    std::lock_guard lock(queue);
    const std::size_t n = std::min(std::size_t(std::max(max, 0)), records().size());
    return PlistArray(records().begin(), records().begin() + qsizetype(n));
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
    persist();
    if (!m_inflight.isEmpty() || !m_inflightWritten) {
        m_inflight.clear();
        m_inflightWritten = true;
        persistInflight();
    }
}

QSet<QString> SyncOutbox::inflightTokens() const
{
    std::lock_guard lock(queue);
    return m_inflight;
}

bool SyncOutbox::inflightWritten() const
{
    std::lock_guard lock(queue);
    return m_inflightWritten;
}

void SyncOutbox::setInflightTokens(const QSet<QString> &tokens, bool written)
{
    std::lock_guard lock(queue);
    if (tokens == m_inflight && written == m_inflightWritten)
        return;
    m_inflight = tokens;
    m_inflightWritten = written;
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
