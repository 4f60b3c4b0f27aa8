#pragma once

#include <QtGlobal>

// What every reader of "bplist00" bytes takes from the file's frame: its numbers and its trailer.
namespace PlistCodec {

// The `size` bytes at `at` as one unsigned number, most significant first.
inline quint64 bigEndian(const quint8 *at, quint64 size)
{
    quint64 value = 0;
    for (quint64 i = 0; i < size; ++i)
        value = (value << 8) | at[i];
    return value;
}

// The 32 bytes that end the file: how wide its offsets and references are, how many objects it
// has, which is the top one and where the offset table starts.
struct BinaryTrailer
{
    static constexpr quint64 kHeaderSize = 8; // "bplist00"
    static constexpr quint64 kSize = 32;

    explicit BinaryTrailer(const quint8 *at)
        : offsetSize(at[6])
        , refSize(at[7])
        , objectCount(bigEndian(at + 8, 8))
        , topObject(bigEndian(at + 16, 8))
        , tableOffset(bigEndian(at + 24, 8))
    {
    }

    // Whether it can end a file of `fileSize` bytes: offsets and references of any width from 1 to
    // 8 bytes, the top object among the objects, and an offset table between the header and the
    // trailer with room for every object's offset.
    bool fits(quint64 fileSize) const
    {
        return validWidth(offsetSize) && validWidth(refSize) && objectCount != 0 && topObject < objectCount
            && fileSize >= kHeaderSize + kSize && tableOffset >= kHeaderSize && tableOffset <= fileSize - kSize
            && objectCount <= (fileSize - kSize - tableOffset) / offsetSize;
    }

    quint64 offsetSize;
    quint64 refSize;
    quint64 objectCount;
    quint64 topObject;
    quint64 tableOffset;

private:
    static bool validWidth(quint64 size) { return size >= 1 && size <= 8; }
};

} // namespace PlistCodec
