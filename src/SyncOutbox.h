#pragma once

#include "SafariSyncChange.h"
#include "platform/PlistValue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

// The persistent first-in-first-out queue of change records waiting to be handed to the browser's
// bookmark agent. Records are kept in their dictionary form, oldest first, and the whole queue is
// written to "sync_outbox.plist" (binary) after every change. Every operation holds the queue's
// lock for its whole run, so callers on any thread wait their turn and see all earlier changes.
class SyncOutbox
{
public:
    static SyncOutbox &shared();

    void enqueue(const std::vector<SafariSyncChange> &changes);
    // The first `max` records (none for a negative `max`); nothing is removed.
    PlistArray peek(int max) const;
    // Removes every record whose "Token" is in `tokens`; a record without a text token counts as "".
    void removeTokens(const QSet<QString> &tokens);
    void clear();
    bool isEmpty() const;
    int count() const;
    QStringList allTokens() const;

    // The tokens of the batch last handed to the browser whose consumption has not been seen yet.
    // They are kept beside the queue ("sync_outbox_inflight.plist") so that a restart does not hand
    // consumed records over a second time; clear() forgets them too.
    QSet<QString> inflightTokens() const;
    void setInflightTokens(const QSet<QString> &tokens);

private:
    friend class tst_SyncOutbox;

    // Without a file the queue lives in memory only.
    explicit SyncOutbox(std::optional<QString> fileURL);
    static std::optional<QString> fileURL();
    std::optional<QString> inflightFileURL() const;
    void loadInflight();
    void persistInflight();
    void writeFile(const QString &path, const PlistValue &value);

    void load();
    void setAside(const QString &reason);
    void persist();
    PlistArray &records() { return *items.array(); }
    const PlistArray &records() const { return *items.array(); }

    // Stands for the serial queue "com.quelna.Verdane.syncOutbox": it only guards `items`.
    mutable std::mutex queue;
    PlistValue items = PlistArray();
    QSet<QString> m_inflight;
    const std::optional<QString> m_fileURL;
};
