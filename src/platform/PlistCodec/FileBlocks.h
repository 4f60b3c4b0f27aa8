#pragma once

#include <QByteArray>

#include <vector>

class LockedFile;

namespace PlistCodec {

// The bytes of an open file, read a block at a time as a reader comes to them. The room for the
// whole file is taken but only the blocks read are touched, so what is never looked at costs
// neither reading nor memory.
class FileBlocks
{
public:
    FileBlocks(const LockedFile &file, qsizetype size);

    const QByteArray &bytes() const { return m_bytes; }

    void load(quint64 at, quint64 length);

private:
    static constexpr quint64 kBlock = 64 * 1024;

    // A file that ends before its size at the open is being changed by a writer that does not lock.
    void read(quint64 block);

    const LockedFile &m_file;
    QByteArray m_bytes;
    std::vector<bool> m_loaded;
};

} // namespace PlistCodec
