/*
 * Each added record is counted by type and may then leave with a full batch, so the counts and the
 * token list outlast the records; a last partial batch leaves only through an outside call to
 * flush().
 */
#include "SyncChangeList.h"

namespace {

QString tokenText(const QUuid &token)
{
    return token.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

SyncChangeList::SyncChangeList(Taker taker, std::size_t batch)
    : m_taker(std::move(taker))
    , m_batch(batch)
{
    m_records.reserve(batch);
}

void SyncChangeList::counted(const SafariSyncChange &change)
{
    if (m_counts[change.type()]++ == 0)
        m_types << change.type();
    // `change` lives in m_records, which flush() clears, so it must not be read after this.
    if (m_taker && m_records.size() >= m_batch)
        flush();
}

void SyncChangeList::flush()
{
    if (!m_taker || m_records.empty())
        return;
    m_taker(m_records);
    for (const SafariSyncChange &change : m_records) {
        const QUuid token(change.token());
        // A lower-case UUID parses but would be rebuilt in upper case, so its own text is kept,
        // under the index the push_back below fills.
        if (token.isNull() || tokenText(token) != change.token())
            m_otherTokens.insert(m_handedTokens.size(), change.token());
        m_handedTokens.push_back(token);
    }
    m_handed += m_records.size();
    // The capacity stays, so the next batch fills the same memory.
    m_records.clear();
}

SyncChangeList::Records SyncChangeList::take()
{
    return std::exchange(m_records, Records());
}

QStringList SyncChangeList::tokens() const
{
    QStringList tokens;
    tokens.reserve(qsizetype(size()));
    for (std::size_t at = 0; at < m_handedTokens.size(); ++at)
        tokens << m_otherTokens.value(at, tokenText(m_handedTokens[at]));
    for (const SafariSyncChange &change : m_records)
        tokens << change.token();
    return tokens;
}

QString SyncChangeList::countsByType() const
{
    QStringList entries;
    for (const QString &type : m_types)
        entries << QStringLiteral("\"%1\": %2").arg(type).arg(m_counts.value(type));
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}
