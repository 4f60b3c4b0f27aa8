#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

// One issue report: the user's description, a metadata file and the tail of the run log packed
// into one ZIP archive and posted to the API server as request "1045". Fails with MBReportError
// or MBAuthError, whose descriptions are the user texts. The session token never enters the
// archive: the metadata's "identify" and every copy of the token in the log tail are masked.
class MBReportService
{
public:
    using Context = QMap<QString, QString>;

    static const QString code; // "1045"
    static constexpr qint64 maxLogBytes = 20971520;

    MBReportService(QString baseURL, QString identify);

    const QString &baseURL() const { return m_baseURL; }
    const QString &identify() const { return m_identify; }

    // Builds the archive off the main thread, then uploads it. The service may be released once
    // this has been called.
    QCoro::Task<void> submit(QString problem, Context context) const;

    struct LogTail
    {
        QByteArray data;
        QString url;
        bool truncated = false;
    };

    // Nothing only when the entries do not fit the archive format.
    static std::optional<QByteArray> makeArchive(const QString &problem, Context meta, const QString &identify);
    static std::optional<LogTail> readLogTail();
    static QByteArray decodedTail(const QByteArray &bytes, bool truncated);
    static QByteArray metaJSON(const Context &meta);
    QCoro::Task<void> upload(QByteArray archive) const;

private:
    static QStringList logCandidates();
    static std::optional<LogTail> readTail(const QString &path);

    QString m_baseURL;
    QString m_identify;
};
