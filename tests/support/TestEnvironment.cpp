#include "TestEnvironment.h"

#include "platform/ServerAddresses.h"

#include <QDir>

#include <cstdio>
#include <sys/stat.h>

namespace {

uint modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
}

} // namespace

TestEnvironment::TestEnvironment()
    : m_root(QDir::tempPath() + QStringLiteral("/verdane-test-XXXXXX"))
    , m_rootPath(m_root.path())
    , m_sharedFolder(QDir::tempPath())
    , m_sharedMode(modeOf(m_sharedFolder))
{
    const QString home = makeDir(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(makeDir(QStringLiteral("home/.config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(makeDir(QStringLiteral("home/.local/share"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(makeDir(QStringLiteral("home/.cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(makeDir(QStringLiteral("runtime"))));
    QFile::setPermissions(m_rootPath + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No session bus: the secret store and notifications must not reach the real desktop.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("VERDANE_ENV_FILE");
    qunsetenv("VERDANE_SAFARI_COMMAND");
    // Every server address refuses on loopback until a test points it at its fake server; programs
    // the tests start inherit this.
    for (int name = 0; name <= int(ServerAddresses::Name::PrivacyPolicyUrl); ++name) {
        const QString variable = QStringLiteral("VERDANE_") + ServerAddresses::settingName(ServerAddresses::Name(name));
        qputenv(variable.toUtf8().constData(), "http://127.0.0.1:9/");
    }
}

QString TestEnvironment::makeDir(const QString &name) const
{
    const QString path = m_rootPath + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

bool TestEnvironment::sharedFolderUntouched() const
{
    const uint mode = modeOf(m_sharedFolder);
    if (mode == m_sharedMode)
        return true;
    // Not put back: a program that started after another had changed it would put back the wrong mode.
    std::fprintf(stderr, "FAIL: the mode of %s changed from %o to %o\n", qPrintable(m_sharedFolder), m_sharedMode, mode);
    return false;
}
