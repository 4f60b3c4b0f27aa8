#pragma once

#include "FakeServer.h"
#include "MachineSetup.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The application itself in a child process, logged in with a token against a fake server with
// automatic sync on, every address on loopback, in folders of its own. Whatever it prints is kept;
// it is killed at the end of the test if it still runs. Include it in a test program only: it
// starts VERDANE_APP_BINARY.
class LoggedInApp
{
public:
    LoggedInApp(const FakeServer &server, const QString &token)
    {
        const QString home = m_root.filePath(QStringLiteral("home"));
        const QString config = m_root.filePath(QStringLiteral("config"));
        MachineSetup::writeBookmarkFile(m_bookmarks, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
        {
            UserDefaults defaults(config + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
            MachineSetup::saveLogin(defaults, token, m_bookmarks, true);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        for (const char *name :
            { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL", "VERDANE_API_URL_LOCAL" })
            environment.insert(QString::fromLatin1(name), server.urlString());
        environment.insert(QStringLiteral("VERDANE_AUTO_ANSWER_ALERTS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_app, &QProcess::readyReadStandardOutput, &m_app,
            [this] { m_printed.append(m_app.readAllStandardOutput()); });
    }

    ~LoggedInApp()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
    }

    LoggedInApp(const LoggedInApp &) = delete;
    LoggedInApp &operator=(const LoggedInApp &) = delete;

    // Sets a variable of its environment; before start().
    void setVariable(const QString &name, const QString &value)
    {
        QProcessEnvironment environment = m_app.processEnvironment();
        environment.insert(name, value);
        m_app.setProcessEnvironment(environment);
    }

    void start() { m_app.start(QStringLiteral(VERDANE_APP_BINARY), { QStringLiteral("--no-update-check") }); }

    // Asks it to quit and waits until it has; true when it ended normally with code 0.
    bool quit()
    {
        m_app.terminate();
        const bool ended = m_app.waitForFinished(30000);
        m_printed.append(m_app.readAllStandardOutput());
        return ended && m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0;
    }

    // The bookmark file it syncs.
    const QString &bookmarkFile() const { return m_bookmarks; }

    // The application-support folder: the run log and the application's other files.
    QString dataFolder() const { return m_root.filePath(QStringLiteral("data/Verdane")); }
    QString logPath() const { return dataFolder() + QStringLiteral("/verdane_run.log"); }

    // The last `size` bytes of the run log, as text.
    QString logTail(qint64 size = 256 * 1024) const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(0, file.size() - size)))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    // All it has printed on standard output so far.
    const QByteArray &printed() const { return m_printed; }

private:
    QTemporaryDir m_root;
    const QString m_bookmarks = MachineSetup::bookmarkFilePath(m_root.filePath(QStringLiteral("home")));
    QProcess m_app;
    QByteArray m_printed;
};
