/*
 * Sends the account requests as POSTs told apart by a code header and turns the replies into
 * sessions or snapshots. Every operation goes through post, which makes a failed fetch a network
 * error and a refusal a server error, so the code after it sees successful replies alone. Login
 * and registration share sessionRequest and differ in their code. The static readers work on the
 * reply without the service, which lets the snapshot be read on another thread.
 */
#include "MBAuthService.h"

#include "BackgroundTask.h"
#include "JsonNumbers.h"
#include "LanguageManager.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "platform/SessionTokenStore.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cmath>

namespace {

const QString kPost = QStringLiteral("POST");

// A JSON number that is exactly an integer, else 0.
qint64 exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Fractions such as 2.5 give 0, and so does NaN, which differs from itself. The limit keeps
    // the cast below in range, since 2^63 does not fit a qint64.
    if (std::trunc(number) != number || std::fabs(number) >= 0x1p63)
        return 0;
    // Reads the integer as Qt stored it, because the double may be rounded: 9007199254740993 would
    // come out as 9007199254740992.
    return value.toInteger(qint64(number));
}

// All or nothing: one element that is not a string empties the list, so ["a", 3, "b"] gives no
// texts. A value that is no array gives none either.
QStringList noticeTexts(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return {};
        texts.append(element.toString());
    }
    return texts;
}

// Accepts true and the number 1. The text "true", the number 2 and a missing field all read as
// false.
bool readsAsTrue(const QJsonValue &value)
{
    return (value.isBool() && value.toBool()) || (value.isDouble() && value.toDouble() == 1.0);
}

} // namespace

MBAuthService::MBAuthService(QString baseURL, std::optional<QString> identify, QString language, QString version)
    : m_baseURL(std::move(baseURL))
    , m_language(std::move(language))
    , m_version(std::move(version))
    , m_identify(std::move(identify))
{ }

QString MBAuthService::defaultLanguage()
{
    return LanguageManager::currentLanguage();
}

QString MBAuthService::defaultVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

QString MBAuthService::serverLanguageCode(const QString &language)
{
    if (language == QLatin1String("zh-Hans"))
        return QStringLiteral("zh-CN");
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral("zh-TW");
    return language;
}

QCoro::Task<MBAuthSession> MBAuthService::login(QString username, QString password) const
{
    return sessionRequest(QStringLiteral("1000"), std::move(username), std::move(password));
}

QCoro::Task<MBAuthSession> MBAuthService::registerAccount(QString username, QString password) const
{
    return sessionRequest(QStringLiteral("1001"), std::move(username), std::move(password));
}

QCoro::Task<MBAuthSession> MBAuthService::sessionRequest(QString code, QString username, QString password) const
{
    QJsonObject body;
    body.insert(QStringLiteral("username"), username);
    body.insert(QStringLiteral("password"), password);
    // QCoro tasks start at once, so post has read the service's fields before login or
    // registerAccount returns. The username is copied into the body because it is needed again
    // after the reply.
    const QJsonObject reply = co_await post(std::move(code), std::move(body));
    co_return session(reply, username);
}

QCoro::Task<void> MBAuthService::requestPasswordReset(QString email) const
{
    QJsonObject body;
    body.insert(QStringLiteral("username"), email);
    // The reply's content is not used: returning without an exception is the whole result, as in
    // destroyAccount.
    co_await post(QStringLiteral("1021"), std::move(body));
}

QCoro::Task<MBAccountSnapshot> MBAuthService::fetchAccountSnapshot() const
{
    const QJsonObject reply = co_await post(QStringLiteral("1009"), {});
    // Notices can be long: they are read on a worker. A named function object: GCC 12 copies
    // lambda captures wrongly inside a co_await expression.
    auto read = [reply] { return snapshot(reply); };
    MBAccountSnapshot result = co_await runInBackground(std::move(read));
    co_return result;
}

QCoro::Task<void> MBAuthService::destroyAccount() const
{
    co_await post(QStringLiteral("1008"), {});
}

// The envelope of every account request. The fields are read before the first suspension, so
// nothing of the service is touched once the request is on its way.
QCoro::Task<QJsonObject> MBAuthService::post(QString code, QJsonObject body) const
{
    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("code"), code);
    headers.insert(QStringLiteral("lang"), serverLanguageCode(m_language));
    headers.insert(QStringLiteral("version"), m_version);
    // An empty token counts as none, and the header is then left out instead of being sent blank.
    if (m_identify && !m_identify->isEmpty())
        headers.insert(QStringLiteral("identify"), *m_identify);

    QJsonObject reply;
    // The try covers the fetch alone. Were the check below inside it, the server error thrown
    // there would be caught and turned into a network error.
    try {
        reply = co_await NetworkUtils::fetchServerData(
            kPost, m_baseURL, std::move(headers), std::move(body), ReplyCaps::kAccount);
    } catch (...) {
        throw MBAuthError::network();
    }
    if (!readsAsTrue(reply.value(QStringLiteral("success")))) {
        const QJsonValue message = reply.value(QStringLiteral("message"));
        const QJsonValue params = reply.value(QStringLiteral("params"));
        // A message that is not a string leaves the error without a key, which later gives the
        // generic text. A missing "params" becomes none, while an explicit JSON null is kept as a
        // value.
        throw MBAuthError::server(message.isString() ? std::optional(message.toString()) : std::nullopt,
            params.isUndefined() ? std::nullopt : std::optional(params));
    }
    co_return reply;
}

MBAuthSession MBAuthService::session(const QJsonObject &reply, const QString &fallbackUsername)
{
    const QJsonValue identify = reply.value(QStringLiteral("identify"));
    // The token is checked before anything is returned, so a reply that reports success without a
    // well-formed one still fails.
    if (!identify.isString() || !SessionTokenStore::isWellFormed(identify.toString()))
        throw MBAuthError::malformedResponse();
    // A missing or non-text name reads as empty, and the name the user entered takes its place.
    const QString username = reply.value(QStringLiteral("username")).toString();
    return { identify.toString(), username.isEmpty() ? fallbackUsername : username };
}

// Lenient where session is strict: a figure that cannot be read becomes 0 and the rest of the
// snapshot survives.
MBAccountSnapshot MBAuthService::snapshot(const QJsonObject &reply)
{
    MBProfile profile;
    profile.cloudBookmarkCount = exactInteger(reply.value(QStringLiteral("totalBookmarks")));
    profile.storageUsed = JsonNumbers::truncated(reply.value(QStringLiteral("storageUsed"))).value_or(0);
    profile.storageTotal = JsonNumbers::truncated(reply.value(QStringLiteral("storageTotal"))).value_or(0);
    profile.syncCount = JsonNumbers::decimal(reply.value(QStringLiteral("syncCount")).toString()).value_or(0);
    qsizetype dropped = 0;
    // parseAll writes the dropped count through the pointer, so it has to run before the result is
    // put together.
    QList<MBNoticeItem> notices
        = MBNoticeParser::parseAll(noticeTexts(reply.value(QStringLiteral("message"))), &dropped);
    return { profile, std::move(notices), dropped };
}
