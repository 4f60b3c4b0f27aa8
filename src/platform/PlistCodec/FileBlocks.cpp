/*
 * Fills an in-memory copy of a file on demand: load() turns a byte range into blocks, and read()
 * fetches those not yet marked as loaded.
 */
#include "FileBlocks.h"

#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PlistCodec {

FileBlocks::FileBlocks(const LockedFile &file, qsizetype size)
    : m_file(file)
    , m_bytes(size, Qt::Uninitialized)
    , m_loaded(std::size_t((quint64(size) + kBlock - 1) / kBlock), false)
{
}

void FileBlocks::load(quint64 at, quint64 length)
{
    if (length == 0)
        return;
    // 10 bytes at 65530 end at 65539, so blocks 0 and 1 are needed.
    for (quint64 block = at / kBlock; block <= (at + length - 1) / kBlock; ++block) {
        if (!m_loaded[block])
            read(block);
    }
}

void FileBlocks::read(quint64 block)
{
    const quint64 begin = block * kBlock;
    const quint64 end = std::min(begin + kBlock, quint64(m_bytes.size()));
    for (quint64 at = begin; at < end;) {
        const ssize_t got = ::pread(m_file.fd(), m_bytes.data() + at, std::size_t(end - at), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        // pread() returns 0 at the end of the file and sets no errno, so EIO reports it.
        if (got <= 0)
            throw PlistCodec::readFailed(LockedFile::error(m_file.path(), got < 0 ? errno : EIO));
        at += quint64(got);
    }
    m_loaded[block] = true;
}

} // namespace PlistCodec
