/*
 * Answers string lookups from a cache keyed by language and table name, and reads a table the
 * first time it is asked for. value() probes the cache, calls load() on a miss and stores what
 * comes back; load() finds the file and leaves its contents to MBStringsFile. Missing and
 * unreadable tables are stored as empty ones too, so they are not tried again.
 */
#include "MBStringTable.h"

#include "Logger.h"

#include <QFile>
#include <QFileInfo>

// The string tables live in the resources of the static core library, which are registered only
// when asked for. Q_INIT_RESOURCE must be used outside any namespace.
static void registerBuiltInResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

std::optional<QString> lookUp(const MBStringDictionary &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

MBStringTable &MBStringTable::shared()
{
    // The table is never deleted, so a lookup made while other statics are being destroyed still
    // finds it. The resources are registered before any lookup can reach it.
    static MBStringTable *table = [] {
        registerBuiltInResources();
        return new MBStringTable(QStringLiteral(":"));
    }();
    return *table;
}

MBStringTable::MBStringTable(QString resourceRoot)
    : m_resourceRoot(std::move(resourceRoot))
{ }

std::optional<QString> MBStringTable::value(const QString &language, const QString &table, const QString &key)
{
    {
        std::lock_guard guard(lock);
        const auto languageTables = cache.constFind(language);
        if (languageTables != cache.constEnd()) {
            const auto cached = languageTables->constFind(table);
            if (cached != languageTables->constEnd())
                return lookUp(*cached, key);
        }
    }
    // Two threads that miss together both read the file; the later insert replaces the earlier
    // table.
    const MBStringDictionary loaded = load(language, table);
    std::lock_guard guard(lock);
    cache[language].insert(table, loaded);
    return lookUp(loaded, key);
}

MBStringDictionary MBStringTable::load(const QString &language, const QString &table) const
{
    const QString folder = m_resourceRoot + QLatin1Char('/') + language + QStringLiteral(".lproj");
    if (!QFileInfo(folder).isDir())
        return {};
    const QString path = folder + QLatin1Char('/') + table + QStringLiteral(".strings");
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    std::optional<MBStringDictionary> dictionary;
    if (file.open(QIODevice::ReadOnly))
        dictionary = MBStringsFile::parse(file.readAll());
    if (!dictionary) {
        VLOG(QStringLiteral("MBStringTable: 字符串表无法读取，按空表处理: ") + path);
        return {};
    }
    return *dictionary;
}
