#include "SyncOutbox.h"

#include "BookmarkNodeKeys.h"
#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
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
}

std::optional<QString> SyncOutbox::inflightFileURL() const
{
    if (!m_fileURL)
        return std::nullopt;
    return QFileInfo(*m_fileURL).absolutePath() + QStringLiteral("/sync_outbox_inflight.plist");
}

void SyncOutbox::loadInflight()
{
    const std::optional<QString> url = inflightFileURL();
    if (!url || !QFile::exists(*url))
        return;
    try {
        const PlistValue root = PlistCodec::readFile(*url);
        if (const PlistArray *tokens = root.array()) {
            for (const PlistValue &token : *tokens) {
                if (const QString *text = token.stringRef())
                    m_inflight.insert(*text);
            }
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
    writeFile(*url, PlistValue(std::move(tokens)));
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
    if (!m_inflight.isEmpty()) {
        m_inflight.clear();
        persistInflight();
    }
}

QSet<QString> SyncOutbox::inflightTokens() const
{
    std::lock_guard lock(queue);
    return m_inflight;
}

void SyncOutbox::setInflightTokens(const QSet<QString> &tokens)
{
    std::lock_guard lock(queue);
    if (tokens == m_inflight)
        return;
    m_inflight = tokens;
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
