/*
 * Takes an accepted release from download to the start of the installer script. install empties
 * the work folder, downloads the archive into it, compares the digest with the manifest and then
 * runs prepareAndSpawn in the background. That step checks the archive's signature, unpacks
 * archive and image, copies the bundle out, checks the copy's signature and version, and starts
 * the script. The stages share the work folder and its entries "update.zip", "staging", "mount"
 * and "app", so they must run in this order. The application is asked to quit only after the
 * script was started; a refusal or failure before that leaves it running.
 */
#include "AppUpdater.h"

#include "BackgroundTask.h"
#include "Logger.h"
#include "Timing.h"
#include "UpdateAddress.h"
#include "platform/AppPaths.h"
#include "platform/ArchiveExtractor.h"
#include "platform/CodeSignature.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrepareFailed = QStringLiteral("更新准备失败: ");
constexpr auto kDomain = "AppUpdater";

// The caller passes errno as an argument so that it is read at the throw, before building the
// message can change it.
DomainError fileError(const QString &path, int sysErrno)
{
    return DomainError::fromErrno(QString::fromLatin1(kDomain), -1, path, sysErrno);
}

// Copies a folder tree with its modes; links are copied as links.
void copyTree(const QString &source, const QString &target)
{
    struct stat status = {};
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // lstat describes a link itself, where stat would describe its target and the link would be
    // copied as a file or folder.
    if (::lstat(from.constData(), &status) != 0)
        throw fileError(source, errno);
    // Keeps the permission, set-ID and sticky bits and drops the file type, which chmod does not
    // take.
    const mode_t mode = status.st_mode & 07777;
    if (S_ISLNK(status.st_mode)) {
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(from.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            throw fileError(source, errno);
        // readlink writes no terminating zero; cutting the array to the returned length leaves it
        // terminated for symlink.
        link.truncate(length);
        if (::symlink(link.constData(), to.constData()) != 0)
            throw fileError(target, errno);
        // Leaves before the chmod at the end, which would follow the new link and change the mode
        // of its target.
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        // Created with full owner access so that the entries can be written even when the source
        // folder is read-only; its real mode is set after them. mkdir fails if the target already
        // exists.
        if (::mkdir(to.constData(), 0700) != 0)
            throw fileError(target, errno);
        const QDir folder(source);
        // Hidden and System make the listing include dot files, broken links and special files.
        // Without them such entries would be dropped silently instead of being copied or refused
        // below.
        for (const QString &name :
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            copyTree(folder.filePath(name), target + QLatin1Char('/') + name);
    } else if (S_ISREG(status.st_mode)) {
        QFile file(source);
        if (!file.copy(target))
            throw DomainError(QString::fromLatin1(kDomain), -1, target + QStringLiteral(": ") + file.errorString());
    } else {
        throw DomainError(QString::fromLatin1(kDomain), -1, QStringLiteral("不支持的文件类型: ") + source);
    }
    if (::chmod(to.constData(), mode) != 0)
        throw fileError(target, errno);
}

// The signature is checked over the downloaded file mapped into memory, not read into it.
bool signatureValid(const QString &archivePath, const std::optional<QString> &signature, const QByteArray &key)
{
    // A manifest without a signature is a refusal, not a reason to skip the check.
    if (!signature)
        return false;
    // Aborting on errors makes a stray character fail the decoding; by default Qt would skip it.
    const auto decoded = QByteArray::fromBase64Encoding(signature->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QFile file(archivePath);
    if (!decoded || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file cannot be mapped, so it goes on as an empty array, while a null mapping of a
    // non-empty file is a failure.
    const uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !mapped)
        return false;
    // fromRawData does not copy: the bytes belong to the mapping, so the file must stay open until
    // the verification has returned.
    const QByteArray archive = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
    return CodeSignature::verifyEd25519(archive, *decoded, key);
}

// The version the signed bundle declares for itself; none when it declares none.
std::optional<QString> bundleVersion(const QString &bundle)
{
    // An unreadable information file counts like a missing version, and unpackBundle refuses both.
    try {
        const PlistValue info
            = PlistCodec::readFile(bundle + QLatin1Char('/') + QString::fromLatin1(AppUpdater::kBundleInfoFile));
        return info[QStringLiteral("CFBundleShortVersionString")].string();
    } catch (const DomainError &) {
        return std::nullopt;
    }
}

// Removes the unpacked image however the installation ends.
class MountedImage
{
public:
    explicit MountedImage(QString path)
        : m_path(std::move(path))
    { }
    ~MountedImage() { QDir(m_path).removeRecursively(); }
    // Not copyable, because the destructor of a second object would remove the folder while the
    // first still needs it.
    MountedImage(const MountedImage &) = delete;
    MountedImage &operator=(const MountedImage &) = delete;

private:
    QString m_path;
};

// Unpacks "update.zip" into "staging", the image found there into "mount", and copies the bundle
// found there into "app". The copy's path, or none after a logged refusal: of a bundle without a
// good signature, or one whose own version is not newer than `runningVersion`. Throws DomainError
// when a folder operation or the copy fails.
std::optional<QString> unpackBundle(const QDir &work, const QByteArray &key, const QString &runningVersion)
{
    const QString staging = work.filePath(QStringLiteral("staging"));
    AppUpdater::makeCleanDir(staging);
    // Stays empty when extraction throws as well as when no image is found, so both cases end in
    // the one refusal below.
    std::optional<QString> image;
    try {
        ArchiveExtractor::extract(work.filePath(QStringLiteral("update.zip")), staging);
        image = AppUpdater::findFile(QStringLiteral("dmg"), staging);
    } catch (const DomainError &) { }
    if (!image) {
        VLOG(QStringLiteral("解压失败或未找到 .dmg"));
        return std::nullopt;
    }

    const QString mount = work.filePath(QStringLiteral("mount"));
    AppUpdater::makeCleanDir(mount);
    // Created before the extraction so that a partly unpacked image is removed too. The bundle
    // returned at the end lies in "app", outside this folder, and so outlives the removal.
    const MountedImage mounted(mount);
    try {
        ArchiveExtractor::extract(*image, mount);
    } catch (const DomainError &) {
        VLOG(QStringLiteral("挂载 dmg 失败"));
        return std::nullopt;
    }
    const std::optional<QString> found = AppUpdater::findFile(QStringLiteral("app"), mount);
    if (!found) {
        VLOG(QStringLiteral("挂载卷中未找到 .app"));
        return std::nullopt;
    }
    // The name is reused for the installed copy. An item called just ".app" also has the suffix
    // "app" and would be found above, so names starting with a dot are turned away.
    const QString name = QFileInfo(*found).fileName();
    if (name.startsWith(QLatin1Char('.')))
        throw DomainError(QString::fromLatin1(kDomain), -1, QStringLiteral("应用包名无效: ") + name);

    const QString appFolder = work.filePath(QStringLiteral("app"));
    AppUpdater::makeCleanDir(appFolder);
    const QString newApp = appFolder + QLatin1Char('/') + name;
    copyTree(*found, newApp);
    try {
        // Checks the copy and not the bundle in the image, so that what was verified is the very
        // tree handed to the script.
        CodeSignature::verifyBundle(newApp, key);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("代码签名校验失败，放弃更新: ") + error.message());
        return std::nullopt;
    }
    // The manifest is not signed: whether the release is newer is decided by the signed bundle.
    const std::optional<QString> version = bundleVersion(newApp);
    if (version && !AppUpdater::versionNumbers(*version)) {
        VLOG(QStringLiteral("更新包版本[%1]无效，放弃更新").arg(Logger::outside(*version)));
        return std::nullopt;
    }
    // The running version is compared again, now with the bundle: if "1.4.0" runs and the manifest
    // promised "1.5.0" but the bundle says "1.3.9", 3 < 4 in the second place refuses it.
    if (!version || !AppUpdater::isNewer(*version, runningVersion)) {
        VLOG(QStringLiteral("更新包版本[%1]不高于当前版本[%2]，放弃更新")
                 .arg(version ? Logger::outside(*version) : QStringLiteral("无"), runningVersion));
        return std::nullopt;
    }
    return newApp;
}

} // namespace

QString AppUpdater::workDir()
{
    const QString caches = AppPaths::cachesDir();
    // The empty result is passed on to makeCleanDir, which throws on it, so install stops before
    // any download.
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/update");
}

QString AppUpdater::sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void AppUpdater::makeCleanDir(const QString &path)
{
    // An empty path would name the current folder.
    if (path.isEmpty())
        throw DomainError(QString::fromLatin1(kDomain), -1, QStringLiteral("没有可用的缓存目录"));
    // Only a real folder is emptied; a link (to a folder or not) or a file there is removed itself.
    // Links inside are removed, never followed.
    struct stat status = {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            QDir(path).removeRecursively();
        else
            ::unlink(name.constData());
    }
    if (!QDir().mkpath(path))
        throw DomainError(QString::fromLatin1(kDomain), -1, QStringLiteral("无法创建目录 ") + path);
}

std::optional<QString> AppUpdater::findFile(const QString &extension, const QString &folder)
{
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo item(it.next());
        // The suffix is the text after the last dot, compared with case: "a.b.dmg" matches "dmg",
        // "A.DMG" does not. Folders match as well, which the search for the bundle relies on.
        if (item.suffix() == extension && !item.isSymLink())
            return item.filePath();
    }
    return std::nullopt;
}

void AppUpdater::performUpdate(const UpdateManifest &manifest)
{
    install(manifest).then(
        [](bool) {}, [](const std::exception &error) { VLOG(kPrepareFailed + QString::fromUtf8(error.what())); });
}

// Takes the manifest by value because the coroutine goes on after performUpdate has returned and
// its reference may have ended.
QCoro::Task<bool> AppUpdater::install(UpdateManifest manifest) const
{
    const QUrl address(manifest.url, QUrl::StrictMode);
    if (manifest.url.isEmpty() || !address.isValid())
        co_return false;
    const std::optional<QString> appBundle = m_environment.runningBundle();
    if (!appBundle) {
        VLOG(kPrepareFailed + QStringLiteral("程序不是从 .app 包中运行的"));
        co_return false;
    }
    try {
        // Must come before the download, which writes into this folder; it also clears what an
        // earlier attempt left there.
        makeCleanDir(workDir());
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("更新目录准备失败: ") + error.message());
        co_return false;
    }

    QNetworkRequest request(address);
    request.setTransferTimeout(Timing::scaledMs(Timing::kUpdateDownloadTimeout));
    const QString archivePath = QDir(workDir()).filePath(QStringLiteral("update.zip"));
    QString digest;
    try {
        digest = co_await UpdateAddress::download(std::move(request), archivePath, m_environment.maxArchiveBytes);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("下载失败: ") + Logger::outside(error.message()));
        co_return false;
    }
    // Compared as exact text, so a manifest that spells its digest in capitals is brought to lower
    // case first.
    if (digest != manifest.sha256.toLower()) {
        VLOG(QStringLiteral("SHA-256 校验失败，放弃更新"));
        co_return false;
    }

    // The lambda owns copies of all it needs for its time on the worker thread, and the running
    // version is read here, before that thread starts. The manifest is moved into it and must not
    // be used below.
    auto prepare = [this, archivePath, manifest = std::move(manifest), bundle = *appBundle,
                       version = currentVersion()] { return prepareAndSpawn(archivePath, manifest, bundle, version); };
    const bool spawned = co_await runInBackground(std::move(prepare));
    if (spawned)
        m_environment.quit();
    co_return spawned;
}

bool AppUpdater::prepareAndSpawn(const QString &archivePath, const UpdateManifest &manifest, const QString &appBundle,
    const QString &runningVersion) const
{
    const QDir work(workDir());
    try {
        // Comes before any unpacking, so the extractor sees only an archive that matches the key.
        // The same key then checks the bundle.
        if (!signatureValid(archivePath, manifest.signature, m_environment.publicKey)) {
            VLOG(QStringLiteral("签名校验失败，放弃更新"));
            return false;
        }
        const std::optional<QString> newApp = unpackBundle(work, m_environment.publicKey, runningVersion);
        // unpackBundle has already logged its reason for returning none.
        if (!newApp)
            return false;
        const QString installFolder = QFileInfo(appBundle).absolutePath();
        // Replacing "/opt/Verdane.app" changes entries in "/opt", so the parent must be writable.
        // Testing it now reports the problem while the application still runs, instead of after it
        // has quit.
        if (::access(QFile::encodeName(installFolder).constData(), W_OK) != 0)
            throw fileError(installFolder, errno);
        return spawnUpdaterScript(m_environment.processId(), *newApp, appBundle, work.path());
    } catch (const DomainError &error) {
        VLOG(kPrepareFailed + error.message());
        return false;
    }
}
