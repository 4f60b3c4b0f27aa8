/*
 * Hands the replacement of the installed application to a bash script that outlives the process
 * asking for it. spawnUpdaterScript() gets the script's text from updaterScript(), saves it in the
 * work folder, compares the saved bytes with the text and starts it detached. The script polls
 * until the old process is gone, swaps the bundles, starts the new one and removes the work
 * folder, its own file included. The caller therefore has to quit after a true return: until then
 * the script only waits.
 */
#include "AppUpdater.h"

#include "Logger.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"

#include <QDir>
#include <QFile>
#include <QProcess>

// Makes a single shell word of a text. Bash expands nothing inside single quotes, so only a quote
// in the text needs care: it closes the word, adds an escaped quote and opens it again. For it's
// the result is 'it'\''s', and an empty text gives '', still one word.
QString AppUpdater::shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The new bundle is copied next to the old one under a temporary name first; only then is the old
// one moved aside and the copy renamed into place, so a failed copy or rename never costs the
// running installation: the old bundle is put back and started again. Names and folders are cut
// by parameter expansion, which keeps every character (command substitution drops final line feeds).
QString AppUpdater::updaterScript(
    qint64 oldPID, const QString &newApp, const QString &appBundle, const QString &workDir, const Tools &tools)
{
    // Quoted like the paths, as both stand in the script as command words. setsid gives the
    // started application a session of its own, apart from the script's.
    const QString cp = shellQuoted(tools.cp);
    const QString setsid = shellQuoted(tools.setsid);
    // One arg() call with all the texts fills the markers in a single pass, so a path that itself
    // holds %2 stays as it is; chained calls would replace it. With /w/app/B as the new app and
    // /opt/A as the old bundle, NEW_BUNDLE is /opt/B, STAGED /opt/B.installing and ASIDE
    // /opt/A.replaced. mv -T keeps a bundle from landing inside a folder already at the target.
    // With equal names the target has just been moved aside, so its removal is skipped.
    return QStringLiteral("#!/bin/bash\n"
                          "set -e\n"
                          "OLD_PID=%1\n"
                          "NEW_APP=%2\n"
                          "APP_BUNDLE=%3\n"
                          "WORK_DIR=%4\n"
                          "\n"
                          "# 1. 等旧进程完全退出\n"
                          "while kill -0 \"$OLD_PID\" 2>/dev/null; do\n"
                          "    sleep 0.5\n"
                          "done\n"
                          "\n"
                          "# 2. 目标路径 = 旧包所在目录 + 新包名字（应用改名后安装位置跟随新名）\n"
                          "NEW_NAME=\"${NEW_APP##*/}\"\n"
                          "NEW_BUNDLE=\"${APP_BUNDLE%/*}/$NEW_NAME\"\n"
                          "STAGED=\"$NEW_BUNDLE.installing\"\n"
                          "ASIDE=\"$APP_BUNDLE.replaced\"\n"
                          "\n"
                          "restore_old_and_exit() {\n"
                          "    rm -rf \"$STAGED\"\n"
                          "    if [ ! -e \"$APP_BUNDLE\" ] && [ -e \"$ASIDE\" ]; then\n"
                          "        mv -T \"$ASIDE\" \"$APP_BUNDLE\"\n"
                          "    fi\n"
                          "    %6 \"$APP_BUNDLE/bin/verdane\" </dev/null >/dev/null 2>&1 &\n"
                          "    exit 1\n"
                          "}\n"
                          "\n"
                          "# 3. 覆盖（先删目标路径再拷新包；新旧同名即原地替换）\n"
                          "rm -rf \"$STAGED\" \"$ASIDE\"\n"
                          "%5 -a \"$NEW_APP\" \"$STAGED\" || restore_old_and_exit\n"
                          "mv -T \"$APP_BUNDLE\" \"$ASIDE\" || restore_old_and_exit\n"
                          "if [ \"$NEW_BUNDLE\" != \"$APP_BUNDLE\" ]; then\n"
                          "    rm -rf \"$NEW_BUNDLE\" || restore_old_and_exit\n"
                          "fi\n"
                          "mv -T \"$STAGED\" \"$NEW_BUNDLE\" || restore_old_and_exit\n"
                          "\n"
                          "# 4. 旧路径与新路径不同时，清理旧名字的残留 bundle\n"
                          "rm -rf \"$ASIDE\"\n"
                          "\n"
                          "# 5. 去掉 Gatekeeper 隔离标记（无公证分发必需）\n"
                          ":\n"
                          "\n"
                          "# 6. 重启\n"
                          "%6 \"$NEW_BUNDLE/bin/verdane\" </dev/null >/dev/null 2>&1 &\n"
                          "\n"
                          "# 7. 清理临时目录（整个 workDir：staging/mount/app/updater.sh）\n"
                          "rm -rf \"$WORK_DIR\"\n"
                          "exit 0\n")
        .arg(QString::number(oldPID), shellQuoted(newApp), shellQuoted(appBundle), shellQuoted(workDir), cp, setsid);
}

bool AppUpdater::spawnUpdaterScript(
    qint64 oldPID, const QString &newApp, const QString &appBundle, const QString &workDir) const
{
    const QString path = QDir(workDir).filePath(QStringLiteral("updater.sh"));
    const QByteArray script = updaterScript(oldPID, newApp, appBundle, workDir, m_environment.tools).toUtf8();
    try {
        AtomicFile::save(path, script);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("更新脚本启动失败: ") + error.message());
        return false;
    }
    // The script runs after the application has quit: only a script read back whole is started.
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly) || written.readAll() != script) {
        VLOG(QStringLiteral("更新脚本启动失败: ") + path + QStringLiteral(": 脚本内容校验失败"));
        return false;
    }
    QProcess process;
    // Bash gets the script as an argument, so the file needs no execute permission.
    process.setProgram(m_environment.tools.bash);
    process.setArguments({ path });
    // The script removes the work folder at its end, so neither it nor the application it starts,
    // which inherits this directory, should be running inside that folder.
    process.setWorkingDirectory(QStringLiteral("/"));
    // Success means only that bash was started; how the swap ends is not reported back here.
    if (!process.startDetached()) {
        VLOG(QStringLiteral("更新脚本启动失败: ") + m_environment.tools.bash + QStringLiteral(": ")
            + process.errorString());
        return false;
    }
    return true;
}
