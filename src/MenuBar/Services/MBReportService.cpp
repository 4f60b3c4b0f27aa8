/*
 * Packs an issue report into a ZIP archive and posts it to the server. submit() has makeArchive()
 * run in the background; that masks the token, takes the log tail from the first candidate path
 * that yields bytes, and adds the metadata last because it describes the log entry. upload() then
 * sends the bytes and turns transport, status and body failures into exceptions, so a normal
 * return means the report was accepted.
 */
#include "MBReportService.h"

#include "BackgroundTask.h"
#include "LanguageManager.h"
#include "Logger.h"
#include "MBAuthError.h"
#include "MBAuthService.h"
#include "MBReportError.h"
#include "MBZipArchive.h"
#include "ReplyBodyReader.h"
#include "ReplyCaps.h"
#include "Timing.h"
#include "platform/RegularFile.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString kLogEntryName = QStringLiteral("verdane_run.log");
const QString kIdentifyKey = QStringLiteral("identify");

// The last `room` bytes of the regular file at `path`, and its size; nothing when it cannot be read.
std::optional<std::pair<QByteArray, qint64>> lastBytes(const QString &path, qint64 room)
{
    try {
        const RegularFile file(path);
        // The size returned is that of the whole file, so the caller can tell that bytes were left
        // out: for 100 bytes and a room of 30, reading starts at 70 and the size is 100.
        return std::pair(file.readFrom(std::max<qint64>(file.size() - room, 0)), file.size());
    } catch (const DomainError &) {
        return std::nullopt;
    }
}

} // namespace

const QString MBReportService::code = QStringLiteral("1045");

MBReportService::MBReportService(QString baseURL, QString identify)
    : m_baseURL(std::move(baseURL))
    , m_identify(std::move(identify))
{ }

QCoro::Task<void> MBReportService::submit(QString problem, Context context) const
{
    // Nothing of this object is read after the first suspension.
    const MBReportService service = *this;
    auto build = [problem = std::move(problem), context = std::move(context), identify = m_identify] {
        return makeArchive(problem, context, identify);
    };
    const std::optional<QByteArray> archive = co_await runInBackground(std::move(build));
    // An archive that does not fit the ZIP fields ends in the same error as the server's HTTP 413,
    // so the user sees one text for both.
    if (!archive)
        throw MBReportError::tooLarge();
    co_await service.upload(*archive);
}

std::optional<QByteArray> MBReportService::makeArchive(const QString &problem, Context meta, const QString &identify)
{
    QList<MBZipArchive::Entry> entries { { QStringLiteral("problem.txt"), problem.toUtf8() } };
    // The map is a by-value copy, so masking leaves the caller's map alone. The inserts below
    // replace a caller's value under the same key.
    if (meta.contains(kIdentifyKey) && !meta.value(kIdentifyKey).isEmpty())
        meta.insert(kIdentifyKey, Logger::maskToken(meta.value(kIdentifyKey)));
    meta.insert(QStringLiteral("reportedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (std::optional<LogTail> tail = readLogTail()) {
        // Masking comes before the entry is added and measured, so logBytes counts the masked,
        // decoded text and can differ from the size on disk.
        if (!identify.isEmpty())
            tail->data.replace(identify.toUtf8(), Logger::maskToken(identify).toUtf8());
        entries.append({ kLogEntryName, tail->data });
        meta.insert(QStringLiteral("logPath"), tail->url);
        meta.insert(QStringLiteral("logBytes"), QString::number(tail->data.size()));
        meta.insert(QStringLiteral("logTruncated"), tail->truncated ? QStringLiteral("true") : QStringLiteral("false"));
    } else {
        meta.insert(QStringLiteral("logMissing"), QStringLiteral("true"));
    }
    entries.append({ QStringLiteral("meta.json"), metaJSON(meta) });
    return MBZipArchive::make(entries, QDateTime::currentDateTime());
}

// The run log where the logger writes it, then the default place of the data folder.
QStringList MBReportService::logCandidates()
{
    QStringList candidates;
    if (const std::optional<QString> url = Logger::logFileURL())
        candidates.append(*url);
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/share/Verdane/") + kLogEntryName;
    if (!candidates.contains(fallback))
        candidates.append(fallback);
    return candidates;
}

std::optional<MBReportService::LogTail> MBReportService::readLogTail()
{
    // A log that is missing, unreadable or empty falls through to the next path. Finding none does
    // not fail the report; makeArchive() notes it as logMissing.
    for (const QString &path : logCandidates()) {
        if (std::optional<LogTail> tail = readTail(path))
            return tail;
    }
    return std::nullopt;
}

// The tail reaches back into the older part of a rotated log. Only regular files are read.
std::optional<MBReportService::LogTail> MBReportService::readTail(const QString &path)
{
    const std::optional<std::pair<QByteArray, qint64>> current = lastBytes(path, maxLogBytes);
    if (!current)
        return std::nullopt;
    QByteArray bytes = current->first;
    qint64 size = current->second;
    // The older log only fills the room the current one leaves. With 5242880 bytes here, up to
    // 15728640 come from the older file; if that file holds 20971520, the sizes add up to 26214400
    // and the tail counts as truncated.
    if (bytes.size() < maxLogBytes) {
        if (const auto older = lastBytes(Logger::olderLogPath(path), maxLogBytes - bytes.size())) {
            bytes.prepend(older->first);
            size += older->second;
        }
    }
    if (bytes.isEmpty())
        return std::nullopt;
    const bool truncated = size > maxLogBytes;
    return LogTail { decodedTail(bytes, truncated), path, truncated };
}

// A cut can fall inside a line or a multi-byte character, so a truncated tail loses everything
// through its first line feed. Without a line feed the text is kept. Decoding and encoding again
// replaces invalid bytes.
QByteArray MBReportService::decodedTail(const QByteArray &bytes, bool truncated)
{
    QString text = QString::fromUtf8(bytes);
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
    if (truncated && lineFeed >= 0)
        text.remove(0, lineFeed + 1);
    return text.toUtf8();
}

QByteArray MBReportService::metaJSON(const Context &meta)
{
    QJsonObject object;
    for (auto it = meta.cbegin(); it != meta.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QCoro::Task<void> MBReportService::upload(QByteArray archive) const
{
    const QUrl url(m_baseURL, QUrl::StrictMode);
    if (m_baseURL.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        throw MBAuthError::malformedResponse();

    QNetworkRequest request(url);
    request.setTransferTimeout(Timing::scaledMs(Timing::kReportRequestTimeout));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setRawHeader("code", code.toUtf8());
    request.setRawHeader("identify", m_identify.toUtf8());
    request.setRawHeader("version", MBAuthService::defaultVersion().toUtf8());
    request.setRawHeader("lang", MBAuthService::serverLanguageCode(LanguageManager::currentLanguage()).toUtf8());
    request.setHeader(QNetworkRequest::ContentLengthHeader, archive.size());

    // The report's own HTTP client; it and its reply end with this call.
    QNetworkAccessManager session;
    QNetworkReply *reply = session.post(request, archive);
    // The reader's callback writes to this buffer by reference, so the buffer is declared first
    // and outlives the reader.
    QByteArray answer;
    const ReplyBodyReader reader(*reply, ReplyCaps::kAcknowledgement, [&answer](const QByteArray &block) {
        answer.append(block);
        return std::optional<DomainError>();
    });
    // The transfer timeout starts anew whenever bytes move, so a slow trickle could go on without
    // end. This timer bounds the whole exchange; aborting the reply ends the wait below.
    QTimer resourceTimeout;
    resourceTimeout.setSingleShot(true);
    QObject::connect(&resourceTimeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    resourceTimeout.start(Timing::scaledMs(Timing::kReportResourceTimeout));
    co_await reply;
    if (reader.refusal()) {
        VLOG(QStringLiteral("[MenuBar] 异常上报网络失败：") + reader.refusal()->message());
        throw MBAuthError::network();
    }

    // The status is judged before error(), because Qt also sets an error for 4xx and 5xx answers,
    // and those must reach the 413 and non-200 cases.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::NoError)
            throw MBAuthError::malformedResponse();
        VLOG(QStringLiteral("[MenuBar] 异常上报网络失败：") + reply->errorString());
        throw MBAuthError::network();
    }
    const int statusCode = status.toInt();
    VLOG(QStringLiteral("[MenuBar] 异常上报响应状态码 %1，包大小 %2 字节").arg(statusCode).arg(archive.size()));
    if (statusCode == 413)
        throw MBReportError::tooLarge();
    if (statusCode != 200)
        throw MBReportError::server(std::nullopt);

    // An answer that is no JSON object (a captive portal's page, say) is no accepted report.
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        throw MBReportError::server(std::nullopt);
    const QJsonObject object = document.object();
    const QJsonValue success = object.value(QStringLiteral("success"));
    // An explicit false is needed for a refusal; an object without a boolean "success" passes as
    // accepted. A string message travels on as the key for the user text.
    if (success.isBool() && !success.toBool()) {
        const QJsonValue message = object.value(QStringLiteral("message"));
        throw MBReportError::server(message.isString() ? std::optional(message.toString()) : std::nullopt);
    }
}
