#pragma once

#include "platform/PlistValue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The outbox's records on disk: a folder of numbered binary property lists, each an array of at
// most kRecords record dictionaries, oldest first, each with the path of the bookmark file it was
// made for. A change writes only the segments it touches, so its cost follows the change, not the
// queue. In memory a record is its token's hash and its file; the records of the segment looked at
// last stay decoded for the next look, and those of a segment whose write failed stay until a
// later write succeeds. Without a folder the records live in memory only. Not thread-safe.
class OutboxSegments
{
public:
    static constexpr qsizetype kRecords = 4096;
    // The key under which a record keeps the path of its bookmark file.
    static const QString kFileKey;
    // A record's token; "" when it has no text token.
    static QString tokenOf(const PlistValue &record);

    explicit OutboxSegments(std::optional<QString> folder);

    // Reads every segment in the folder, oldest first; one that cannot be used is set aside.
    void load();
    // Appends `records` (dictionaries) made for `file`, or for no known file when `file` is empty.
    void append(const PlistArray &records, const QString &file);
    // Appends records that already name their file, leaving out any whose token is queued.
    void appendNew(const PlistArray &records);
    // The same, leaving out only records queued when `queued` (queuedHashes()) was taken: for
    // records that join in several steps.
    void appendNew(const PlistArray &records, const std::vector<size_t> &queued);
    std::vector<size_t> queuedHashes() const;
    // Moves every segment of `other` behind this queue's, in order, and empties `other`.
    void adopt(OutboxSegments &other);
    // Hands the records of each segment to `take`, oldest first, and empties the queue.
    void takeEach(const std::function<void(PlistArray)> &take);
    // The first `max` records made for `file`, without the file's key.
    PlistArray peek(int max, const QString &file);
    // Removes every record whose token is in `tokens` ("" for a record without a text token).
    void remove(const QSet<QString> &tokens);
    // Makes the records of no known file those of `file`; how many they were.
    int claim(const QString &file);
    void clear();

    qsizetype count() const;
    // Whether every segment is on disk: none waits for a write that failed.
    bool isSaved() const;
    // Writes every segment whose last write failed.
    void saveUnsaved();
    bool holdsUnowned() const;
    bool holds(const QString &token);
    QStringList tokens();

private:
    struct Segment
    {
        quint64 number = 0;
        // By record, in order: the token's hash and the index of its file in m_files (-1: none).
        std::vector<size_t> hashes;
        std::vector<int> files;
        // Decoded records; always held while the segment's last write failed.
        std::optional<PlistArray> records;
        bool saved = false;
    };

    QString pathOf(const Segment &segment) const;
    int fileIndex(const QString &file);
    // Fills in the hashes and files of the decoded records.
    void index(Segment &segment);
    // Decodes the segment's file; false, with the file set aside, when it cannot be used.
    bool read(Segment &segment);
    // The decoded records; none once the file was found unusable.
    PlistArray &recordsOf(Segment &segment);
    // Makes the folder and room for the segment's file in it; false when the folder cannot be made.
    bool makeRoomFor(const Segment &segment) const;
    void save(Segment &segment);
    void push(PlistArray records);
    void syncMoves();
    // Removes the segments left without records, with their files.
    void dropEmpty();
    // Keeps decoded only the records of segment number `kept` and of segments not yet saved.
    void forgetDecoded(quint64 kept);

    const std::optional<QString> m_folder;
    std::vector<Segment> m_segments;
    QStringList m_files;
    quint64 m_next = 1;
    qsizetype m_count = 0;
};
