/*
 * Turns property list bytes, from memory or from a file, into a value tree, choosing the binary or
 * the XML reader by the first eight bytes. Whole-file reads pass through readLocked(), which
 * fetches the bytes, and then the three-argument read(), which parses them. readFileAt() instead
 * loads a binary file piece by piece along one key path, and falls back to a whole read for other
 * content. File errors are rewrapped into this domain with their errno, and exhausted memory ends
 * in failTooLarge().
 */
#include "PlistCodec.h"

#include "DomainError.h"
#include "LockedFile.h"
#include "PlistCodec/BinaryReader.h"
#include "PlistCodec/Common.h"
#include "PlistCodec/FileBlocks.h"
#include "PlistCodec/XmlReader.h"

#include <QSet>

#include <algorithm>
#include <cstdint>
#include <new>

namespace PlistCodec {

namespace {

PlistValue read(const QByteArray &bytes, const QStringList *keys, PlistArena::FreedBlocks freed)
{
    if (bytes.isEmpty() || bytes.size() > qsizetype(UINT32_MAX))
        throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
    try {
        if (bytes.startsWith("bplist00"))
            return BinaryReader(bytes, keys, bytes.size()).read(freed);
        return XmlReader(bytes, keys).read(freed);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
}

PlistValue readLocked(
    const std::function<QByteArray()> &readBytes, const QStringList *keys, PlistArena::FreedBlocks freed)
{
    QByteArray bytes;
    try {
        bytes = readBytes();
    } catch (const DomainError &error) {
        throw readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    // Parsed outside the try block: read() already throws in this domain, and rewrapping its
    // errors would report bad content as ReadFailed.
    return read(bytes, keys, freed);
}

PlistValue readFile(const QString &path, const QStringList *keys, PlistArena::FreedBlocks freed)
{
    return readLocked([&path] { return LockedFile::readShared(path); }, keys, freed);
}

} // namespace

PlistValue read(const QByteArray &bytes)
{
    return read(bytes, nullptr, PlistArena::FreedBlocks::Kept);
}

DomainError readFailed(const DomainError &fileError)
{
    return DomainError(kErrorDomain, ReadFailed, fileError.message(), fileError.sysErrno());
}

DomainError tooLargeToRead()
{
    return DomainError(kErrorDomain, TooLarge, QStringLiteral("property list too large to read"));
}

DomainError undecodableText()
{
    return DomainError(
        kErrorDomain, NotAPropertyList, QStringLiteral("property list text its declared encoding cannot decode"));
}

void checkKeysUnique(const QStringList &keys)
{
    QSet<QString> seen;
    seen.reserve(keys.size());
    for (const QString &key : keys) {
        if (seen.contains(key))
            throw DomainError(kErrorDomain, RepeatedKey, QStringLiteral("property list dictionary whose keys repeat"));
        seen.insert(key);
    }
}

void checkKeysUnique(const PlistDict &dict)
{
    QStringList keys;
    keys.reserve(qsizetype(dict.size()));
    for (const PlistDict::Entry &entry : dict.entries())
        keys.append(entry.first);
    checkKeysUnique(keys);
}

PlistValue readFile(const QString &path)
{
    return readFile(path, nullptr, PlistArena::FreedBlocks::Kept);
}

PlistValue readFileKeeping(const QString &path, const QStringList &keys, PlistArena::FreedBlocks freed)
{
    return readFile(path, &keys, freed);
}

PlistValue readFileKeeping(const LockedFile &file, const QStringList &keys, PlistArena::FreedBlocks freed)
{
    return readLocked([&file] { return file.readAll(); }, &keys, freed);
}

PlistValue readFileAt(const QString &path, const QStringList &keyPath)
{
    QByteArray bytes;
    try {
        const LockedFile file = LockedFile::openShared(path);
        const qsizetype size = qsizetype(file.version().size);
        if (size <= qsizetype(UINT32_MAX)) {
            FileBlocks blocks(file, size);
            // A file shorter than eight bytes is loaded just to its end; it then cannot match the
            // header and takes the whole read below.
            blocks.load(0, std::min<quint64>(8, quint64(size)));
            if (blocks.bytes().startsWith("bplist00")) {
                BinaryReader reader(blocks.bytes(), nullptr, 0);
                // Set before readPath(), whose first step looks at the trailer at the end of the
                // file. The reader keeps a pointer into the buffer of `blocks`, so `blocks` has to
                // outlive it.
                reader.setLoader([&blocks](quint64 at, quint64 length) { blocks.load(at, length); });
                return reader.readPath(keyPath);
            }
        }
        bytes = file.readAll();
    } catch (const DomainError &error) {
        // Both kinds of error arrive here: the reader's own pass unchanged, those of the file are
        // wrapped.
        throw error.domain() == kErrorDomain ? error : readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    PlistValue value = read(bytes);
    // The child gets a variable of its own because assigning to `value` drops the container it
    // came from. An empty path returns the root.
    for (const QString &key : keyPath) {
        PlistValue next = value[key];
        value = std::move(next);
    }
    return value;
}

} // namespace PlistCodec
