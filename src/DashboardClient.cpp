/*
 * Talks to the bookmark server: each request is a POST to the same regional address, told apart by
 * its "code" header and tied to the account by "identify". post() checks the token and the
 * address, sends, and passes the response to judgeReply(), which returns the JSON object or throws
 * DashServerError, so the calls built on it handle success only. fetchList() adds demo rows and
 * row parsing for the two lists, and fetchServerSnapshot() has a demo branch of its own. Region
 * and token are looked up again for each request, so a changed setting applies from the next one.
 */
#include "DashboardClient.h"

#include "BackgroundTask.h"
#include "DashboardTheme.h"
#include "JsonNumbers.h"
#include "NetworkUtils.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThread>

#include <limits>

using namespace Qt::StringLiterals;

// ---- errors

DashServerError::DashServerError(Kind kind, int statusCode, QString text)
    : m_kind(kind)
    , m_statusCode(statusCode)
    , m_text(std::move(text))
{
    // Has to come after the member initialisers, since description() reads the kind, status and
    // text.
    m_what = description().toUtf8();
}

DashServerError DashServerError::http(int statusCode, QString bodyText)
{
    return DashServerError(Kind::http, statusCode, std::move(bodyText));
}

DashServerError DashServerError::server(QString message)
{
    return DashServerError(Kind::server, 0, std::move(message));
}

DashServerError DashServerError::decoding()
{
    return DashServerError(Kind::decoding, 0, QString());
}

QString DashServerError::description() const
{
    switch (m_kind) {
    case Kind::http:
        // Status 502 with the text "busy" reads "HTTP 502 · busy"; without text it is just "HTTP
        // 502".
        return m_text.isEmpty() ? u"HTTP %1"_s.arg(m_statusCode) : u"HTTP %1 · %2"_s.arg(m_statusCode).arg(m_text);
    case Kind::server:
        return m_text;
    case Kind::decoding:
        return u"数据解析失败"_s;
    }
    Q_UNREACHABLE();
}

// ---- region, token, account

namespace {

QString savedRegion()
{
    return UserDefaults::standard().string(u"selectedRegion"_s).value_or(u"china_mainland"_s);
}

// "<server>/share/<id>", the id percent-encoded as one path segment. No link for the ids "." and
// "..", which every browser would resolve as a step up the path.
QUrl dashShareLinkURL(const QString &shareId)
{
    // Percent-encoding leaves dots alone, so these two ids must be caught before it.
    if (shareId == QLatin1String(".") || shareId == QLatin1String(".."))
        return QUrl();
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(shareId));
    // Strict parsing gives an invalid QUrl for a malformed link instead of trying to repair it.
    return QUrl(dashCurrentServerURL() + u"/share/"_s + encodedId, QUrl::StrictMode);
}

} // namespace

QString dashCurrentServerURL()
{
    return ViewController::resolvedServerURL(savedRegion());
}

QString dashRegionDisplayName()
{
    const QString region = savedRegion();
    if (region == QLatin1String("international"))
        return dashL(u"dash.region.international"_s, u"国际节点"_s);
    if (region == QLatin1String("local"))
        return dashL(u"dash.region.local"_s, u"本地节点"_s);
    // Also the name shown for a saved region that matches none of the known values.
    return dashL(u"dash.region.china"_s, u"中国大陆节点"_s);
}

QString dashIdentify()
{
    // A saved token that could not travel as a header counts as none saved, the process-wide one
    // included: nothing is sent for it.
    if (const std::optional<QString> saved = UserDefaults::standard().string(SessionTokenStore::kKey))
        return SessionTokenStore::isWellFormed(*saved) ? *saved : QString();
    return global_identify;
}

QString dashAccountEmail()
{
    return UserDefaults::standard().string(u"saved_username"_s).value_or(QString());
}

// ---- records

QDateTime DashHistoryRecord::date() const
{
    return QDateTime::fromMSecsSinceEpoch(timeMs);
}

QString DashHistoryRecord::timeKey() const
{
    // The same decimal millisecond form that historyRecord() parses from a reply's "time".
    return QString::number(timeMs);
}

QDateTime DashShareItem::createdAt() const
{
    return QDateTime::fromMSecsSinceEpoch(createdAtMs);
}

bool DashShareItem::isExpired() const
{
    // An expiry below 1 means the share never expires. The comparison is strict, so a share is
    // still valid in the very millisecond of its expiry.
    return expireAtMs >= 1 && expireAtMs < QDateTime::currentMSecsSinceEpoch();
}

double DashShareItem::remainingSeconds() const
{
    // Without an expiry the result is the largest double, so it compares as later than any real
    // deadline.
    if (expireAtMs < 1)
        return std::numeric_limits<double>::max();
    // Converted to double before dividing to keep fractions: 1500 ms ahead gives 1.5, and 2000 ms
    // past the expiry gives -2.
    return double(expireAtMs - QDateTime::currentMSecsSinceEpoch()) / 1000;
}

QUrl DashShareItem::url() const
{
    return dashShareLinkURL(shareId);
}

// ---- reading replies

namespace {

// The reply's list under `key`: empty unless it is an array of objects only.
QList<QJsonObject> objectList(const QJsonObject &reply, const QString &key)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &element : reply.value(key).toArray()) {
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<DashHistoryRecord> historyRecord(const QJsonObject &entry)
{
    const QJsonValue time = entry.value(u"time"_s);
    // The time must be a JSON string of decimal digits; a plain JSON number is refused and the
    // record with it. A missing or non-string tag only leaves the tag unset.
    const std::optional<qint64> timeMs = time.isString() ? JsonNumbers::decimal(time.toString()) : std::nullopt;
    if (!timeMs)
        return std::nullopt;
    const QJsonValue tag = entry.value(u"tag"_s);
    return DashHistoryRecord { *timeMs, tag.isString() ? std::optional<QString>(tag.toString()) : std::nullopt };
}

std::optional<DashShareItem> shareItem(const QJsonObject &entry)
{
    const QJsonValue shareId = entry.value(u"shareId"_s);
    if (!shareId.isString())
        return std::nullopt;
    // A missing or unusable number becomes 0, which for "expireAt" then reads as a share without
    // expiry. Only a missing "shareId" rejects the entry.
    auto integer = [&](const char *key) { return JsonNumbers::truncated(entry.value(QLatin1String(key))).value_or(0); };
    return DashShareItem { shareId.toString(), entry.value(u"title"_s).toString(), integer("createdAt"),
        integer("expireAt"), integer("viewCount"), integer("bookmarkCount"),
        entry.value(u"passwordEnabled"_s).toBool(false) };
}

QList<DashHistoryRecord> demoHistory()
{
    const qint64 nowSeconds = QDateTime::currentSecsSinceEpoch();
    // Offsets are seconds back from now: 86400 is one day ago and 1036800 is twelve.
    auto row = [&](qint64 offsetSeconds, std::optional<QString> tag) {
        return DashHistoryRecord { (nowSeconds - offsetSeconds) * 1000, std::move(tag) };
    };
    return { row(86400, u"我的快照"_s), row(172800, std::nullopt), row(432000, std::nullopt), row(1036800, u"111"_s),
        row(2592000, u"222"_s) };
}

QList<DashShareItem> demoShares()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Both shares span 30 days: the first was created 3 days ago and has 27 left. The LL suffix is
    // needed because 2332800 * 1000 exceeds a 32-bit int.
    return {
        { u"a1b2c3"_s, u"前端书签合集"_s, nowMs - 259200 * 1000LL, nowMs + 2332800 * 1000LL, 132, 86, false },
        { u"d4e5f6"_s, u"设计资源"_s, nowMs - 777600 * 1000LL, nowMs + 1814400 * 1000LL, 47, 22, true },
    };
}

// ---- the envelope

// The reply bytes as text; empty when they are not valid UTF-8.
QString utf8Text(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. The decoding runs when its result is turned into the QString, so hasError() must
    // be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Returns the reply object or throws, and the order of the checks decides which error is seen. A
// 404 with {"message":"gone"} throws "gone", a 404 with plain text throws "HTTP 404 · " and that
// text, and a 200 whose body is an array throws as HTTP 200.
QJsonObject judgeReply(const NetworkUtils::Response &response)
{
    const QVariant status = response.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means that no HTTP answer arrived, reported as status 0.
    if (!status.isValid())
        throw DashServerError::http(0, QString());
    const int statusCode = status.toInt();
    const QByteArray &bytes = response.body;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    // An error status fails whatever its body says; the server's own words are shown when it gave some.
    if (statusCode < 200 || statusCode > 299) {
        const QJsonValue message = object.value(u"message"_s);
        if (message.isString())
            throw DashServerError::server(message.toString());
    }
    if (statusCode < 200 || statusCode > 299 || !document.isObject())
        throw DashServerError::http(statusCode, utf8Text(bytes));
    const QJsonValue success = object.value(u"success"_s);
    // Only a boolean false is a failure here; a reply without "success", or with another type
    // there, passes as good.
    if (success.isBool() && !success.toBool()) {
        const QJsonValue message = object.value(u"message"_s);
        throw DashServerError::server(message.isString() ? message.toString() : QString());
    }
    return object;
}

// Awaits a request whose reply holds nothing beyond its success.
QCoro::Task<> completion(QCoro::Task<QJsonObject> request)
{
    // The reply object is dropped, but an error thrown by the request still reaches whoever awaits
    // this task.
    co_await std::move(request);
}

// Initializer lists live outside the coroutines: GCC 12 cannot compile them inside one.
DashboardClient::Headers snapshotHeaders()
{
    return { { u"User-Agent"_s, u"Mozilla/5.0 (Macintosh) Safari"_s } };
}

QJsonObject shareBody(
    const QJsonArray &bookmarks, const QString &title, const std::optional<QString> &password, qint64 expireHours)
{
    QJsonObject body { { u"bookmarks"_s, bookmarks }, { u"title"_s, title }, { u"expireHours"_s, expireHours } };
    // An empty password counts as none, so the key is left out instead of being sent empty.
    if (password && !password->isEmpty())
        body.insert(u"password"_s, *password);
    return body;
}

} // namespace

// The common path of all requests. Token and address are checked before anything is sent, and
// every failure found here or in judgeReply() surfaces as a DashServerError when the task is
// awaited.
QCoro::Task<QJsonObject> DashboardClient::post(
    QString code, std::optional<QJsonObject> body, Headers extraHeaders, qint64 maxBytes)
{
    // Callers must be on the application's main thread; Q_ASSERT checks this only in builds that
    // keep assertions.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Read once, so the token tested for being empty is the one that is sent.
    const QString identify = dashIdentify();
    if (identify.isEmpty())
        throw DashServerError::server(dashL(u"dash.error.not_login"_s, u"尚未登录，请先登录账户"_s));
    const QUrl target(dashCurrentServerURL());
    if (!target.isValid() || (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http")))
        throw DashServerError::http(0, QString());

    QNetworkRequest request(target);
    request.setTransferTimeout(Timing::scaledMs(Timing::kDashRequestTimeout));
    request.setRawHeader("code", code.toUtf8());
    request.setRawHeader("identify", identify.toUtf8());
    request.setRawHeader("browser", "Safari");
    // setRawHeader() replaces a header of the same name, so an extra header wins over the fixed
    // ones set above.
    for (const auto &[name, value] : extraHeaders)
        request.setRawHeader(name.toUtf8(), value.toUtf8());

    // Without a body the payload stays unset and no content type is declared; an empty object
    // would still be sent as "{}".
    std::optional<QByteArray> payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    const NetworkUtils::Response response
        = co_await NetworkUtils::exchange(std::move(request), "POST", std::move(payload), maxBytes);
    co_return judgeReply(response);
}

// ---- history and shares

DashboardClient &DashboardClient::shared()
{
    static DashboardClient client;
    return client;
}

bool DashboardClient::isDemo()
{
    // Either switch is enough. The saved setting is looked up on each call, so it can change while
    // the program runs.
    return QCoreApplication::arguments().contains(u"--dash-demo"_s)
        || UserDefaults::standard().boolean(u"dash_demo_enabled"_s);
}

// Arguments are taken by value because the coroutine still needs them after it has been suspended,
// for instance listKey once the reply is in. Demo rows come after a short delay and without a
// request, so demo mode needs no login for the lists.
template <typename Record>
QCoro::Task<QList<Record>> DashboardClient::fetchList(
    QString code, QString listKey, QList<Record> (*demoRows)(), std::optional<Record> (*parse)(const QJsonObject &))
{
    if (isDemo()) {
        co_await QCoro::sleepFor(Timing::scaled(Timing::kDashDemoListDelay));
        co_return demoRows();
    }
    const QJsonObject reply = co_await post(code, std::nullopt);
    QList<Record> records;
    for (const QJsonObject &entry : objectList(reply, listKey)) {
        // A row that parse() refuses is skipped and the rest keep their order, whereas a
        // non-object element makes objectList() give up the whole list.
        if (std::optional<Record> record = parse(entry))
            records.append(std::move(*record));
    }
    co_return records;
}

QCoro::Task<QList<DashHistoryRecord>> DashboardClient::historyList() const
{
    // Record is deduced from the two function pointers, so both have to produce the same record
    // type.
    return fetchList(u"1014"_s, u"data"_s, &demoHistory, &historyRecord);
}

QCoro::Task<> DashboardClient::recover(QString timeKey) const
{
    // The record is named by a header, not in a body, so timeKey must be the text from timeKey()
    // unchanged.
    return completion(post(u"1015"_s, std::nullopt, Headers { { u"time"_s, timeKey } }));
}

QCoro::Task<> DashboardClient::setForever(QString timeKey, QString tag, bool save) const
{
    // The tag goes into the body whether saving or not; the "type" header alone tells the two
    // apart, "1" to save and "0" otherwise.
    return completion(post(u"1016"_s, QJsonObject { { u"tag"_s, tag } },
        Headers { { u"time"_s, timeKey }, { u"type"_s, save ? u"1"_s : u"0"_s } }));
}

QCoro::Task<QList<DashShareItem>> DashboardClient::listShares() const
{
    return fetchList(u"1030"_s, u"shares"_s, &demoShares, &shareItem);
}

QCoro::Task<> DashboardClient::deleteShare(QString shareId) const
{
    return completion(post(u"1029"_s, QJsonObject { { u"shareId"_s, shareId } }));
}

// ---- snapshot and share creation

QCoro::Task<DashServerSnapshot> DashboardClient::fetchServerSnapshot() const
{
    // Fields that a branch below does not set keep their defaults, such as cloudJSON in demo mode.
    DashServerSnapshot snapshot;
    if (isDemo()) {
        co_await QCoro::sleepFor(Timing::scaled(Timing::kDashDemoSnapshotDelay));
        snapshot.version = 3;
        snapshot.accountEmail = dashAccountEmail();
        snapshot.hasSafari = true;
        snapshot.cloudLeaves = 464;
        snapshot.cloudSizeKB = 91.3;
        co_return snapshot;
    }
    // This reply carries the entire bookmark tree, so it gets a size cap of its own instead of the
    // default.
    const QJsonObject reply = co_await post(u"1006"_s, std::nullopt, snapshotHeaders(), ReplyCaps::bookmarkTree());
    // The version is expected as a JSON string; a plain number falls back to "0".
    snapshot.version = JsonNumbers::decimal(reply.value(u"version"_s).toString(u"0"_s)).value_or(0);
    snapshot.accountEmail = reply.value(u"a"_s).toString();
    snapshot.foreverCount = JsonNumbers::truncated(reply.value(u"foreverRecords"_s)).value_or(0);
    const QJsonObject source = reply.value(u"source"_s).toObject();
    snapshot.hasChrome = source.value(u"hasChrome"_s).toBool(false);
    snapshot.hasSafari = source.value(u"hasSafari"_s).toBool(false);
    const QJsonValue data = reply.value(u"data"_s);
    // The tree arrives as JSON text inside a string. Without it the text, size and leaf count stay
    // at their defaults.
    if (data.isString()) {
        snapshot.cloudJSON = data.toString();
        // The whole bookmark tree: measured and counted on a worker.
        auto measure = [text = data.toString()] {
            const QByteArray bytes = text.toUtf8();
            const QJsonDocument tree = QJsonDocument::fromJson(bytes);
            // The size is that of the UTF-8 bytes, so 2048 bytes give 2.0. Text that does not
            // parse to an array still gets its size, but counts 0 leaves.
            return std::pair(double(bytes.size()) / 1024, tree.isArray() ? countChromeLeaves(tree.array()) : 0);
        };
        // The lambda owns its copy of the text and returns plain values, so the worker never
        // touches the snapshot; the coroutine fills it in after the await.
        const std::pair<double, int> measured = co_await runInBackground(std::move(measure));
        snapshot.cloudSizeKB = measured.first;
        snapshot.cloudLeaves = measured.second;
    }
    co_return snapshot;
}

// Counts nodes with a non-empty "url" at every depth: a folder with two links and a subfolder
// holding one gives 3. A node with both a url and children adds itself and what lies below. It
// keeps no state between calls, so the worker can run it, and DashBookmarks::containerSummary()
// uses it too, which gives local and cloud trees the same counting rule.
int DashboardClient::countChromeLeaves(const QJsonArray &nodes)
{
    int leaves = 0;
    for (const QJsonValue &element : nodes) {
        if (!element.isObject())
            continue;
        const QJsonObject node = element.toObject();
        if (!node.value(u"url"_s).toString().isEmpty())
            ++leaves;
        const QJsonValue children = node.value(u"children"_s);
        if (children.isArray())
            leaves += countChromeLeaves(children.toArray());
    }
    return leaves;
}

QCoro::Task<DashboardClient::ShareCreated> DashboardClient::createShare(
    QJsonArray bookmarks, QString title, std::optional<QString> password, qint64 expireHours) const
{
    const QJsonObject reply = co_await post(u"1027"_s, shareBody(bookmarks, title, password, expireHours));
    // Missing fields do not fail the call: the id becomes empty, the numbers 0 and the password
    // flag false.
    co_return ShareCreated { reply.value(u"shareId"_s).toString(),
        JsonNumbers::truncated(reply.value(u"expireAt"_s)).value_or(0), reply.value(u"passwordEnabled"_s).toBool(false),
        JsonNumbers::truncated(reply.value(u"bookmarkCount"_s)).value_or(0) };
}
