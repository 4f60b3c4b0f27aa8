#include "platform/ArchiveExtractor.h"

#include "platform/DomainError.h"
#include "platform/RelativePath.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The entry's own name is checked here, before libarchive sees it with the destination in front:
// that prefix is absolute, so libarchive's own refusal of absolute names cannot be used and the
// check is made on the name as the archive gives it.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM;
constexpr int kBlockSize = 64 * 1024;

struct ArchiveDeleter
{
    void operator()(archive *handle) const { archive_free(handle); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

[[noreturn]] void fail(const QString &message)
{
    throw DomainError(QString::fromLatin1(ArchiveExtractor::kDomain), -1, message);
}

[[noreturn]] void failWith(archive *handle, const QString &what)
{
    fail(what + QStringLiteral(": ") + QString::fromUtf8(archive_error_string(handle)));
}

QString entryName(archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
}

// The links extracted so far and the folders their targets pass through. A link whose target
// passes through another link of the archive may lead anywhere, whatever its text says, so either
// of the two is refused, whichever comes first.
struct Links
{
    QSet<QString> names;
    QSet<QString> passed;
};

void checkLink(const QString &name, const QString &target, Links &links)
{
    const std::optional<QStringList> passage = RelativePath::linkPassage(name, target);
    if (!passage)
        fail(QStringLiteral("拒绝解压指向外部的链接: ") + name);
    const QString path = QDir::cleanPath(name);
    const auto isLink = [&links](const QString &folder) { return links.names.contains(folder); };
    if (links.passed.contains(path) || std::any_of(passage->cbegin(), passage->cend(), isLink))
        fail(QStringLiteral("拒绝解压经过另一链接的链接: ") + name);
    links.names.insert(path);
    for (const QString &folder : *passage)
        links.passed.insert(folder);
}

void checkEntry(archive_entry *entry, const QString &name, Links &links)
{
    if (!RelativePath::staysInside(name))
        fail(QStringLiteral("拒绝解压越界条目: ") + name);
    if (archive_entry_hardlink(entry))
        fail(QStringLiteral("拒绝解压硬链接: ") + name);
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return;
    case AE_IFLNK: {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!target)
            fail(QStringLiteral("拒绝解压指向外部的链接: ") + name);
        checkLink(name, QString::fromUtf8(target), links);
        return;
    }
    default:
        fail(QStringLiteral("拒绝解压特殊文件: ") + name);
    }
}

void copyData(archive *reader, archive *writer, const QString &name)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return;
        if (status < ARCHIVE_WARN)
            failWith(reader, QStringLiteral("读取失败 ") + name);
        // A failed or short write (a full disk) is only a warning to libarchive; here it fails.
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            failWith(writer, QStringLiteral("写入失败 ") + name);
    }
}

} // namespace

namespace ArchiveExtractor {

void extract(const QString &archivePath, const QString &destination)
{
    // libarchive refuses to write through any link on the way, so the destination is named by its
    // own path, not through a linked folder above it.
    const QString root = QDir(destination).canonicalPath();
    if (root.isEmpty())
        fail(QStringLiteral("目标目录不存在: ") + destination);

    Archive reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), kBlockSize) != ARCHIVE_OK)
        failWith(reader.get(), QStringLiteral("无法打开归档 ") + archivePath);

    Archive writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), kWriteFlags);

    archive_entry *entry = nullptr;
    Links links;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            failWith(reader.get(), QStringLiteral("归档已损坏"));
        const QString name = entryName(entry);
        checkEntry(entry, name, links);
        archive_entry_set_pathname_utf8(entry, (root + QLatin1Char('/') + name).toUtf8().constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            failWith(writer.get(), QStringLiteral("写入失败 ") + name);
        copyData(reader.get(), writer.get(), name);
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            failWith(writer.get(), QStringLiteral("写入失败 ") + name);
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        failWith(writer.get(), QStringLiteral("写入失败"));
}

} // namespace ArchiveExtractor
