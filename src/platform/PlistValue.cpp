/*
 * Implements lookup and editing in dictionaries, date conversion and the typed reads of a value.
 * Dictionary access goes through a linear search that returns the first match, and a miss gives
 * the one shared absent value, so lookups can be chained without null checks.
 */
#include "PlistValue.h"

#include <QTimeZone>

#include <cmath>

namespace {
const QDateTime &referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference;
}
} // namespace

const PlistValue &PlistDict::value(const QString &key) const
{
    const PlistValue *found = find(key);
    return found ? *found : PlistValue::absent();
}

PlistValue *PlistDict::find(const QString &key)
{
    for (Entry &entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

const PlistValue *PlistDict::find(const QString &key) const
{
    // The cast only reuses the search above, which changes nothing.
    return const_cast<PlistDict *>(this)->find(key);
}

void PlistDict::insert(const QString &key, PlistValue value)
{
    if (PlistValue *existing = find(key))
        *existing = std::move(value);
    else
        m_entries.emplace_back(key, std::move(value));
}

bool PlistDict::remove(const QString &key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

bool PlistDict::operator==(const PlistDict &other) const
{
    // Compares entries in order, so the same pairs in another order are not equal.
    return m_entries == other.m_entries;
}

PlistDate PlistDate::fromDateTime(const QDateTime &dateTime)
{
    return PlistDate{double(referenceDate().msecsTo(dateTime)) / 1000.0};
}

QDateTime PlistDate::toDateTime() const
{
    // Rounds to the nearest millisecond: 1.9996 seconds becomes 2000 ms, where truncation would
    // give 1999.
    return referenceDate().addMSecs(qint64(std::llround(secondsSinceReference * 1000.0)));
}

std::optional<qint64> PlistValue::integer() const
{
    const auto *value = std::get_if<PlistInteger>(&m_value);
    if (!value || value->isUnsigned)
        return std::nullopt;
    return qint64(value->bits);
}

const PlistValue &PlistValue::operator[](const QString &key) const
{
    const PlistDict *d = dict();
    return d ? d->value(key) : absent();
}

const PlistValue &PlistValue::absent()
{
    // Static, so references to it stay valid after the lookup returns.
    static const PlistValue none;
    return none;
}
