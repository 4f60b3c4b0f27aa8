#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/types.h>

// Builds signed test releases: an Ed25519 key pair, a bundle signed with it, the bundle packed as a
// tar "image" inside a ZIP archive, and archives with hand-made entries.
namespace UpdateRelease {

class SigningKey
{
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    QByteArray publicKey() const;
    QByteArray sign(const QByteArray &data) const;

private:
    EVP_PKEY *m_key = nullptr;
};

// One archive entry as written.
struct Entry
{
    enum class Kind { File, Folder, Link, HardLink };
    QString name;
    Kind kind = Kind::File;
    QByteArray data; // a file's content
    QString target; // a link's target
    int mode = 0644;
};

// A bundle at `path` whose "bin/verdane" writes its own path into the file named by the
// environment variable VERDANE_TEST_MARKER, with a resource, an in-bundle link and an "Info.plist"
// declaring `version` (none when it is empty).
void writeBundle(const QString &path, const QString &version = QStringLiteral("9.9.9"));
// Writes "_CodeSignature/manifest" and "_CodeSignature/signature" for the bundle as it is.
void signBundle(const QString &path, const SigningKey &key);

// The entries of a folder tree, named below `prefix`.
QList<Entry> entriesOf(const QString &folder, const QString &prefix);
QByteArray tar(const QList<Entry> &entries);
QByteArray zip(const QList<Entry> &entries);
// update.zip holding "Release/<image name>" with the bundle's tar.
QByteArray releaseArchive(const QString &bundlePath, const QString &imageName = QStringLiteral("Verdane.dmg"));

} // namespace UpdateRelease
