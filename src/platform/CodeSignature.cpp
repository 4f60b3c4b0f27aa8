/*
 * Turns an application bundle into a text list of its items and checks it against a stored Ed25519
 * signature. verifyBundle runs the whole check: it first requires the signature folder to hold
 * exactly the expected names, then checks the signature over the stored list, and last has
 * manifest rebuild the list from disk and compares the bytes. The helpers build one line per item
 * and throw DomainError when an item cannot be described, while verifyEd25519 answers a plain yes
 * or no. No state is kept between calls.
 */
#include "platform/CodeSignature.h"

#include "BuildConfig.h"
#include "platform/DomainError.h"
#include "platform/RelativePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kEd25519KeyLength = 32;

// Being noreturn, it lets a caller end a branch without a return, as line does for an unsupported
// type, where kind and content would otherwise stay empty.
[[noreturn]] void fail(const QString &message)
{
    throw DomainError(QString::fromLatin1(CodeSignature::kDomain), -1, message);
}

QByteArray encoded(const QString &text)
{
    // Slashes stay readable while spaces and line breaks are escaped: "a b/c" becomes "a%20b/c",
    // so a name cannot add a field or a line to the list.
    return QUrl::toPercentEncoding(text, "/");
}

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device in pieces up to its end, so a large file is not held in memory, and
    // a read error fails just as a refused open does.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        fail(QStringLiteral("无法读取 ") + path);
    return hash.result().toHex();
}

QByteArray linkTarget(const QString &path)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    if (length < 0)
        throw DomainError::fromErrno(QString::fromLatin1(CodeSignature::kDomain), -1, path, errno);
    // readlink writes no terminating zero; its return value alone tells where the target ends.
    target.truncate(length);
    return target;
}

// A link must point inside the bundle, and its target may pass through no other link of it: that
// one could lead anywhere, whatever the text says.
void checkLink(const QDir &bundle, const QString &relative, const QString &target)
{
    const std::optional<QStringList> passage = RelativePath::linkPassage(relative, target);
    if (!passage)
        fail(QStringLiteral("链接指向包外: ") + relative);
    for (const QString &folder : *passage) {
        if (QFileInfo(bundle.filePath(folder)).isSymLink())
            fail(QStringLiteral("链接经过包内另一链接: ") + relative);
    }
}

// "<kind> <mode> <digest or link target> <path>", the texts percent-encoded so that every line
// stands for exactly one item.
QByteArray line(const QDir &bundle, const QString &relative)
{
    const QString path = bundle.filePath(relative);
    struct stat status = {};
    // lstat describes a link itself. With stat the target would be described instead, and the link
    // branch below would not be reached.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        throw DomainError::fromErrno(QString::fromLatin1(CodeSignature::kDomain), -1, path, errno);
    // Keeps the permission, set-id and sticky bits in octal: rwxr-xr-x gives "755", padded to
    // "0755".
    const QByteArray mode = QByteArray::number(status.st_mode & 07777, 8).rightJustified(4, '0');
    QByteArray kind;
    QByteArray content;
    if (S_ISREG(status.st_mode)) {
        kind = "f";
        content = fileDigest(path);
    } else if (S_ISDIR(status.st_mode)) {
        kind = "d";
        // A folder has no content of its own; the dash keeps the line at four fields.
        content = "-";
    } else if (S_ISLNK(status.st_mode)) {
        kind = "l";
        const QString target = QFile::decodeName(linkTarget(path));
        checkLink(bundle, relative, target);
        content = QUrl::toPercentEncoding(target, "/");
    } else {
        fail(QStringLiteral("不支持的文件类型: ") + relative);
    }
    return kind + ' ' + mode + ' ' + content + ' ' + encoded(relative) + '\n';
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取 ") + path);
    return file.readAll();
}

struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

namespace CodeSignature {

QByteArray manifest(const QString &bundlePath)
{
    const QDir bundle(bundlePath);
    const QString signatureFolder = QString::fromLatin1(kFolder);
    QStringList items;
    // Without FollowSymlinks the walk returns a link as an item but does not enter the folder it
    // points to.
    QDirIterator it(bundlePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = bundle.relativeFilePath(it.next());
        // The list cannot contain the files that hold it and its signature. The slash in the
        // prefix keeps a sibling such as "_CodeSignatureX" in the list.
        if (relative != signatureFolder && !relative.startsWith(signatureFolder + QLatin1Char('/')))
            items.append(relative);
    }
    // The walk's order depends on the file system. Sorting gives the same items the same bytes,
    // which the exact comparison in verifyBundle relies on.
    std::sort(items.begin(), items.end());
    QByteArray list;
    for (const QString &relative : std::as_const(items))
        list += line(bundle, relative);
    return list;
}

bool verifyEd25519(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    if (publicKey.size() != kEd25519KeyLength)
        return false;
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char *>(publicKey.constData()), size_t(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument must be null and the whole message goes
    // into one EVP_DigestVerify call.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a good signature; a mismatch gives 0 and other errors may be negative, so a
    // test for non-zero would accept them.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        == 1;
}

void verifyBundle(const QString &bundlePath, const QByteArray &publicKey)
{
    const QDir folder(QDir(bundlePath).filePath(QString::fromLatin1(kFolder)));
    const QStringList expected { QString::fromLatin1(kManifestFile), QString::fromLatin1(kSignatureFile) };
    const QStringList present
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // manifest skips this folder, so an extra entry here would be noticed nowhere else. Sorting by
    // name puts "manifest" before "signature", as in expected; a missing folder gives an empty
    // list and fails too.
    if (present != expected)
        fail(QStringLiteral("签名目录内容不符: ") + present.join(QStringLiteral(", ")));
    const QByteArray signedList = readFile(folder.filePath(expected[0]));
    if (!verifyEd25519(signedList, readFile(folder.filePath(expected[1])), publicKey))
        fail(QStringLiteral("签名无效"));
    if (manifest(bundlePath) != signedList)
        fail(QStringLiteral("包内容与签名清单不符"));
}

QByteArray builtInPublicKey()
{
    // Decodes to raw bytes: a 32-byte key takes 44 base64 characters with padding. verifyEd25519
    // refuses a key of another length.
    return QByteArray::fromBase64(QByteArrayLiteral(VERDANE_UPDATE_PUBLIC_KEY));
}

} // namespace CodeSignature
