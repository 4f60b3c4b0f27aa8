#pragma once

#include "PlistAllocator.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

class PlistValue;

using PlistArray = std::vector<PlistValue, PlistAllocator<PlistValue>>;

// A dictionary that keeps its keys in insertion order, as property lists do.
class PlistDict
{
public:
    using Entry = std::pair<QString, PlistValue>;
    using Entries = std::vector<Entry, PlistAllocator<Entry>>;

    const PlistValue &value(const QString &key) const;
    PlistValue *find(const QString &key);
    const PlistValue *find(const QString &key) const;
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // Replaces the value in place when the key exists, appends it otherwise.
    void insert(const QString &key, PlistValue value);
    bool remove(const QString &key);

    std::size_t size() const;
    bool empty() const;
    const Entries &entries() const { return m_entries; }
    Entries &entries() { return m_entries; }

    bool operator==(const PlistDict &other) const;

private:
    Entries m_entries;
};

// An integer as stored in a property list: 64 bits, either signed, or unsigned for values of
// 2^63 and above, which the binary format keeps in a 16-byte slot.
struct PlistInteger
{
    quint64 bits = 0;
    bool isUnsigned = false;

    bool operator==(const PlistInteger &) const = default;
};

// A date as property lists store it: seconds since 2001-01-01T00:00:00Z, with sub-second precision.
struct PlistDate
{
    double secondsSinceReference = 0;

    static PlistDate fromDateTime(const QDateTime &dateTime);
    QDateTime toDateTime() const;
    bool operator==(const PlistDate &) const = default;
};

// One node of a property list. A default-constructed value is "absent": it is what typed
// accessors see for a missing key, and every accessor of another type reads as absent.
class PlistValue
{
public:
    enum class Type { Absent, Dict, Array, String, Integer, Real, Bool, Data, Date };

    PlistValue() = default;
    PlistValue(PlistDict dict) : m_value(std::move(dict)) {}
    PlistValue(PlistArray array) : m_value(std::move(array)) {}
    PlistValue(QString string) : m_value(std::move(string)) {}
    PlistValue(const char *) = delete;
    PlistValue(PlistInteger integer) : m_value(integer) {}
    PlistValue(double real) : m_value(real) {}
    PlistValue(bool boolean) : m_value(boolean) {}
    PlistValue(QByteArray data) : m_value(std::move(data)) {}
    PlistValue(PlistDate date) : m_value(date) {}

    static PlistValue fromInt(qint64 value) { return PlistInteger{quint64(value), false}; }
    static PlistValue fromUnsigned(quint64 value) { return PlistInteger{value, value > quint64(INT64_MAX)}; }

    Type type() const { return Type(m_value.index()); }
    bool isAbsent() const { return type() == Type::Absent; }
    bool isDict() const { return type() == Type::Dict; }
    bool isArray() const { return type() == Type::Array; }

    const PlistDict *dict() const { return std::get_if<PlistDict>(&m_value); }
    PlistDict *dict() { return std::get_if<PlistDict>(&m_value); }
    const PlistArray *array() const { return std::get_if<PlistArray>(&m_value); }
    PlistArray *array() { return std::get_if<PlistArray>(&m_value); }
    std::optional<QString> string() const { return valueOf<QString>(); }
    const QString *stringRef() const { return std::get_if<QString>(&m_value); }
    // Absent for non-integers and for unsigned values that do not fit a signed 64-bit integer.
    std::optional<qint64> integer() const;
    const PlistInteger *rawInteger() const { return std::get_if<PlistInteger>(&m_value); }
    std::optional<double> real() const { return valueOf<double>(); }
    std::optional<bool> boolean() const { return valueOf<bool>(); }
    std::optional<QByteArray> data() const { return valueOf<QByteArray>(); }
    const QByteArray *dataRef() const { return std::get_if<QByteArray>(&m_value); }
    std::optional<PlistDate> date() const { return valueOf<PlistDate>(); }

    // Dictionary shortcuts; absent when this is not a dictionary or has no such key.
    const PlistValue &operator[](const QString &key) const;
    std::optional<QString> string(const QString &key) const { return (*this)[key].string(); }
    std::optional<qint64> integer(const QString &key) const { return (*this)[key].integer(); }
    std::optional<bool> boolean(const QString &key) const { return (*this)[key].boolean(); }
    std::optional<QByteArray> data(const QString &key) const { return (*this)[key].data(); }
    const PlistDict *dict(const QString &key) const { return (*this)[key].dict(); }
    const PlistArray *array(const QString &key) const { return (*this)[key].array(); }

    bool operator==(const PlistValue &other) const { return m_value == other.m_value; }

    static const PlistValue &absent();

private:
    template <typename T> std::optional<T> valueOf() const
    {
        if (const T *value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    std::variant<std::monostate, PlistDict, PlistArray, QString, PlistInteger, double, bool, QByteArray, PlistDate>
        m_value;
};

// Defined here, where PlistValue is complete (clang needs it to instantiate the entry type).
inline std::size_t PlistDict::size() const
{
    return m_entries.size();
}

inline bool PlistDict::empty() const
{
    return m_entries.empty();
}
