#pragma once

#include <QHash>
#include <QString>

#include <optional>

// What the add-only merge compares bookmarks by: the host of the address in lower case, with the
// port unless it is the default port of the scheme. Path, query, fragment, user part and scheme
// never enter the key. An address that does not parse, or has no host, is keyed by its whole
// trimmed, lower-cased text.
class BookmarkHostKey
{
public:
    // No key for a missing, empty or blank text.
    static std::optional<BookmarkHostKey> fromUrlString(const std::optional<QString> &urlString);

    // The ports a key leaves out, by lower-case scheme.
    static const QHash<QString, int> &defaultPorts();

    QString rawValue;

    // Keys are equal when their texts are, canonically equivalent Unicode counting as equal.
    bool operator==(const BookmarkHostKey &other) const { return m_matchText == other.m_matchText; }
    friend size_t qHash(const BookmarkHostKey &key, size_t seed = 0) { return qHash(key.m_matchText, seed); }

private:
    explicit BookmarkHostKey(QString value);

    QString m_matchText; // `rawValue` in composed normal form
};
