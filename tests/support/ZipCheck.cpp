#include "ZipCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

namespace {

const char *const kPythonReader = R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    if archive.testzip() is not None:
        sys.exit(1)
    def name(info):  # names without the UTF-8 flag come back as code page 437
        return info.filename if info.flag_bits & 0x800 else info.filename.encode('cp437').decode('utf-8')
    print(json.dumps([[name(info), base64.b64encode(archive.read(info)).decode()]
                      for info in archive.infolist()]))
)";

struct Run
{
    int exitCode = -1;
    QByteArray output; // standard output and error
};

// Runs the program on the archive written to a temporary file.
Run runOn(const QByteArray &archive, const QString &program, QStringList arguments)
{
    QTemporaryFile file;
    if (!file.open() || file.write(archive) != archive.size() || !file.flush())
        return {};
    arguments.append(file.fileName());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Generous: the machine may be busy, and some archives hold megabytes.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAll() };
}

} // namespace

namespace ZipCheck {

bool unzipAccepts(const QByteArray &archive)
{
    const Run run = runOn(archive, QStringLiteral("unzip"), { QStringLiteral("-tqq") });
    // unzip warns (exit code 1) about an archive without entries, which is still a sound one.
    return run.exitCode == 0 || (run.exitCode == 1 && run.output.contains("zipfile is empty"));
}

std::optional<Entries> pythonEntries(const QByteArray &archive)
{
    const Run run
        = runOn(archive, QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(kPythonReader) });
    if (run.exitCode != 0)
        return std::nullopt;
    Entries entries;
    for (const QJsonValue &pair : QJsonDocument::fromJson(run.output).array()) {
        const QJsonArray fields = pair.toArray();
        entries.append({ fields.at(0).toString(), QByteArray::fromBase64(fields.at(1).toString().toLatin1()) });
    }
    return entries;
}

} // namespace ZipCheck
