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

// The file's path, with anything but a file there set aside.
std::optional<QString> fileURL()
{
    std::optional<QString> url = AppPaths::appSupportFile(QStringLiteral("last_synced_bar.plist"));
    if (url)
        AtomicFile::setAsideUnless(*url, S_IFREG, kPlace);
    return url;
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

void forget()
{
    if (const std::optional<QString> url = fileURL())
        QFile::remove(*url);
}

} // namespace LastSyncedBar
