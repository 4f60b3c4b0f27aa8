// The fake server's stateful mode: accounts with a bookmark tree and a version, and the pushes
// that tell an account's other clients about a new version.
#include "FakeServer.h"

#include "VerdanePayload.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Text that is not JSON, or is JSON but no object, gives an empty object. A frame like that then
// has an empty action, and answerAccountFrame leaves it alone.
QJsonObject parsedObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The server's tree of an uploaded bookmark file: the payload the application would build from it.
std::optional<QByteArray> treeOfBookmarkFile(const QByteArray &bytes)
{
    // The folder and the file in it are deleted on each return, after the payload has been built
    // as a string that no longer needs them.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Bookmarks.plist"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    // QFile buffers what is written. Closing it puts the last bytes on disk before buildPayload
    // opens the same path by name, which could otherwise read a shortened file.
    file.close();
    try {
        return VerdanePayload::buildPayload(QUrl::fromLocalFile(path)).toUtf8();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

// Either this or setAccountTree switches the stateful mode on. Without it accountReply and
// answerAccountFrame decline everything.
void FakeServer::addSession(const QString &account, const QString &token)
{
    m_stateful = true;
    m_sessionAccounts.insert(token, account);
}

void FakeServer::setAccountTree(const QString &account, const QByteArray &tree, qint64 version)
{
    m_stateful = true;
    // Replaces tree and version together and pushes nothing; of the ways to change an account
    // here, only storeVersion tells the other clients.
    m_accounts.insert(account, Account { tree, version });
}

QByteArray FakeServer::accountTree(const QString &account) const
{
    return m_accounts.value(account).tree;
}

qint64 FakeServer::accountVersion(const QString &account) const
{
    return m_accounts.value(account).version;
}

// A token that addSession was never given is its own account name: "t1" maps to "t1" until
// addSession("user", "t1") makes it "user".
QString FakeServer::accountOf(const QString &token) const
{
    return m_sessionAccounts.value(token, token);
}

// No value means that the request is not answered here: the mode is off or the code is none of the
// three below.
std::optional<FakeServer::Reply> FakeServer::accountReply(const Request &request)
{
    if (!m_stateful)
        return std::nullopt;
    const QString token = QString::fromUtf8(request.header("identify"));
    const QByteArray code = request.code();
    if (code == "1006") {
        const Account account = m_accounts.value(accountOf(token));
        // The version goes out as a string here, "7", while pushBookmarkUpdate sends the same
        // version as the number 7.
        return Reply::json(
            { { QStringLiteral("success"), true }, { QStringLiteral("version"), QString::number(account.version) },
                { QStringLiteral("data"), QString::fromUtf8(account.tree) } });
    }
    if (code == "1003") {
        // Only the outer shape is checked. The body is then stored byte for byte, so accountTree
        // returns exactly what was uploaded.
        if (!QJsonDocument::fromJson(request.body).isArray())
            return Reply::json({ { QStringLiteral("success"), false } }, 400);
        return storeVersion(token, request.body);
    }
    // The body is a bookmark file here, not a tree. It is converted first, so both kinds of upload
    // leave the same form in the account, and a file that cannot be converted changes no version.
    if (code == "1044") {
        const std::optional<QByteArray> tree = treeOfBookmarkFile(request.body);
        if (!tree)
            return Reply::json({ { QStringLiteral("success"), false } }, 400);
        return storeVersion(token, *tree);
    }
    return std::nullopt;
}

FakeServer::Reply FakeServer::storeVersion(const QString &token, const QByteArray &tree)
{
    const QString account = accountOf(token);
    // An unknown account is created by its first upload. The version must go up before the push,
    // because pushBookmarkUpdate reads it from the map again.
    Account &state = m_accounts[account];
    state.tree = tree;
    ++state.version;
    pushBookmarkUpdate(account, token);
    return Reply::json({ { QStringLiteral("success"), true } });
}

bool FakeServer::answerAccountFrame(int connection, const QString &text)
{
    if (!m_stateful)
        return false;
    const QJsonObject frame = parsedObject(text);
    const QString action = frame.value(QLatin1String("action")).toString();
    if (action == QLatin1String("register")) {
        // Registering again on the same connection replaces its token, so a connection stands for
        // one token at a time.
        m_registeredTokens.insert(connection, frame.value(QLatin1String("identify")).toString());
        sendJson(connection,
            { { QStringLiteral("action"), QStringLiteral("register") }, { QStringLiteral("success"), true } });
        return true;
    }
    if (action == QLatin1String("heartbeat")) {
        sendJson(connection,
            { { QStringLiteral("action"), QStringLiteral("heartbeat") }, { QStringLiteral("success"), true } });
        return true;
    }
    return false;
}

void FakeServer::pushBookmarkUpdate(const QString &account, const QString &fromToken)
{
    const qint64 version = m_accounts.value(account).version;
    for (auto it = m_registeredTokens.cbegin(); it != m_registeredTokens.cend(); ++it) {
        // Skips every connection of the uploading token, those of other accounts and those for
        // which entry() finds nothing. With tokens a and b on one account and c on another, an
        // upload by a reaches only b.
        if (it.value() == fromToken || accountOf(it.value()) != account || !entry(it.key()))
            continue;
        sendJson(it.key(),
            { { QStringLiteral("action"), QStringLiteral("bookmark_update") },
                { QStringLiteral("identify"), it.value() }, { QStringLiteral("version"), version } });
        // Counts messages, not versions: one upload with two other clients connected adds 2.
        ++m_pushedUpdates;
    }
}
