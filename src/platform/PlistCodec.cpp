#include "PlistCodec.h"

#include "DomainError.h"
#include "LockedFile.h"
#include "PlistCodec/BinaryReader.h"
#include "PlistCodec/Common.h"
#include "PlistCodec/FileBlocks.h"
#include "PlistCodec/LibplistReader.h"
#include "PlistCodec/XmlDepthCheck.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace PlistCodec {

namespace {

PlistValue read(const QByteArray &bytes, const QStringList *keys)
{
    if (bytes.isEmpty() || bytes.size() > qsizetype(UINT32_MAX))
        throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
    try {
        if (bytes.startsWith("bplist00"))
            return BinaryReader(bytes, keys, bytes.size()).read();
        XmlDepthCheck(bytes).run();
        return readWithLibplist(bytes, keys);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
}

PlistValue readFile(const QString &path, const QStringList *keys)
{
    QByteArray bytes;
    try {
        bytes = LockedFile::readShared(path);
    } catch (const DomainError &error) {
        throw readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    return read(bytes, keys);
}

} // namespace

PlistValue read(const QByteArray &bytes)
{
    return read(bytes, nullptr);
}

DomainError readFailed(const DomainError &fileError)
{
    return DomainError(kErrorDomain, ReadFailed, fileError.message(), fileError.sysErrno());
}

PlistValue readFile(const QString &path)
{
    return readFile(path, nullptr);
}

PlistValue readFileKeeping(const QString &path, const QStringList &keys)
{
    return readFile(path, &keys);
}

PlistValue readFileAt(const QString &path, const QStringList &keyPath)
{
    QByteArray bytes;
    try {
        const LockedFile file = LockedFile::openShared(path);
        const qsizetype size = qsizetype(file.version().size);
        if (size <= qsizetype(UINT32_MAX)) {
            FileBlocks blocks(file, size);
            blocks.load(0, std::min<quint64>(8, quint64(size)));
            if (blocks.bytes().startsWith("bplist00")) {
                BinaryReader reader(blocks.bytes(), nullptr, 0);
                reader.setLoader([&blocks](quint64 at, quint64 length) { blocks.load(at, length); });
                return reader.readPath(keyPath);
            }
        }
        bytes = file.readAll();
    } catch (const DomainError &error) {
        throw error.domain() == kErrorDomain ? error : readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    PlistValue value = read(bytes);
    for (const QString &key : keyPath) {
        PlistValue next = value[key];
        value = std::move(next);
    }
    return value;
}

std::optional<PlistValue> rootEntry(const QByteArray &bytes, const QString &key)
{
    if (!bytes.startsWith("bplist00") || bytes.size() > qsizetype(UINT32_MAX))
        return std::nullopt;
    BinaryReader file(bytes, nullptr, 0);
    const std::optional<BinaryReader::RootDict> root = file.rootDict();
    if (!root)
        return std::nullopt;
    for (std::size_t i = 0; i < root->keys.size(); ++i) {
        if (file.rootKey(root->keys[i]) == key)
            return file.rootValue(root->values[i]);
    }
    return PlistValue();
}

bool setRootEntry(QByteArray &bytes, const QString &key, const PlistValue &value)
{
    if (!bytes.startsWith("bplist00") || bytes.size() > qsizetype(UINT32_MAX))
        return false;
    BinaryReader file(bytes, nullptr, 0);
    std::optional<BinaryReader::RootDict> root = file.rootDict();
    if (!root)
        return false;
    // The new entry is written as a list of its own, whose objects then follow the file's.
    PlistDict holder;
    holder.insert(key, value);
    const QByteArray added = writeBinary(holder);
    BinaryReader part(added, nullptr, 0);
    const std::optional<BinaryReader::RootDict> entry = part.rootDict();
    const quint64 base = file.objectCount();
    const quint64 count = base + part.objectCount() + 1; // and the new root
    const int refSize = int(file.refSize());
    if (refSize < 8 && count > (quint64(1) << (8 * refSize)))
        return false;

    // All that is needed of the old table and root is taken before the bytes from the table on
    // are overwritten: the reader of the old bytes is not used after that.
    std::vector<quint64> offsets;
    offsets.reserve(count);
    for (quint64 i = 0; i < base; ++i)
        offsets.push_back(file.objectOffset(i));
    // The new root: the old one's entries, with this key's value replaced or the entry added.
    std::size_t at = 0;
    while (at < root->keys.size() && file.rootKey(root->keys[at]) != key)
        ++at;
    if (at == root->keys.size()) {
        root->keys.push_back(base + entry->keys.front());
        root->values.push_back(base + entry->values.front());
    } else {
        root->values[at] = base + entry->values.front();
    }

    bytes.truncate(qsizetype(file.tableOffset()));
    for (quint64 i = 0; i < part.objectCount(); ++i) {
        offsets.push_back(quint64(bytes.size()));
        part.appendRaised(i, base, refSize, bytes);
    }
    offsets.push_back(quint64(bytes.size()));
    const quint64 entries = root->keys.size();
    if (entries < 15) {
        bytes.append(char(0xD0 | entries));
    } else {
        bytes.append(char(0xDF));
        bytes.append(char(0x13));
        BinaryReader::appendBigEndian(bytes, entries, 8);
    }
    for (const std::vector<quint64> *refs : { &root->keys, &root->values }) {
        for (const quint64 ref : *refs)
            BinaryReader::appendBigEndian(bytes, ref, refSize);
    }
    const quint64 tableOffset = quint64(bytes.size());
    const int offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
    bytes.reserve(qsizetype(tableOffset + offsets.size() * quint64(offsetSize) + 32));
    for (const quint64 offset : offsets)
        BinaryReader::appendBigEndian(bytes, offset, offsetSize);
    bytes.append(QByteArray(6, '\0'));
    bytes.append(char(offsetSize));
    bytes.append(char(refSize));
    BinaryReader::appendBigEndian(bytes, count, 8);
    BinaryReader::appendBigEndian(bytes, count - 1, 8);
    BinaryReader::appendBigEndian(bytes, tableOffset, 8);
    if (qint64(bytes.size()) > LockedFile::maxSize())
        failTooLarge();
    return true;
}

} // namespace PlistCodec
