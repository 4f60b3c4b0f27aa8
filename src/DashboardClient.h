#pragma once

#include "ReplyCaps.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

// The error of every dashboard request. description() is the text shown to the user.
class DashServerError : public std::exception
{
public:
    enum class Kind { http, server, decoding };

    // "HTTP <status>", followed by " · <body>" when the body is not empty.
    static DashServerError http(int statusCode, QString bodyText);
    // The server's (or our own) message, shown unchanged.
    static DashServerError server(QString message);
    // "数据解析失败"
    static DashServerError decoding();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString &bodyText() const { return m_text; }
    const QString &message() const { return m_text; }
    QString description() const;

    const char *what() const noexcept override { return m_what.constData(); }

private:
    DashServerError(Kind kind, int statusCode, QString text);

    Kind m_kind;
    int m_statusCode;
    QString m_text;
    QByteArray m_what;
};

// The API server address of the saved region ("selectedRegion"), read afresh at every call.
QString dashCurrentServerURL();
// "中国大陆节点", "国际节点" or "本地节点" for the saved region.
QString dashRegionDisplayName();
// The session token; empty when logged out. The saved "global_identify" wins whenever it is saved,
// even empty; the process-wide token only stands in when nothing is saved.
QString dashIdentify();
// The account name saved at login ("saved_username"), or empty.
QString dashAccountEmail();

// One version of the account's bookmark data on the server.
struct DashHistoryRecord
{
    qint64 timeMs = 0;
    std::optional<QString> tag;

    QDateTime date() const;
    // timeMs in decimal: the key the server knows the version by.
    QString timeKey() const;
};

// One shared link.
struct DashShareItem
{
    QString shareId;
    QString title;
    qint64 createdAtMs = 0;
    qint64 expireAtMs = 0; // 0 or less: never expires
    qint64 viewCount = 0;
    qint64 bookmarkCount = 0;
    bool passwordEnabled = false;

    QDateTime createdAt() const;
    bool isExpired() const;
    // The largest finite double for a link that never expires; negative once expired.
    double remainingSeconds() const;
    QUrl url() const;
};

// The account's state on the server, from the version check request.
struct DashServerSnapshot
{
    qint64 version = 0;
    QString accountEmail;
    qint64 foreverCount = 0;
    bool hasChrome = false;
    bool hasSafari = false;
    std::optional<QString> cloudJSON;
    int cloudLeaves = 0;
    double cloudSizeKB = 0;
};

// The requests behind the version history and the shared links. Every operation runs on the main
// thread; the demo switch answers the two lists and the snapshot with sample data.
class DashboardClient
{
public:
    struct ShareCreated
    {
        QString shareId;
        qint64 expireAtMs = 0;
        bool passwordEnabled = false;
        qint64 bookmarkCount = 0;
    };

    using Headers = QList<std::pair<QString, QString>>;

    static DashboardClient &shared();
    // "--dash-demo" on the command line, or the saved "dash_demo_enabled".
    static bool isDemo();

    QCoro::Task<QList<DashHistoryRecord>> historyList() const;
    QCoro::Task<> recover(QString timeKey) const;
    // Keeps the version permanently (save) or releases it.
    QCoro::Task<> setForever(QString timeKey, QString tag, bool save) const;
    QCoro::Task<QList<DashShareItem>> listShares() const;
    QCoro::Task<> deleteShare(QString shareId) const;

    QCoro::Task<DashServerSnapshot> fetchServerSnapshot() const;
    QCoro::Task<ShareCreated> createShare(
        QJsonArray bookmarks, QString title, std::optional<QString> password, qint64 expireHours) const;
    // Bookmarks (nodes with a non-empty "url") in a node tree, through every "children".
    static int countChromeLeaves(const QJsonArray &nodes);

private:
    // Sends one request to the region's server and gives the reply object. Throws
    // DashServerError, or DomainError for a transport failure or a reply of more than `maxBytes`.
    static QCoro::Task<QJsonObject> post(QString code, std::optional<QJsonObject> body, Headers extraHeaders = {},
        qint64 maxBytes = ReplyCaps::kDashboard);
    // A list request: the reply's array under `listKey`, one record for each entry that parses;
    // the demo rows instead while the demo switch is on.
    template <typename Record>
    static QCoro::Task<QList<Record>> fetchList(QString code, QString listKey, QList<Record> (*demoRows)(),
        std::optional<Record> (*parse)(const QJsonObject &));
};
