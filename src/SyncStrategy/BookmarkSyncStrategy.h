#pragma once

#include "BookmarkCollection.h"
#include "SyncStrategy/ServerBarIndex.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class WrittenFile;

// The user's choice of download strategy.
class BookmarkSyncPreference
{
public:
    enum Case { keepICloud, ignoreICloud };

    constexpr BookmarkSyncPreference(Case value) : m_case(value) {}
    // Only the exact raw texts give a preference.
    static std::optional<BookmarkSyncPreference> fromRawValue(const QString &rawValue);
    static const QList<BookmarkSyncPreference> &allCases();

    Case value() const { return m_case; }
    QString rawValue() const;
    QString displayName() const;

    bool operator==(const BookmarkSyncPreference &) const = default;

private:
    Case m_case;
};

inline size_t qHash(const BookmarkSyncPreference &preference, size_t seed = 0)
{
    return qHash(preference.rawValue(), seed);
}

// The result of one download.
struct BookmarkSyncOutcome
{
    // Tokens of the change records the download produced, in record order.
    QStringList tokens;
    // Whether the download reports a write of the bookmark file.
    bool didWrite = false;
    // Records per record type; filled by the add-only strategy only.
    QMap<QString, int> summary;
    // The bookmark file as the download wrote it, when asked for; none when nothing was written.
    std::shared_ptr<const WrittenFile> written;

    // A download that changed nothing.
    static const BookmarkSyncOutcome none;

    bool operator==(const BookmarkSyncOutcome &) const = default;
};

// `summary` as a dictionary is printed: ["Add": 3, "Modify": 1], or [:] when empty.
QString describeSummary(const QMap<QString, int> &summary);

// A way of merging the server's bookmark tree into the browser's bookmark file.
class BookmarkDownloadStrategy
{
public:
    virtual ~BookmarkDownloadStrategy() = default;

    virtual BookmarkSyncPreference preference() const = 0;
    // Merges `networkData` (the server tree as JSON) into the file at `localPlistUrl` on a
    // worker thread. With `skipSyncQueue` the change records are not queued in the outbox; the file
    // is written and the tokens are returned all the same. With `keepWritten` the outcome holds the
    // file written, and other writers wait, until the caller lets it go. Throws DomainError.
    virtual QCoro::Task<BookmarkSyncOutcome> apply(ServerTreeText networkData, QUrl localPlistUrl,
                                                   bool skipSyncQueue, bool keepWritten = false) const = 0;
    // The bookmarks bar of `server` (the server's tree, in the upload payload's shape) with the
    // nodes of each level matched as this strategy's merge matches them, to tell whether the bar
    // of a file holds a bookmark or a folder the server's lacks. Any thread.
    virtual ServerBarIndex serverBar(const BookmarkCollections &server) const = 0;
};

namespace BookmarkSyncStrategyResolver {

std::unique_ptr<BookmarkDownloadStrategy> make(BookmarkSyncPreference preference);

} // namespace BookmarkSyncStrategyResolver
