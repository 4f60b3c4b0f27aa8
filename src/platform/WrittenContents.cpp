/*
 * Keeps an ordered list of the runs a new file is made of, then replays it against the finished
 * file. New bytes leave just a checksum and a length behind, while copied bytes are compared with
 * their source, so a source descriptor must stay open and its bytes unchanged until matchedBy has
 * run.
 */
#include "WrittenContents.h"

#include "LockedFile.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Fills `into` from `at` of `fd`; false when the file cannot be read or ends first.
bool readExactly(int fd, char *into, qint64 length, qint64 at)
{
    // One pread may return less than asked, so it goes on from what is done; the descriptor's own
    // offset stays where it was.
    for (qint64 done = 0; done < length;) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

void WrittenContents::wrote(QByteArrayView piece)
{
    // Pieces written one after another share a run; a copied run in between starts a new one.
    // Writing 10 bytes, copying 100 and writing 5 gives three runs and a size of 115.
    if (m_runs.empty() || m_runs.back().from >= 0)
        m_runs.push_back({});
    Run &run = m_runs.back();
    run.crc = checksum(run.crc, piece);
    run.length += piece.size();
    m_size += piece.size();
}

void WrittenContents::copied(int from, qint64 at, qint64 length)
{
    m_runs.push_back({ from, at, length, 0 });
    m_size += length;
}

bool WrittenContents::matchedBy(int fd) const
{
    struct stat info
    {
    };
    // With the sizes equal, the runs cover the file to its end, so extra bytes at the tail cannot
    // go unnoticed.
    if (::fstat(fd, &info) != 0 || qint64(info.st_size) != m_size)
        return false;
    QByteArray ours(LockedFile::kReadChunk, Qt::Uninitialized);
    QByteArray theirs(LockedFile::kReadChunk, Qt::Uninitialized);
    qint64 position = 0;
    for (const Run &run : m_runs) {
        quint32 crc = 0;
        for (qint64 done = 0; done < run.length;) {
            const qint64 length = std::min<qint64>(ours.size(), run.length - done);
            if (!readExactly(fd, ours.data(), length, position + done))
                return false;
            if (run.from < 0)
                crc = checksum(crc, QByteArrayView(ours.constData(), length));
            else if (!readExactly(run.from, theirs.data(), length, run.at + done)
                || std::memcmp(ours.constData(), theirs.constData(), size_t(length)) != 0)
                return false;
            done += length;
        }
        // The checksum is known in full once the whole run is read, whereas copied bytes were
        // compared chunk by chunk above.
        if (run.from < 0 && crc != run.crc)
            return false;
        position += run.length;
    }
    return true;
}

quint32 WrittenContents::checksum(quint32 crc, QByteArrayView piece)
{
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef *>(piece.data()), std::size_t(piece.size())));
}
