#pragma once

#include "DomainError.h"
#include "PlistArena.h"
#include "PlistValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LockedFile;

// Reads binary and XML property lists and writes them, in time linear in the size of the tree.
namespace PlistCodec {

inline const QString kErrorDomain = QStringLiteral("PropertyList");

enum ErrorCode {
    ReadFailed = -1,
    NotAPropertyList = -2,
    TooDeep = -3,
    TooLarge = -4,
    HoldsUid = -5,
    RepeatedKey = -7
};

// The deepest nesting read or written: the root is at depth 0. Both directions refuse anything
// deeper, so whatever is written can be read back.
inline constexpr int kMaxDepth = 512;
// A binary property list may share any object between parents; a container met again is read as a
// copy. A list may hold no more values than one for every kBytesPerValue bytes of it (kLeastValues
// whatever its size), each value counted at each reference, so that what it makes us hold is bounded
// by its size whatever its shape, and its strings and data, counted at each reference, no more
// characters and bytes than the largest file read (LockedFile::maxSize()).
inline constexpr quint64 kBytesPerValue = 4;
inline constexpr quint64 kLeastValues = 64 * 1024;
// An XML list gives no count ahead of a container's values: each waits until its container ends
// and is then moved into it, so it is held twice at that point. Its values and keys count as
// kXmlBytesPerValue bytes of it each (kLeastValues whatever its size).
inline constexpr quint64 kXmlBytesPerValue = 10;

// Throws DomainError on bytes that are not a property list, nested too deeply or expanding too far,
// when memory runs out while reading and on a list holding a UID (a keyed archive's reference, which
// no file we read holds and our value tree cannot keep).
PlistValue read(const QByteArray &bytes);
// Reads under a shared lock, so an in-place write by a cooperating writer is never seen half done.
// Only a regular file of a sane size is read. Throws DomainError on a missing or unreadable file
// (keeping its errno) or on bad content.
PlistValue readFile(const QString &path);
// Reads as readFile does, but keeps only the dictionary entries whose key is one of `keys`. What is
// left out is still checked, so the same files fail; it is just never held in memory. What the
// containers of a large file took is kept for the next read once they are let go, or handed back
// at once, for a tree let go a piece at a time while the work that follows it grows.
PlistValue readFileKeeping(
    const QString &path, const QStringList &keys, PlistArena::FreedBlocks freed = PlistArena::FreedBlocks::Kept);
// The same of a file open under its lock.
PlistValue readFileKeeping(
    const LockedFile &file, const QStringList &keys, PlistArena::FreedBlocks freed = PlistArena::FreedBlocks::Kept);
// The value at `keyPath` (dictionary keys from the root down) of the file, absent when a step is
// missing. A binary list is read only along that path: what lies elsewhere is neither read from the
// file, built nor checked, so this stays cheap on a large file. Throws as readFile does for what it
// reads.
PlistValue readFileAt(const QString &path, const QStringList &keyPath);
// The error of this domain for a file that could not be read.
DomainError readFailed(const DomainError &fileError);
// The error of this domain for a list that would make its reader hold more than its size allows.
DomainError tooLargeToRead();
// The error of this domain for an XML list whose text its declared encoding cannot decode.
DomainError undecodableText();
// Throws DomainError (RepeatedKey) when a key repeats among the keys of one dictionary: readers
// differ on which of its entries such a dictionary holds (ours takes the first, others the last),
// so nothing is written into it.
void checkKeysUnique(const QStringList &keys);
void checkKeysUnique(const PlistDict &dict);

// Takes the output of a writer piece by piece, in order; may throw, which ends the write.
using Sink = std::function<void(QByteArrayView piece)>;
// Takes the output of an edit of a file, in order: new bytes, and runs of the edited file's own
// bytes that stay as they are (`length` bytes from `at`). Either may throw, which ends the edit.
struct EditSink
{
    Sink write;
    std::function<void(quint64 at, quint64 length)> keep;
};
// The bytes a binary list gives a number (an integer, a count, a reference or an offset) up to
// `value`: 1, 2, 4 or 8.
constexpr int binaryWidth(quint64 value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
}
// The bytes of the marker of an object that holds `count` items (a string's characters, a list's
// elements): below 15 the count is part of the marker, from 15 on an integer follows it.
constexpr quint64 binaryMarkerBytes(quint64 count)
{
    return count < 15 ? 1 : 2 + quint64(binaryWidth(count));
}

// The most a binary writer holds of its output before it hands it to the sink.
inline constexpr qsizetype kWriteBuffer = 1024 * 1024;

// Both binary writers throw DomainError for a tree nested deeper than kMaxDepth (TooDeep), a string
// that is not valid UTF-16 (NotAPropertyList) and an output larger than LockedFile::maxSize()
// (TooLarge).
QByteArray writeBinary(const PlistValue &root);
// Hands the output to `sink` in pieces of at most kWriteBuffer bytes, none empty, so that it is
// never held whole. When it throws, the sink may have taken part of the output.
void writeBinary(const PlistValue &root, const Sink &sink);
// XML keeps dates to the second. Throws DomainError for a tree nested deeper than kMaxDepth (TooDeep)
// and for a string holding what XML cannot (NotAPropertyList): a control character but a tab or a
// line end, an unpaired surrogate, U+FFFE or U+FFFF.
QByteArray writeXml(const PlistValue &root);

} // namespace PlistCodec
