#pragma once

#include "OutboxSegments.h"
#include "SafariSyncChange.h"
#include "platform/PlistValue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The persistent first-in-first-out queue of change records waiting to be handed to the browser's
// bookmark agent. Records are kept in their dictionary form, oldest first, each with the path of the
// bookmark file it was made for: it is handed to that file only. They are kept in segments
// ("sync_outbox/"), and each change writes only the segments it touches; a queue written whole to
// "sync_outbox.plist" by an earlier version is moved into segments at the start. Every operation
// holds the queue's lock for its whole run, so callers on any thread wait their turn and see all
// earlier changes.
class SyncOutbox
{
public:
    static SyncOutbox &shared();

    // The records of a change to the bookmark file at `file`.
    void enqueue(const std::vector<SafariSyncChange> &changes, const QString &file);
    // The first `max` records for the bookmark file at `file` (none for a negative `max`), in the
    // form the file takes them; nothing is removed.
    PlistArray peek(int max, const QString &file) const;
    // Removes every record whose "Token" is in `tokens`; a record without a text token counts as "".
    void removeTokens(const QSet<QString> &tokens);
    void clear();
    bool isEmpty() const;
    int count() const;
    QStringList allTokens() const;
    // Writes the records whose last write failed, as the next change would: called at quit.
    void saveUnsaved();
    // A queue written before records kept their file holds records, and maybe a batch in flight,
    // of no known file: they become the records of the bookmark file at `file`.
    void claimUnowned(const QString &file);

    // The tokens of the batch last handed to the bookmark file at `file` whose consumption has not
    // been seen yet: one batch a file. They are kept beside the queue ("sync_outbox_inflight.plist")
    // so that a restart does not hand consumed records over a second time; clear() forgets them
    // too. A batch is noted before it is written into the file and marked written after: a pass
    // that finds it unmarked learns from the file whether it got there.
    QSet<QString> inflightTokens(const QString &file) const;
    bool inflightWritten(const QString &file) const;
    void setInflightTokens(const QString &file, const QSet<QString> &tokens, bool written = true);

    // The change records of a merge whose write of the bookmark file at `path` is under way, called
    // before the write is committed; each call replaces the records held before. They are kept on
    // disk (segments in "sync_outbox_held/", noted in "sync_outbox_held.plist" with the version of
    // the file the write replaces), and join the queue when the write is done. A start that finds them held looks at the file: still that
    // version, the write never landed and they go; otherwise they join the queue.
    void holdForWrite(const std::vector<SafariSyncChange> &changes, const QString &path);
    // The same in steps, for a plan that hands its records on as it makes them: startHold() lets go
    // of what was held, holdMore() holds a batch, noteHeld() makes the note once all are held.
    void startHold();
    void holdMore(const std::vector<SafariSyncChange> &changes, const QString &path);
    void noteHeld(const QString &path);
    // Runs `write`, a write of the bookmark file whose plan held records: they join the queue when
    // it wrote and go when it wrote nothing or threw. Returns what `write` returned.
    bool queueHeldAfter(const std::function<bool()> &write);

private:
    friend class tst_SyncOutbox;

    // Without a file the queue lives in memory only.
    explicit SyncOutbox(std::optional<QString> fileURL);
    static std::optional<QString> fileURL();
    std::optional<QString> siblingFileURL(const QString &name) const;
    std::optional<QString> inflightFileURL() const;
    std::optional<QString> heldFileURL() const;
    void loadInflight();
    void persistInflight();
    // A start's look at records held for a write the last run did not see end.
    void resolveHeld();
    void releaseHeld(bool written);
    // Held records join the queue, those the drain could not hand over dropped with a line.
    void joinHeld(const PlistArray &records, const QString &path);
    void joinHeldSegments();
    static void logDropped(std::size_t dropped);
    void writeFile(const QString &path, const PlistValue &value);
    static void append(OutboxSegments &segments, const std::vector<SafariSyncChange> &changes, const QString &file);

    void load();
    bool loadWholeQueueFile();
    void setAside(const QString &reason);

    struct InflightBatch
    {
        QSet<QString> tokens;
        bool written = true;
        bool operator==(const InflightBatch &) const = default;
    };

    const std::optional<QString> m_fileURL;
    // Stands for the serial queue "com.quelna.Verdane.syncOutbox": it guards everything below.
    mutable std::mutex queue;
    mutable OutboxSegments m_records;
    // By bookmark file; "" for a batch of no known file.
    std::map<QString, InflightBatch> m_inflight;
    OutboxSegments m_held;
};
