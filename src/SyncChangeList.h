#pragma once

#include "SafariSyncChange.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// The change records of a plan, in the order they are made. Given a taker, it hands them on in
// batches as they are made and keeps only their tokens, packed: the records of a large plan then
// go to disk while the plan builds the tree they describe, not beside it. Without one it keeps
// every record.
class SyncChangeList
{
public:
    using Records = std::vector<SafariSyncChange>;
    using Taker = std::function<void(const Records &batch)>;

    SyncChangeList() = default;
    SyncChangeList(Taker taker, std::size_t batch);
    SyncChangeList(const SyncChangeList &) = delete;
    SyncChangeList &operator=(const SyncChangeList &) = delete;

    template <typename... Args> void emplace_back(Args &&...args)
    {
        m_records.emplace_back(std::forward<Args>(args)...);
        counted(m_records.back());
    }

    std::size_t size() const { return m_handed + m_records.size(); }
    bool empty() const { return size() == 0; }

    // Hands the records not handed yet to the taker.
    void flush();
    // The records kept: all of them without a taker. The list is empty after.
    Records take();
    // The tokens of every record, in order.
    QStringList tokens() const;
    // ["Add": 2, "Delete": 1]: the number of records of each type, in the order the types first occur.
    QString countsByType() const;

private:
    void counted(const SafariSyncChange &change);

    Taker m_taker;
    std::size_t m_batch = 0;
    Records m_records;
    std::size_t m_handed = 0;
    // The tokens of the records handed on. A plan's tokens are fresh UUIDs, kept in 16 bytes; any
    // other text is kept as it is, by position.
    std::vector<QUuid> m_handedTokens;
    QHash<std::size_t, QString> m_otherTokens;
    QStringList m_types;
    QHash<QString, qsizetype> m_counts;
};
