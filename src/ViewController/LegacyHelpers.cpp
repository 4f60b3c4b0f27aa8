// General helpers of the legacy interface: file uploads as multipart or raw bodies, the browser
// hand-off and the JSON reading of the form's replies.
#include "ViewController.h"

#include "Logger.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "Timing.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUuid>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// A name inside a quoted header parameter: no line breaks, quotes as %22.
QString quotedName(QString name)
{
    // A line break left in the name would end the header line early, and a bare quote would end
    // the parameter. For example, a"b becomes "a%22b" with its outer quotes.
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    name.replace(QLatin1Char('"'), QStringLiteral("%22"));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Yields nothing for a URL that is not local, a file that cannot be opened or a read that fails
// midway. An empty file is a success with zero bytes, so callers must test the optional and not
// the size.
std::optional<QByteArray> readWholeFile(const QUrl &url)
{
    QFile file(url.toLocalFile());
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got and has no error result of its own, so a partial read
    // shows only in the file's error state.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Code -1 marks failures that have no HTTP status, such as this one, "Invalid response" and "No
// session". Other codes set in this file are the server's status.
DomainError fileReadingError()
{
    return DomainError(ViewController::kFileUploaderErrorDomain, -1, QStringLiteral("File reading error"));
}

// Only a 200 answer is a success; an exchange without an HTTP status is an invalid response.
std::optional<DomainError> uploadOutcome(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return DomainError(ViewController::kFileUploaderErrorDomain, -1, QStringLiteral("Invalid response"));
    // Other 2xx answers count as failures as well: a 204 is reported as an error with code 204 and
    // an empty message.
    if (status.toInt() != 200)
        return DomainError(ViewController::kFileUploaderErrorDomain, status.toInt(), QString());
    return std::nullopt;
}

// The parameters are taken by value because the coroutine outlives the caller's frame once it
// suspends.
QCoro::Task<void> runUpload(QNetworkRequest request, QByteArray body, ViewController::UploadCompletion completion)
{
    std::optional<DomainError> outcome;
    try {
        const NetworkUtils::Response response = co_await NetworkUtils::exchange(
            std::move(request), "POST", std::move(body), ReplyCaps::kAcknowledgement);
        outcome = uploadOutcome(*response.reply);
    } catch (const DomainError &error) {
        // A DomainError from the exchange becomes the reported outcome. Any other exception leaves
        // the task and ends in the log handler of sendUpload.
        outcome = error;
    }
    // Called outside the try block, so an error thrown by the completion itself is not mistaken
    // for an upload failure and cannot lead to a second call.
    completion(outcome);
}

} // namespace

QNetworkRequest ViewController::legacyRequest(const QUrl &to, const QMap<QString, QString> &headers)
{
    QNetworkRequest request(to);
    request.setTransferTimeout(Timing::scaledMs(Timing::kServerRequestTimeout));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

QString ViewController::newMultipartBoundary()
{
    // Gives "Boundary-" and a 36-character UUID, 45 characters in all and within the 70 that
    // multipart allows. The content is not searched for the boundary; its randomness is what keeps
    // the two from colliding.
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void ViewController::openInBrowser(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void ViewController::appendString(QByteArray &data, const QString &text)
{
    data.append(text.toUtf8());
}

QByteArray ViewController::multipartBody(const QString &boundary, const QMap<QString, QString> &formFields,
    const QString &fileName, const std::optional<QByteArray> &fileBytes)
{
    QByteArray body;
    for (auto it = formFields.cbegin(); it != formFields.cend(); ++it) {
        appendString(body, QStringLiteral("--") + boundary + kCrLf);
        appendString(body, QStringLiteral("Content-Disposition: form-data; name=") + quotedName(it.key()) + kCrLf);
        // The first line break ends the header and the second forms the empty line that separates
        // the headers from the value.
        appendString(body, QStringLiteral("Content-Type: text/plain; charset=utf-8") + kCrLf + kCrLf);
        appendString(body, it.value() + kCrLf);
    }
    if (fileBytes) {
        appendString(body, QStringLiteral("--") + boundary + kCrLf);
        appendString(body,
            QStringLiteral("Content-Disposition: form-data; name=\"file\"; filename=") + quotedName(fileName) + kCrLf);
        appendString(body, QStringLiteral("Content-Type: application/octet-stream") + kCrLf + kCrLf);
        // The bytes are appended as they are. Passing them through appendString would need a
        // QString and would alter content that is not valid text.
        body.append(*fileBytes);
        body.append(kCrLf);
    }
    appendString(body, QStringLiteral("--") + boundary + QStringLiteral("--") + kCrLf);
    return body;
}

// Returns without waiting for the reply; the completion runs from the coroutine once the outcome
// is known. The second handler only logs exceptions that runUpload did not turn into an outcome.
void ViewController::sendUpload(QNetworkRequest request, QByteArray body, UploadCompletion completion)
{
    runUpload(std::move(request), std::move(body), completion)
        .then([] {},
            [](const std::exception &error) { VLOG(QStringLiteral("上传失败: ") + QString::fromUtf8(error.what())); });
}

void ViewController::uploadFile(const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers,
    const QMap<QString, QString> &formFields, UploadCompletion completion)
{
    const std::optional<QByteArray> bytes = readWholeFile(at);
    if (!bytes) {
        // On a read failure the completion runs before this method returns, so callers must be
        // ready for an immediate call.
        completion(fileReadingError());
        return;
    }
    const QString boundary = makeMultipartBoundary();
    // The body is built before the headers because its final byte count goes into Content-Length.
    // The same boundary must be used here and in Content-Type, or the server cannot split the
    // parts.
    QByteArray body = multipartBody(boundary, formFields, QFileInfo(at.path()).fileName(), bytes);
    QMap<QString, QString> allHeaders = headers;
    // insert() replaces a Content-Type the caller passed under this spelling, so the header names
    // the boundary used in the body.
    allHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    allHeaders.insert(QStringLiteral("Content-Length"), QString::number(body.size()));
    sendUpload(legacyRequest(to, allHeaders), std::move(body), std::move(completion));
}

void ViewController::uploadFile2(const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers,
    const QMap<QString, QString> &formFields, UploadCompletion completion)
{
    // Unlike uploadFile, this variant requires an account and checks for it before touching the
    // file. It also sets no Content-Length of its own.
    if (identify.isEmpty()) {
        completion(DomainError(kFileUploaderErrorDomain, -1, QStringLiteral("No session")));
        return;
    }
    const std::optional<QByteArray> bytes = readWholeFile(at);
    if (!bytes) {
        completion(fileReadingError());
        return;
    }
    const QString boundary = makeMultipartBoundary();
    QMap<QString, QString> allHeaders = headers;
    allHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    sendUpload(legacyRequest(to, allHeaders),
        multipartBody(boundary, formFields, QFileInfo(at.path()).fileName(), bytes), std::move(completion));
}

// Sends the file's bytes as the whole body, with no multipart framing. The headers go out as
// given, so a Content-Type has to come from the caller.
void ViewController::uploadFile1(
    const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers, UploadCompletion completion)
{
    std::optional<QByteArray> bytes = readWholeFile(at);
    if (!bytes) {
        completion(fileReadingError());
        return;
    }
    sendUpload(legacyRequest(to, headers), std::move(*bytes), std::move(completion));
}

void ViewController::openURLInDefaultBrowser(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (urlString.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty()) {
        VLOG(QStringLiteral("无效的 URL"));
        return;
    }
    openURL(url);
}

std::optional<QJsonValue> ViewController::convertJSONStringToJSONObject(const QString &jsonString)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonString.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        VLOG(QStringLiteral("JSON 解析失败: ") + error.errorString());
        return std::nullopt;
    }
    // Text that fails to parse, the empty string included, has already returned nothing. What
    // remains is an object or is handed back as an array.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}
