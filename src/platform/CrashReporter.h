#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class UserDefaults;

// Crash logs and their reports. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes
// a log, mode 0600, with the signal, the version and the stack into the crash-log folder and
// then ends the process as the signal would. At the next start the newest log not yet seen is
// offered to the user (or sent at once when the user chose so); every log is offered once.
// A report is a JSON POST to the crash-report address (see the README).
class CrashReporter : public QObject
{
    Q_OBJECT

public:
    // The most of a crash log that is read: the handler's logs are far smaller.
    static constexpr qint64 kMaxLogBytes = 256 * 1024;

    // Installs the signal handler for logs in `folder` (the app-support folder by default). The
    // choices are kept in `defaults` under the reporter's own keys.
    CrashReporter(QUrl reportURL, QUrl privacyPolicyURL, UserDefaults &defaults, QString folder = defaultFolder(),
        QObject *parent = nullptr);

    // Looks for a crash log of an earlier run and offers it through CrashReportPresenter, or
    // sends it without asking when the user chose to always send.
    void checkForCrashReport(bool collectEmail);

    bool sendsAutomatically() const;
    void setSendsAutomatically(bool send);

    static QString defaultFolder();
    // The handler alone, for a process that only needs its crash logs written.
    static void installHandler(const QString &folder, const QString &version);

Q_SIGNALS:
    // A report left; `accepted` when the server answered 2xx.
    void reportFinished(bool accepted);

private:
    std::optional<QString> newestUnseenLog() const;
    static std::optional<QString> readLog(const QString &path);
    void send(const QString &name, const QString &logText, const QString &email);

    QUrl m_reportURL;
    QUrl m_privacyPolicyURL;
    UserDefaults &m_defaults;
    QString m_folder;
    QNetworkAccessManager m_network;
};
