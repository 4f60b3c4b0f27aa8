// The legacy window's login and registration form and the small JSON request both go through.
#include "ViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "platform/AlertPresenter.h"
#include "platform/ServerAddresses.h"
#include "platform/SessionTokenStore.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {

const QString kRule = QStringLiteral("==========================================");

// Both requests go to the same address with the same kind of body, so the "code" header is what
// tells them apart: 1000 for a login and 1001 for a registration.
QMap<QString, QString> formHeaders(const QString &code)
{
    return { { QStringLiteral("Content-Type"), QStringLiteral("application/json") }, { QStringLiteral("code"), code } };
}

QJsonObject credentials(const QString &username, const QString &password)
{
    return { { QStringLiteral("username"), username }, { QStringLiteral("password"), password } };
}

Alert notice(Alert::Style style, const QString &infoKey)
{
    Alert alert;
    alert.style = style;
    alert.messageText = MBS(QStringLiteral("common.notice"), QString());
    alert.informativeText = MBS(infoKey, QString());
    alert.buttons = { MBS(QStringLiteral("common.ok"), QString()) };
    return alert;
}

// A coroutine that takes its arguments by value because it outlives the call: it can suspend at
// the exchange, and references to the caller's temporaries would dangle once it resumes. The
// completion gets either a body, with the status if there is one, or a failure. An exception other
// than DomainError skips the completion and reaches the error callback in sendPostRequest().
QCoro::Task<void> runPost(QNetworkRequest request, QByteArray body, ViewController::PostCompletion completion)
{
    std::optional<QByteArray> data;
    std::optional<int> status;
    std::optional<DomainError> failure;
    try {
        const NetworkUtils::Response response
            = co_await NetworkUtils::exchange(std::move(request), "POST", std::move(body), ReplyCaps::kAccount);
        data = response.body;
        // The attribute is invalid when no HTTP status was received; the status then stays empty
        // instead of becoming 0.
        const QVariant code = response.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid())
            status = code.toInt();
    } catch (const DomainError &error) {
        failure = error;
    }
    // Called outside the try block, so that an exception thrown by the callback is not taken for a
    // failed request and does not lead to a second call.
    completion(data, status, failure);
}

} // namespace

void ViewController::helpBtn(QObject *)
{
    openURLInDefaultBrowser(ServerAddresses::value(ServerAddresses::Name::SiteUrl));
}

// Returns the trimmed text, or an empty string when the field is null or holds only whitespace: "
// ann " gives "ann". With showAlert, the empty case also raises a warning.
QString ViewController::checkTextField(QLineEdit *field, bool showAlert)
{
    const QString text = field ? field->text().trimmed() : QString();
    if (!text.isEmpty())
        return text;
    if (showAlert)
        AlertPresenter::current().runModal(notice(Alert::Style::Warning, QStringLiteral("alert.empty_field.info")));
    VLOG(QStringLiteral("文本框为空"));
    return QString();
}

void ViewController::OnLoginClick1(QObject *)
{
    const QString username = checkTextField(userName, true);
    VLOG(QStringLiteral("用户名: ") + username);
    // Read before the early return, so a form left blank warns about each of the two fields in
    // turn.
    const QString secret = checkTextField(password, true);
    if (username.isEmpty() || secret.isEmpty())
        return;
    // Must run before selectedServerURL is read, so that the request goes to the updated address.
    updateSelectedServerURL();
    const QString address = selectedServerURL;
    VLOG(kRule);
    VLOG(QStringLiteral("用户登录请求:"));
    VLOG(QStringLiteral("  - 目标服务器: ") + address);
    VLOG(QStringLiteral("  - 请求方法: POST"));
    VLOG(QStringLiteral("  - 请求代码: 1000 (用户登录)"));
    VLOG(QStringLiteral("  - 用户名: ") + username);
    VLOG(kRule);
    VLOG(QStringLiteral("正在发送登录请求到: ") + address);
    // The reply can arrive after the controller is gone, and the weak pointer then drops it. The
    // user name is copied, so the session is stored under the name that was sent even if the field
    // is edited in the meantime.
    QPointer<ViewController> weak(this);
    sendPostRequest(address, credentials(username, secret), formHeaders(QStringLiteral("1000")),
        [weak, username](
            const std::optional<QByteArray> &data, std::optional<int>, const std::optional<DomainError> &error) {
            if (weak)
                weak->handleLoginReply(data, error, username);
        });
}

// Takes the same path as a login, but its reply goes to handleRegisterReply(), which does not
// start a session.
void ViewController::OnRegister(QObject *)
{
    const QString username = checkTextField(userName, true);
    VLOG(QStringLiteral("用户名: ") + username);
    const QString secret = checkTextField(password, true);
    updateSelectedServerURL();
    QPointer<ViewController> weak(this);
    sendPostRequest(selectedServerURL, credentials(username, secret), formHeaders(QStringLiteral("1001")),
        [weak](const std::optional<QByteArray> &data, std::optional<int>, const std::optional<DomainError> &error) {
            if (weak)
                weak->handleRegisterReply(data, error);
        });
}

// Sorts a reply into three outcomes: nullopt when it cannot be used, a pair with false when the
// server reports no success, and a pair with true when it does. For example, {"success":false}
// gives false with the object, while {"success":1} gives nullopt because only a JSON boolean
// counts.
std::optional<std::pair<bool, QJsonObject>> ViewController::readLegacyReply(
    const std::optional<QByteArray> &data, const std::optional<DomainError> &error)
{
    if (error) {
        VLOG(QStringLiteral("请求失败: ") + error->message());
        return std::nullopt;
    }
    if (!data) {
        VLOG(QStringLiteral("无数据"));
        return std::nullopt;
    }
    // The decoding takes place when the result is converted to QString, so hasError() is
    // meaningful only after that. Invalid UTF-8 stops here instead of going on with replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(*data);
    if (decoder.hasError())
        return std::nullopt;
    const std::optional<QJsonValue> value = convertJSONStringToJSONObject(text);
    if (!value) {
        VLOG(QStringLiteral("JSON 转换失败"));
        return std::nullopt;
    }
    // toObject() would turn an array or a plain value into an empty object, so these are rejected
    // first.
    if (!value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    const QJsonValue success = object.value(QLatin1String("success"));
    if (!success.isBool()) {
        VLOG(QStringLiteral("无法解析 'success' 字段为 Bool 类型"));
        return std::nullopt;
    }
    VLOG(QStringLiteral("是否成功: ") + (success.toBool() ? QStringLiteral("true") : QStringLiteral("false")));
    return std::pair { success.toBool(), object };
}

void ViewController::handleLoginReply(
    const std::optional<QByteArray> &data, const std::optional<DomainError> &error, const QString &username)
{
    const auto reply = readLegacyReply(data, error);
    if (!reply || !reply->first)
        return;
    const QJsonValue token = reply->second.value(QLatin1String("identify"));
    // An empty token would leave the account logged out while the menu named it, and one that
    // cannot travel as a header would carry other text into every request: neither is a login.
    if (!token.isString() || !SessionTokenStore::isWellFormed(token.toString())) {
        VLOG(QStringLiteral("无法获取 identify 字段"));
        return;
    }
    adoptSessionAfterLogin(token.toString(), username);
}

void ViewController::handleRegisterReply(const std::optional<QByteArray> &data, const std::optional<DomainError> &error)
{
    const auto reply = readLegacyReply(data, error);
    if (!reply || !reply->first)
        return;
    // Queued, so the notice opens from the event loop after this handler has returned, and
    // checkVersion() is called before it. With the controller as context, the notice is dropped if
    // the controller is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [] {
            AlertPresenter::current().runModal(
                notice(Alert::Style::Informational, QStringLiteral("alert.register_success.info")));
        },
        Qt::QueuedConnection);
    VLOG(QStringLiteral("succes"));
    checkVersion();
}

// An unusable address is only logged and the completion is not called, so a caller must not count
// on it for every request.
void ViewController::sendPostRequest(const QString &urlString, const QJsonObject &parameters,
    const QMap<QString, QString> &headers, PostCompletion completion)
{
    const QUrl url(urlString, QUrl::StrictMode);
    if (urlString.isEmpty() || !url.isValid()) {
        VLOG(QStringLiteral("无效的 URL"));
        return;
    }
    // Nothing waits for the task; it reports through the completion. The second callback logs
    // exceptions that runPost() lets through.
    runPost(
        legacyRequest(url, headers), QJsonDocument(parameters).toJson(QJsonDocument::Compact), std::move(completion))
        .then([] {},
            [](const std::exception &error) { VLOG(QStringLiteral("请求失败: ") + QString::fromUtf8(error.what())); });
}
