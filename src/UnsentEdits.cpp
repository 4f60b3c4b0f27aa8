/*
 * Tells by payload fingerprint whether a file holds edits not yet synced, and sets an account's
 * sync settings aside and brings them back. The login serial and the last fingerprint computed
 * live in memory, shared between threads; everything else lives in the user defaults. keepFor()
 * copies the sync keys into one dictionary under the account's own key, and noteKeptFileFor() adds
 * to that dictionary, so it has to come later. takeBackFor() restores the keys and removes the
 * dictionary, while dropFor() removes it without restoring.
 */
#include "UnsentEdits.h"

#include "OwnUploads.h"
#include "SyncStrategy/LastSyncedBar.h"
#include "VerdanePayload.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <mutex>

namespace {

const QString kLastVersionKey = QStringLiteral("lastVersion");
const QString kFileKey = QStringLiteral("file");
const QString kFileFingerprintKey = QStringLiteral("fileFingerprint");
const QString kServerKey = QStringLiteral("server");

std::atomic<quint64> loginSerial { 0 };

struct KnownFingerprint
{
    QString path;
    LockedFile::Version version;
    QString fingerprint;
};
std::mutex knownLock;
// One entry serves the whole process: noting another path or version replaces it.
std::optional<KnownFingerprint> known;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// The settings keys of the sync state an account keeps: the version merged, the payload fingerprint
// last synced and the trees of this machine's own uploads.
QStringList syncStateKeys()
{
    // keepFor() and takeBackFor() both walk this list, so a key added here is both kept and
    // restored.
    return QStringList { kLastVersionKey, VerdanePayload::kLastPayloadMD5Key } + OwnUploads::settingsKeys();
}

QString keptKey(const QString &account)
{
    return account + QStringLiteral("_unsentEdits");
}

// What the account kept; none when it kept nothing.
std::optional<PlistValue> kept(const QString &account)
{
    PlistValue value = defaults().object(keptKey(account));
    if (!value.isDict())
        return std::nullopt;
    return value;
}

} // namespace

UnsentEdits::Login UnsentEdits::Login::current()
{
    return Login(loginSerial.load());
}

bool UnsentEdits::Login::hasEnded() const
{
    // Any change of login counts, even back to the same account: a step noted at serial 3 has
    // ended once loginChanged() makes it 4.
    return loginSerial.load() != m_serial;
}

void UnsentEdits::loginChanged()
{
    ++loginSerial;
}

std::optional<QString> UnsentEdits::fingerprintOf(const QUrl &file)
{
    const QString path = file.toLocalFile();
    const std::optional<LockedFile::Version> before = LockedFile::versionAt(path);
    if (before) {
        // The lock covers the lookup alone, not the building of the payload below, so a slow read
        // of one file does not hold up other threads.
        std::lock_guard lock(knownLock);
        if (known && known->path == path && known->version == *before)
            return known->fingerprint;
    }
    QString fingerprint;
    try {
        fingerprint = VerdanePayload::md5(VerdanePayload::buildPayload(file));
    } catch (...) {
        return std::nullopt;
    }
    // Only a version that stayed as it was while it was read is known by its fingerprint.
    if (before && LockedFile::versionAt(path) == before)
        noteFingerprint(path, *before, fingerprint);
    return fingerprint;
}

void UnsentEdits::noteFingerprint(const QString &path, const LockedFile::Version &version, const QString &fingerprint)
{
    std::lock_guard lock(knownLock);
    known = KnownFingerprint { path, version, fingerprint };
}

bool UnsentEdits::differ(const std::optional<QString> &fingerprint)
{
    const std::optional<QString> synced = defaults().string(VerdanePayload::kLastPayloadMD5Key);
    // With nothing synced yet the answer is no. Otherwise a missing fingerprint is unequal to the
    // synced one, so a file that gives no payload counts as differing.
    return synced && !synced->isEmpty() && fingerprint != synced;
}

void UnsentEdits::keepFor(const QString &account, const QUrl &file, const QString &server)
{
    PlistDict kept;
    for (const QString &key : syncStateKeys()) {
        const PlistValue value = defaults().object(key);
        // An absent key is left out, which takeBackFor() later reads as a key to remove.
        if (!value.isAbsent())
            kept.insert(key, value);
    }
    kept.insert(kFileKey, file.toLocalFile());
    kept.insert(kServerKey, server);
    // This replaces the whole dictionary kept before, an older file fingerprint included, so
    // keptFor() reports none until noteKeptFileFor() has run.
    defaults().set(keptKey(account), PlistValue(std::move(kept)));
    defaults().synchronize();
    LastSyncedBar::keepFor(account);
}

void UnsentEdits::noteKeptFileFor(const QString &account, const QString &fingerprint)
{
    std::optional<PlistValue> state = kept(account);
    // Without a kept state nothing is written, so a late note cannot bring back an entry already
    // taken back or dropped.
    if (!state)
        return;
    state->dict()->insert(kFileFingerprintKey, fingerprint);
    defaults().set(keptKey(account), std::move(*state));
    defaults().synchronize();
}

std::optional<UnsentEdits::Kept> UnsentEdits::keptFor(const QString &account)
{
    const std::optional<PlistValue> state = kept(account);
    if (!state)
        return std::nullopt;
    return Kept { QUrl::fromLocalFile(state->string(kFileKey).value_or(QString())), state->string(kFileFingerprintKey),
        state->string(kServerKey).value_or(QString()) };
}

void UnsentEdits::takeBackFor(const QString &account)
{
    const std::optional<PlistValue> state = kept(account);
    if (!state)
        return;
    for (const QString &key : syncStateKeys()) {
        const PlistValue &value = (*state)[key];
        // Removing the key keeps a value set under another login from mixing with the restored
        // state.
        if (value.isAbsent())
            defaults().remove(key);
        else
            defaults().set(key, value);
    }
    // The kept copy goes after its values have been set again.
    defaults().remove(keptKey(account));
    defaults().synchronize();
    LastSyncedBar::takeBackFor(account);
}

void UnsentEdits::dropFor(const QString &account)
{
    defaults().remove(keptKey(account));
    defaults().synchronize();
    LastSyncedBar::forget(account);
}
