/*
 * Decides whether a newer release exists and offers it. A check picks the manifest address from
 * the command line, the settings or the region, fetches and decodes the manifest, and compares its
 * version with the running one. A newer one is queued as an offer on the application object's
 * thread, and acceptance passes the manifest to performUpdate. Arguments and the other facts about
 * the running program come through m_environment, whose functions are asked at the time of use. A
 * failed fetch or an unreadable manifest is logged and ends the check without an offer.
 */
#include "AppUpdater.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "NetworkUtils.h"
#include "Timing.h"
#include "UpdateAddress.h"
#include "platform/AlertPresenter.h"
#include "platform/CodeSignature.h"
#include "platform/DomainError.h"
#include "platform/ServerAddresses.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkReply>

#include <algorithm>

namespace {

const QString kManifestPath = QStringLiteral("/verdane/version.json");

// The argument right after the first occurrence of the flag, whatever it is.
std::optional<QString> valueAfter(const QStringList &arguments, const QString &flag)
{
    // indexOf gives -1 for an absent flag, and a flag in last place has no value: for "app
    // --update-url" the index is 1 and 2 >= 2, so the result is none.
    const qsizetype index = arguments.indexOf(flag);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

// Absent, empty and malformed text all come out as none, which lets manifestURL fall through to
// its next source with a single test. StrictMode rejects a malformed address where the default
// mode would try to repair it.
std::optional<QUrl> parsedAddress(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl address(*text, QUrl::StrictMode);
    return address.isValid() ? std::optional<QUrl>(address) : std::nullopt;
}

// Looks only at the direct parent of the program's folder: "/opt/Verdane.app/bin" gives
// "/opt/Verdane.app", while a program two levels below the bundle gives none.
std::optional<QString> bundleAbove(const QString &binaryFolder)
{
    QDir folder(binaryFolder);
    if (!folder.cdUp() || !folder.dirName().endsWith(QLatin1String(".app")))
        return std::nullopt;
    return folder.absolutePath();
}

} // namespace

AppUpdater::AppUpdater()
    : m_environment(defaultEnvironment())
{ }

AppUpdater &AppUpdater::shared()
{
    static AppUpdater updater;
    return updater;
}

AppUpdater::Environment AppUpdater::defaultEnvironment()
{
    Environment environment;
    // Lambdas put off the reading until each call, because the arguments and the program's folder
    // are known only once the QCoreApplication exists. The key is stored right away.
    environment.arguments = [] { return QCoreApplication::arguments(); };
    environment.runningBundle = [] { return bundleAbove(QCoreApplication::applicationDirPath()); };
    environment.processId = [] { return QCoreApplication::applicationPid(); };
    environment.quit = [] { QCoreApplication::quit(); };
    environment.publicKey = CodeSignature::builtInPublicKey();
    return environment;
}

QString AppUpdater::currentVersion() const
{
    const QString version = QCoreApplication::applicationVersion();
    // The fallback must be a valid version: with an empty text isNewer would return false for
    // every candidate.
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

QString AppUpdater::baseURL(const QString &region)
{
    using ServerAddresses::Name;
    if (region == QLatin1String("international") || region == QLatin1String("over"))
        return ServerAddresses::value(Name::UpdateUrlInternational);
    if (region == QLatin1String("local"))
        return ServerAddresses::value(Name::UpdateUrlLocal);
    return ServerAddresses::value(Name::UpdateUrlChinaMainland);
}

std::optional<QList<quint64>> AppUpdater::versionNumbers(const QString &version)
{
    QList<quint64> numbers;
    for (const QString &piece : version.split(QLatin1Char('.'))) {
        // toULongLong alone would also accept surrounding spaces and a leading plus sign, hence
        // the digit test; ok catches numbers beyond 64 bits. split keeps empty pieces, so "1..3"
        // and "" fail here too.
        const bool digitsOnly = !piece.isEmpty()
            && std::all_of(piece.cbegin(), piece.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        bool ok = false;
        const quint64 number = piece.toULongLong(&ok, 10);
        if (!digitsOnly || !ok)
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

bool AppUpdater::isNewer(const QString &candidate, const QString &reference)
{
    const std::optional<QList<quint64>> newer = versionNumbers(candidate);
    const std::optional<QList<quint64>> older = versionNumbers(reference);
    if (!newer || !older)
        return false;
    // Compares numbers, not text, and the first difference decides: "1.10" is newer than "1.9"
    // because 10 > 9. The shorter list is padded with 0, so "1.2" equals "1.2.0" and is older than
    // "1.2.1".
    for (qsizetype i = 0; i < std::max(newer->size(), older->size()); ++i) {
        const quint64 left = newer->value(i, 0);
        const quint64 right = older->value(i, 0);
        if (left != right)
            return left > right;
    }
    return false;
}

QString AppUpdater::selectedRegion() const
{
    return UserDefaults::standard().string(QStringLiteral("selectedRegion")).value_or(QStringLiteral("china_mainland"));
}

QUrl AppUpdater::manifestURL() const
{
    const QStringList arguments = m_environment.arguments();
    if (const auto address = parsedAddress(valueAfter(arguments, QStringLiteral("--update-url"))))
        return *address;
    // An unusable "--update-url" does not stop the check; it falls through to here. An unknown
    // region name still yields an address, since baseURL maps it to the default site.
    if (const auto region = valueAfter(arguments, QStringLiteral("--update-region"))) {
        if (const auto address = parsedAddress(baseURL(*region) + kManifestPath))
            return *address;
    }
    if (const auto address = parsedAddress(UserDefaults::standard().string(QStringLiteral("UpdateManifestURL"))))
        return *address;
    return QUrl(baseURL(selectedRegion()) + kManifestPath);
}

void AppUpdater::checkForUpdate()
{
    check().then([] {},
        [](const std::exception &error) { VLOG(QStringLiteral("更新检查失败: ") + QString::fromUtf8(error.what())); });
}

QCoro::Task<void> AppUpdater::check()
{
    const std::optional<UpdateManifest> manifest = co_await fetchManifest();
    if (!manifest)
        co_return;
    // isNewer would also return false for an invalid version; testing it first gives that case a
    // log line of its own.
    if (!versionNumbers(manifest->version)) {
        VLOG(QStringLiteral("更新清单版本号[%1]无效，放弃更新").arg(Logger::outside(manifest->version)));
        co_return;
    }
    if (!isNewer(manifest->version, currentVersion()))
        co_return;
    // Queued even when already on that thread, so the modal alert opens from the event loop and
    // not inside this coroutine. The manifest is copied into the lambda because the local one is
    // gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, manifest = *manifest] { promptUpdate(manifest); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<UpdateManifest>> AppUpdater::fetchManifest() const
{
    const QUrl address = manifestURL();
    VLOG(QStringLiteral("检查更新: 清单=") + address.toString() + QStringLiteral(" 当前=") + currentVersion());
    QNetworkRequest request(address);
    request.setTransferTimeout(Timing::scaledMs(Timing::kUpdateCheckTimeout));
    // Both cache settings go together: a cached manifest could hide a new release, and this reply
    // is not stored for later requests.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));

    QByteArray data;
    try {
        data = co_await UpdateAddress::get(std::move(request), ReplyCaps::kUpdateManifest);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("更新检查失败: ") + error.message());
        co_return std::nullopt;
    }
    try {
        co_return UpdateManifest::decode(data);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("更新清单解析失败: ") + Logger::outside(error.message()));
        co_return std::nullopt;
    }
}

void AppUpdater::promptUpdate(const UpdateManifest &manifest)
{
    if (m_environment.arguments().contains(QStringLiteral("--auto-update"))) {
        performUpdate(manifest);
        return;
    }
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = MBS(QStringLiteral("update.available.title"), QString());
    alert.informativeText = MBSFormat(QStringLiteral("update.available.info"), QString(), manifest.version);
    if (manifest.notes && !manifest.notes->isEmpty())
        alert.informativeText += QStringLiteral("\n\n") + *manifest.notes;
    alert.buttons
        = { MBS(QStringLiteral("update.download_restart"), QString()), MBS(QStringLiteral("update.later"), QString()) };
    // The result 0 stands for the first entry of the button list, the download, so the order of
    // the buttons above must stay in step with this test.
    if (AlertPresenter::current().runModal(alert) == 0)
        performUpdate(manifest);
}
