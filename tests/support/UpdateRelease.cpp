#include "UpdateRelease.h"

#include "AppUpdater.h"
#include "platform/CodeSignature.h"
#include "platform/PlistCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateRelease {

namespace {

    void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write test file");
        file.close();
        if (permissions)
            file.setPermissions(permissions);
    }

    la_ssize_t appendBytes(archive *, void *buffer, const void *data, size_t length)
    {
        static_cast<QByteArray *>(buffer)->append(static_cast<const char *>(data), qsizetype(length));
        return la_ssize_t(length);
    }

    QByteArray pack(const QList<Entry> &entries, int (*setFormat)(archive *))
    {
        QByteArray bytes;
        const std::unique_ptr<archive, int (*)(archive *)> writer(archive_write_new(), archive_write_free);
        setFormat(writer.get());
        archive_write_open(writer.get(), &bytes, nullptr, appendBytes, nullptr);
        for (const Entry &item : entries) {
            const std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(
                archive_entry_new(), archive_entry_free);
            archive_entry_set_pathname_utf8(entry.get(), item.name.toUtf8().constData());
            archive_entry_set_perm(entry.get(), mode_t(item.mode));
            switch (item.kind) {
            case Entry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), item.data.size());
                break;
            case Entry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case Entry::Kind::Link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink_utf8(entry.get(), item.target.toUtf8().constData());
                break;
            case Entry::Kind::HardLink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink_utf8(entry.get(), item.target.toUtf8().constData());
                break;
            }
            if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
                throw std::runtime_error(archive_error_string(writer.get()));
            if (!item.data.isEmpty())
                archive_write_data(writer.get(), item.data.constData(), size_t(item.data.size()));
        }
        archive_write_close(writer.get());
        return bytes;
    }

} // namespace

SigningKey::SigningKey()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!m_key)
        throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray SigningKey::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()), &length);
    return raw;
}

QByteArray SigningKey::sign(const QByteArray &data) const
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
               reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
            != 1)
        throw std::runtime_error("cannot sign");
    return signature;
}

void writeBundle(const QString &path, const QString &version)
{
    const QDir bundle(path);
    if (!version.isEmpty()) {
        PlistDict info;
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
        writeFile(bundle.filePath(QString::fromLatin1(AppUpdater::kBundleInfoFile)), PlistCodec::writeXml(info));
    }
    writeFile(bundle.filePath(QStringLiteral("bin/verdane")),
        "#!/bin/sh\nprintf '%s' \"$0\" > \"$VERDANE_TEST_MARKER\"\n",
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    writeFile(bundle.filePath(QStringLiteral("Resources/en.lproj/Localizable.strings")), "\"a\" = \"b\";\n");
    QFile::link(QStringLiteral("en.lproj"), bundle.filePath(QStringLiteral("Resources/Base.lproj")));
}

void signBundle(const QString &path, const SigningKey &key)
{
    const QByteArray list = CodeSignature::manifest(path);
    const QDir folder(QDir(path).filePath(QString::fromLatin1(CodeSignature::kFolder)));
    writeFile(folder.filePath(QString::fromLatin1(CodeSignature::kManifestFile)), list);
    writeFile(folder.filePath(QString::fromLatin1(CodeSignature::kSignatureFile)), key.sign(list));
}

QList<Entry> entriesOf(const QString &folder, const QString &prefix)
{
    const QDir root(folder);
    QStringList names { QString() };
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(root.relativeFilePath(it.next()));
    QList<Entry> entries;
    for (const QString &name : std::as_const(names)) {
        const QByteArray path = QFile::encodeName(name.isEmpty() ? folder : root.filePath(name));
        struct stat status = {};
        ::lstat(path.constData(), &status);
        Entry entry;
        entry.name = name.isEmpty() ? prefix : prefix + QLatin1Char('/') + name;
        entry.mode = int(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            target.truncate(::readlink(path.constData(), target.data(), size_t(target.size())));
            entry.kind = Entry::Kind::Link;
            entry.target = QFile::decodeName(target);
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = Entry::Kind::Folder;
        } else {
            QFile file(QFile::decodeName(path));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read test file");
            entry.data = file.readAll();
        }
        entries.append(entry);
    }
    return entries;
}

QByteArray tar(const QList<Entry> &entries)
{
    return pack(entries, archive_write_set_format_pax_restricted);
}

QByteArray zip(const QList<Entry> &entries)
{
    return pack(entries, archive_write_set_format_zip);
}

QByteArray releaseArchive(const QString &bundlePath, const QString &imageName)
{
    const QByteArray image = tar(entriesOf(bundlePath, QFileInfo(bundlePath).fileName()));
    return zip({ { QStringLiteral("Release"), Entry::Kind::Folder, {}, {}, 0755 },
        { QStringLiteral("Release/") + imageName, Entry::Kind::File, image, {}, 0644 } });
}

} // namespace UpdateRelease
