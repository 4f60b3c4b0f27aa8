#include "SyncStrategy/LastSyncedBar.h"

#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString kStrategyKey = QStringLiteral("Strategy");
const QString kBarKey = QStringLiteral("Bar");

const QString kPlace = QStringLiteral("同步基线书签栏");

// The file's path, with anything but a file there set aside; an account's own bar is kept beside it.
std::optional<QString> fileURL(const QString &account = QString())
{
    const QString name = account.isEmpty() ? QStringLiteral("last_synced_bar.plist")
                                           : QStringLiteral("last_synced_bar_%1.plist").arg(account);
    std::optional<QString> url = AppPaths::appSupportFile(name);
    if (url)
        AtomicFile::setAsideUnless(*url, S_IFREG, kPlace);
    return url;
}

// The bar at `from` moves to `to`, replacing what is there; nothing at `from` leaves nothing at `to`.
void move(const std::optional<QString> &from, const std::optional<QString> &to)
{
    if (!from || !to)
        return;
    QFile::remove(*to);
    if (QFile::exists(*from) && !QFile::rename(*from, *to)) {
        QFile::remove(*from);
        VLOG(QStringLiteral("同步基线书签栏保存失败: ") + *to);
    }
}

} // namespace

namespace LastSyncedBar {

void save(BookmarkSyncPreference preference, const ServerBarIndex &bar)
{
    const std::optional<QString> url = fileURL();
    if (!url)
        return;
    PlistDict kept;
    kept.insert(kStrategyKey, preference.rawValue());
    kept.insert(kBarKey, bar.toPlist());
    try {
        AppPaths::ensurePrivateDir(QFileInfo(*url).absolutePath());
        AtomicFile::save(*url, PlistCodec::writeBinary(PlistValue(std::move(kept))));
    } catch (const DomainError &error) {
        // Without it every node the server lacks counts as this machine's own, as before any sync.
        QFile::remove(*url);
        VLOG(QStringLiteral("同步基线书签栏保存失败: ") + error.message());
    }
}

std::optional<PlistValue> load(BookmarkSyncPreference preference)
{
    const std::optional<QString> url = fileURL();
    if (!url || !QFile::exists(*url))
        return std::nullopt;
    try {
        PlistValue kept = PlistCodec::readFile(*url);
        if (kept.string(kStrategyKey) != preference.rawValue())
            return std::nullopt;
        // Taken out, not copied: a deep bar is never held twice.
        PlistValue *bar = kept.dict()->find(kBarKey);
        return bar ? std::move(*bar) : PlistValue();
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("同步基线书签栏无法读取，按无基线处理: ") + error.message());
        return std::nullopt;
    }
}

void forget(const QString &account)
{
    if (const std::optional<QString> url = fileURL(account))
        QFile::remove(*url);
}

void keepFor(const QString &account)
{
    move(fileURL(), fileURL(account));
}

void takeBackFor(const QString &account)
{
    move(fileURL(account), fileURL());
}

} // namespace LastSyncedBar
