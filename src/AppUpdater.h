#pragma once

#include "ReplyCaps.h"
#include "UpdateManifest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Self-update: finds a newer release from the manifest of the selected region's update site,
// offers it, and installs it. The archive is checked against the manifest's SHA-256 and its
// Ed25519 signature before anything is unpacked, the bundle inside against its own signature
// before anything is run; a script swaps the bundles after the application has quit.
class AppUpdater
{
public:
    // The programs the installer script runs.
    struct Tools
    {
        QString bash = QStringLiteral("/bin/bash");
        QString cp = QStringLiteral("/bin/cp");
        QString setsid = QStringLiteral("/usr/bin/setsid");
    };

    // The bundle's own information file; its "CFBundleShortVersionString" is the version the
    // signed bundle holds, which must be newer than the running one.
    static constexpr auto kBundleInfoFile = "Info.plist";

    // What the updater takes from the running application; tests replace each part.
    struct Environment
    {
        std::function<QStringList()> arguments;
        // The running bundle ("<Name>.app"), none when the program does not run from one.
        std::function<std::optional<QString>()> runningBundle;
        std::function<qint64()> processId;
        // Ends the application normally; called on the main thread.
        std::function<void()> quit;
        // Raw Ed25519 public key that archives and bundles must be signed with.
        QByteArray publicKey;
        Tools tools;
        // An archive larger than this is not downloaded any further.
        qint64 maxArchiveBytes = ReplyCaps::kUpdateArchive;
    };

    static AppUpdater &shared();

    // Starts the check and returns at once; a newer release is offered on the main thread.
    void checkForUpdate();
    // The check itself: ends once the manifest was read and a newer release's offer was queued.
    QCoro::Task<void> check();
    // The application's version, "0.0.0" when it has none.
    QString currentVersion() const;
    // The update site of a region ("china_mainland"/"cn", "international"/"over", "local"; any other
    // value gives the China-mainland site).
    static QString baseURL(const QString &region);
    // The numbers of a version: whole decimal numbers within 64 bits, separated by single dots,
    // nothing else. None for any other text ("1.0.0-beta.2", "1..3", "").
    static std::optional<QList<quint64>> versionNumbers(const QString &version);
    // True when both are versions and the candidate is strictly newer; places missing at the end
    // count as 0. A text that is not a version is never newer, nor older.
    static bool isNewer(const QString &candidate, const QString &reference);

    // The manifest address for this run: "--update-url", "--update-region", the setting
    // "UpdateManifestURL", else the saved region's site.
    QUrl manifestURL() const;
    // Fetches and decodes the manifest as the check does, logging failures; none on failure.
    QCoro::Task<std::optional<UpdateManifest>> fetchManifest() const;
    // Asks the user (not with "--auto-update") and installs on acceptance. Main thread.
    void promptUpdate(const UpdateManifest &manifest);
    // Starts the installation. Main thread; failures are logged.
    void performUpdate(const UpdateManifest &manifest);
    // The installation: true when the installer script runs and the application was asked to quit.
    QCoro::Task<bool> install(UpdateManifest manifest) const;

    // Lower-case hexadecimal SHA-256.
    static QString sha256Hex(const QByteArray &data);
    // Empties the folder (creating it and its parents). Throws DomainError when it cannot be made
    // or the path is empty.
    static void makeCleanDir(const QString &path);
    // The first item below the folder with this exact extension that is not a link; links are not
    // followed.
    static std::optional<QString> findFile(const QString &extension, const QString &folder);
    // Writes "updater.sh" into the work folder and starts it detached. False (logged) on failure.
    bool spawnUpdaterScript(
        qint64 oldPID, const QString &newApp, const QString &appBundle, const QString &workDir) const;
    static QString updaterScript(
        qint64 oldPID, const QString &newApp, const QString &appBundle, const QString &workDir, const Tools &tools);
    // The text as one single-quoted shell word.
    static QString shellQuoted(const QString &text);
    // $XDG_CACHE_HOME/com.quelna.Verdane/update; empty when the user has no caches folder.
    static QString workDir();

    Environment &environment() { return m_environment; }
    static Environment defaultEnvironment();

private:
    AppUpdater();

    QString selectedRegion() const;
    // Everything after the download and its digest, on a worker thread: the signature, unpacking,
    // the bundle's own version against `runningVersion`, the copy and the script. True when the
    // script runs.
    bool prepareAndSpawn(const QString &archivePath, const UpdateManifest &manifest, const QString &appBundle,
        const QString &runningVersion) const;

    Environment m_environment;
};
