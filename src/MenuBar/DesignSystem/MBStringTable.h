#pragma once

#include "MBStringsFile.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// The per-language string tables, read on first use and cached for the run. Lookups may come
// from any thread; the cache is guarded by `lock`, and a table is read with the lock released.
class MBStringTable
{
public:
    // The tables built into the application (":/<code>.lproj/<table>.strings").
    static MBStringTable &shared();

    // Tables under another folder that holds the "<code>.lproj" folders.
    explicit MBStringTable(QString resourceRoot);
    MBStringTable(const MBStringTable &) = delete;
    MBStringTable &operator=(const MBStringTable &) = delete;

    // The text of the key in the table of the language; absent when the table or the key is
    // missing. A key present with an empty text gives the empty text.
    std::optional<QString> value(const QString &language, const QString &table, const QString &key);

private:
    // A missing, unreadable or malformed table reads as empty; the last two are logged.
    MBStringDictionary load(const QString &language, const QString &table) const;

    const QString m_resourceRoot;
    QHash<QString, QHash<QString, MBStringDictionary>> cache; // language -> table name -> key -> text
    std::mutex lock;
};
