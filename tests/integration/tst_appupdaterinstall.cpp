/*
 * Drives the updater from the manifest request to the restart, with a fake server that supplies
 * the manifest and the archive. The running application is played by a bundle in a temporary
 * folder and by a "sleep" process whose id the updater is given; quitting is replaced by a counter
 * that also kills that process. A successful install() ends with a script that swaps the bundles
 * and starts the result, and the started program shows itself through a marker file. Since that
 * happens after install() has returned, tests wait for the marker, while refusals are checked at
 * once against a snapshot of the old bundle. init() rebuilds the updater's shared environment for
 * each test, and a test changes just the part it is about.
 */
#include "AppUpdater.h"
#include "FakeServer.h"
#include "FaultInjection.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "Timing.h"
#include "UpdateRelease.h"
#include "platform/AlertPresenter.h"
#include "platform/CodeSignature.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace std::chrono_literals;
using Reply = FakeServer::Reply;
using UpdateRelease::Entry;

namespace {

const QByteArray kManifestPath = "/verdane/version.json";
const QByteArray kArchivePath = "/downloads/update.zip";

// Answers every alert with one button and keeps what it was shown.
class RecordingPresenter final : public AlertPresenter
{
public:
    int runModal(const Alert &alert) override
    {
        alerts.append(alert);
        return answer;
    }
    QList<Alert> alerts;
    // The index of the button pressed. In the update prompt 1 is the second button, "稍后" (later),
    // so a prompt never leads to a download here.
    int answer = 1;
};

QString workPath(const char *name)
{
    return QDir(AppUpdater::workDir()).filePath(QString::fromUtf8(name));
}

} // namespace

// The update check against the fake server, and whole installations over a bundle in a temporary
// folder that stands for the running application.
class TestAppUpdaterInstall : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QProcess> m_oldProcess;
    // One key pair for all tests: init() gives the updater the public half, and releases are
    // signed with the private half.
    UpdateRelease::SigningKey m_key;
    QString m_appBundle;
    QString m_marker;
    int m_quits = 0;
    RecordingPresenter m_presenter;

    // A single shared object, so a change made to its environment lasts until init() assigns the
    // defaults again.
    AppUpdater &updater() { return AppUpdater::shared(); }

    // The "running" bundle at <root>/<folder>/Verdane.app and a process that stands for it.
    void makeRunningApp(const QString &folder)
    {
        m_appBundle = QDir(m_root->path()).filePath(folder + QStringLiteral("/Verdane.app"));
        UpdateRelease::writeBundle(m_appBundle);
        // Ends the process of an earlier call. init() has already made an application in "Apps",
        // and a test that calls this again for another folder must not leave that one running.
        cleanup();
        m_oldProcess = std::make_unique<QProcess>();
        m_oldProcess->start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(m_oldProcess->waitForStarted());
        AppUpdater::Environment &environment = updater().environment();
        // Reads m_appBundle when it is called, so it follows a later change of the folder.
        environment.runningBundle = [this] { return std::optional<QString>(m_appBundle); };
        // Copied now, because QProcess reports 0 as the id once the process has ended, and the
        // updater may ask after that.
        const qint64 pid = m_oldProcess->processId();
        environment.processId = [pid] { return pid; };
    }

    // A signed bundle named `name`, packed as update.zip.
    QByteArray signedRelease(const QString &name)
    {
        // Built under "build", apart from the application's folder, whose listing the tests
        // compare entry by entry.
        const QString bundle = QDir(m_root->path()).filePath(QStringLiteral("build/") + name);
        UpdateRelease::writeBundle(bundle);
        // Signing comes after the last file is written: a file added later makes the bundle fail
        // its signature check, as the "added" row below shows.
        UpdateRelease::signBundle(bundle, m_key);
        return UpdateRelease::releaseArchive(bundle);
    }

    // Digest and signature are both taken over the bytes of the whole archive. Version 9.9.9 is
    // above the running 2.0.0, so the manifest's number gives no reason to refuse.
    UpdateManifest manifestFor(const QByteArray &archive)
    {
        UpdateManifest manifest;
        manifest.version = QStringLiteral("9.9.9");
        manifest.url = m_server->urlString() + QString::fromLatin1(kArchivePath);
        manifest.sha256 = AppUpdater::sha256Hex(archive);
        manifest.signature = QString::fromLatin1(m_key.sign(archive).toBase64());
        return manifest;
    }

    UpdateManifest publish(const QByteArray &archive)
    {
        m_server->setGetReply(kArchivePath, Reply::raw(archive, "application/zip"));
        return manifestFor(archive);
    }

    QByteArray snapshot() { return CodeSignature::manifest(m_appBundle); }

    QString markerText() { return QString::fromUtf8(TestFiles::readRaw(m_marker)); }

    // Called after a refused installation: the expected reason was logged, the application did not
    // quit, and neither a script, a mount folder nor a started program is left. A failed check
    // returns only from this helper.
    void verifyNothingHappened(const QByteArray &before, const QString &line, const LogCapture &log)
    {
        QVERIFY2(log.contains(line), qPrintable(log.text()));
        QCOMPARE(m_quits, 0);
        QVERIFY(!QFile::exists(workPath("updater.sh")));
        QVERIFY(!QFile::exists(workPath("mount")));
        QCOMPARE(snapshot(), before);
        // A half-made copy or an old bundle moved aside would show up as a second entry.
        QCOMPARE(QDir(QFileInfo(m_appBundle).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("Verdane.app") });
        QVERIFY(!QFile::exists(m_marker));
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fetchManifest_data();
    void fetchManifest();
    void checkForUpdate_prompt_data();
    void checkForUpdate_prompt();
    void checkForUpdate_autoUpdate_installsWithoutAsking();

    void install_swapsAndStartsTheNewBundle_data();
    void install_swapsAndStartsTheNewBundle();
    void install_refusal_leavesEverythingAsItWas_data();
    void install_refusal_leavesEverythingAsItWas();
    void install_bashMissing_appRunsOn();
    void install_copyFailsInScript_oldBundleKeptAndRestarted();
    void spawnUpdaterScript_unwritable_fails_data();
    void spawnUpdaterScript_unwritable_fails();
};

void TestAppUpdaterInstall::initTestCase()
{
    Timing::setScale(0.05); // the 10 s check time-out becomes 500 ms
    // The running version that every manifest and bundle version below is compared with.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    AlertPresenter::setCurrent(&m_presenter);
    // The expected prompt texts are Chinese, so the language must not depend on the machine.
    LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
}

void TestAppUpdaterInstall::init()
{
    m_server = std::make_unique<FakeServer>();
    m_root = std::make_unique<QTemporaryDir>();
    m_marker = m_root->filePath(QStringLiteral("marker"));
    // Passed through the environment, which the script and the program it starts inherit from this
    // process.
    qputenv("VERDANE_TEST_MARKER", QFile::encodeName(m_marker));
    m_quits = 0;
    m_presenter.alerts.clear();
    m_presenter.answer = 1;
    AppUpdater::Environment &environment = updater().environment();
    // The name is a reference, so this replaces the shared settings as a whole and drops what the
    // previous test changed, such as a tool path or the size limit.
    environment = AppUpdater::defaultEnvironment();
    environment.publicKey = m_key.publicKey();
    environment.arguments = [] { return QStringList { QStringLiteral("verdane") }; };
    // Stands for the application's exit: the test goes on running, while the process whose id the
    // updater was given ends.
    environment.quit = [this] {
        ++m_quits;
        if (m_oldProcess)
            m_oldProcess->kill();
    };
    // Comes last because it adds the bundle and the process id to the environment; the assignment
    // of the defaults above would wipe them out.
    makeRunningApp(QStringLiteral("Apps"));
}

void TestAppUpdaterInstall::cleanup()
{
    // Null on the first call, which makeRunningApp() makes before any process exists. Waiting
    // after the kill reaps the child, so its id no longer names a process.
    if (m_oldProcess) {
        m_oldProcess->kill();
        m_oldProcess->waitForFinished();
    }
    m_oldProcess.reset();
}

void TestAppUpdaterInstall::fetchManifest_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("logged");

    // Extra keys overwrite the base ones, so { "version", 3 } turns the text "3.1" into a number.
    // Without a second argument no key is removed.
    auto manifest = [](const QJsonObject &extra, const QString &removed = QString()) {
        QJsonObject object { { "version", "3.1" }, { "url", "https://example.test/u.zip" }, { "sha256", "AB12" } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), *it);
        object.remove(removed);
        return Reply::json(object);
    };
    // A placeholder: Qt Test fills the table before init() creates the server, so the real address
    // is put in by the test itself.
    const QString server = QStringLiteral("fake");
    const QString failed = QStringLiteral("更新检查失败: ");
    const QString undecodable = QStringLiteral("更新清单解析失败: ");
    QTest::newRow("notes") << server << manifest({ { "notes", "Fixes" } }) << "Fixes"
                           << "";
    QTest::newRow("notes absent") << server << manifest({}) << "<none>"
                                  << "";
    QTest::newRow("notes null") << server << manifest({ { "notes", QJsonValue::Null } }) << "<none>"
                                << "";
    QTest::newRow("notes empty") << server << manifest({ { "notes", "" } }) << ""
                                 << "";
    // A signature of the wrong type does not spoil the manifest here, whereas notes of the wrong
    // type do, further down.
    QTest::newRow("other keys ignored") << server << manifest({ { "extra", 5 }, { "signature", 7 } }) << "<none>"
                                        << "";
    QTest::newRow("key missing") << server << manifest({}, "sha256") << "" << undecodable;
    QTest::newRow("number for text") << server << manifest({ { "version", 3 } }) << "" << undecodable;
    QTest::newRow("notes of wrong type") << server << manifest({ { "notes", 1 } }) << "" << undecodable;
    QTest::newRow("array") << server << Reply::raw("[]", "application/json") << "" << undecodable;
    // The 404 is reported as a manifest that cannot be decoded, not as a failed request: the body
    // is still read, and it is not JSON.
    QTest::newRow("error page") << server << Reply::raw("<html>Not Found</html>", "text/html", 404) << ""
                                << undecodable;
    QTest::newRow("empty reply") << server << Reply::raw("", "") << "" << undecodable;
    QTest::newRow("time-out") << server << Reply::hanging() << "" << failed;
    QTest::newRow("refused connection") << FakeServer::unreachableUrlString() + QString::fromLatin1(kManifestPath)
                                        << Reply() << "" << failed;
    // Plain http works for the fake server on this machine but is refused for another host, before
    // any reply matters.
    QTest::newRow("plain http elsewhere")
        << "http://updates.example.test/verdane/version.json" << Reply() << "" << failed;
    QTest::newRow("unknown scheme") << "ftp://127.0.0.1/verdane/version.json" << Reply() << "" << failed;
}

void TestAppUpdaterInstall::fetchManifest()
{
    QFETCH(QString, address);
    QFETCH(Reply, reply);
    QFETCH(QString, notes);
    QFETCH(QString, logged);
    m_server->setGetReply(kManifestPath, reply);
    const QString url
        = address == QLatin1String("fake") ? m_server->urlString() + QString::fromLatin1(kManifestPath) : address;
    // The address is captured by value, because the function stays in the shared environment after
    // this test has returned.
    updater().environment().arguments = [url] { return QStringList { "verdane", "--update-url", url }; };
    const LogCapture log;

    const std::optional<UpdateManifest> manifest = TaskWait::blockingWait(updater().fetchManifest());

    QVERIFY(log.contains(QStringLiteral("检查更新: 清单=") + url + QStringLiteral(" 当前=2.0.0")));
    // A row with a log text expects failure: the reason is logged and no manifest comes back.
    if (!logged.isEmpty()) {
        QVERIFY2(log.contains(logged), qPrintable(log.text()));
        QVERIFY(!manifest);
        return;
    }
    QVERIFY(manifest);
    QCOMPARE(manifest->version, QStringLiteral("3.1"));
    QCOMPARE(manifest->url, QStringLiteral("https://example.test/u.zip"));
    QCOMPARE(manifest->sha256, QStringLiteral("AB12"));
    QCOMPARE(manifest->notes.value_or(QStringLiteral("<none>")), notes);
    const QList<FakeServer::Request> requests = m_server->getRequests(kManifestPath);
    // Exactly one request, so nothing is fetched twice or retried.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header("Accept"), QByteArray("application/json"));
    QVERIFY(requests[0].body.isEmpty());
    // The request is a bare GET: none of these headers may go along with it.
    for (const char *absent : { "code", "identify", "Content-Type" })
        QVERIFY2(!requests[0].hasHeader(absent), absent);
}

void TestAppUpdaterInstall::checkForUpdate_prompt_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonValue>("notes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("logged");

    const QString info = QStringLiteral("新版本 2.1 已发布，是否立即下载并重启？");
    QTest::newRow("notes") << "2.1" << QJsonValue("Faster sync") << true << info + "\n\nFaster sync" << "";
    // Undefined leaves the key out of the manifest, while the next row sends an explicit null.
    // Both give the prompt without notes, and so does an empty text, with no blank lines at its
    // end.
    QTest::newRow("notes absent") << "2.1" << QJsonValue(QJsonValue::Undefined) << true << info << "";
    QTest::newRow("notes null") << "2.1" << QJsonValue(QJsonValue::Null) << true << info << "";
    QTest::newRow("notes empty") << "2.1" << QJsonValue("") << true << info << "";
    // "2.0" equals the running "2.0.0": a missing part counts as zero, so nothing is offered.
    QTest::newRow("same version") << "2.0" << QJsonValue("x") << false << "" << "";
    QTest::newRow("older version") << "1.9.9" << QJsonValue("x") << false << "" << "";
    // Read by its numbers alone, 2.0.1 would be newer. The suffix makes the version invalid, which
    // is logged, and no prompt appears.
    QTest::newRow("pre-release") << "2.0.1-rc1.5" << QJsonValue("x") << false << ""
                                 << "更新清单版本号[2.0.1-rc1.5]无效，放弃更新";
}

void TestAppUpdaterInstall::checkForUpdate_prompt()
{
    QFETCH(QString, version);
    QFETCH(QJsonValue, notes);
    QFETCH(bool, asked);
    QFETCH(QString, informative);
    QFETCH(QString, logged);
    // The digest need not match anything, as the archive is never fetched in this test.
    QJsonObject manifest { { "version", version }, { "url", m_server->urlString() + kArchivePath },
        { "sha256", "00" } };
    if (!notes.isUndefined())
        manifest.insert("notes", notes);
    m_server->setGetReply(kManifestPath, Reply::json(manifest));
    const QString url = m_server->urlString() + kManifestPath;
    updater().environment().arguments = [url] { return QStringList { "verdane", "--update-url", url }; };
    const LogCapture log;

    TaskWait::blockingWait(updater().check(), 20s);
    QCOMPARE(m_server->getRequests(kManifestPath).size(), 1);
    QCoreApplication::sendPostedEvents(); // the offer, queued for the main thread

    QCOMPARE(m_presenter.alerts.size(), asked ? 1 : 0);
    if (asked) {
        const Alert &alert = m_presenter.alerts[0];
        QCOMPARE(alert.style, Alert::Style::Informational);
        QCOMPARE(alert.messageText, QStringLiteral("有新版本可用"));
        QCOMPARE(alert.informativeText, informative);
        QCOMPARE(alert.buttons, (QStringList { "下载并重启", "稍后" }));
    }
    QVERIFY(m_server->getRequests(kArchivePath).isEmpty()); // "later" installs nothing
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(log.text()));
}

void TestAppUpdaterInstall::checkForUpdate_autoUpdate_installsWithoutAsking()
{
    // The release is published first, because its address, digest and signature go into the
    // manifest served next.
    const UpdateManifest release = publish(signedRelease(QStringLiteral("Verdane.app")));
    m_server->setGetReply(kManifestPath,
        Reply::json({ { "version", "3.0" }, { "url", release.url }, { "sha256", release.sha256 },
            { "signature", *release.signature } }));
    const QString url = m_server->urlString() + kManifestPath;
    updater().environment().arguments = [url] {
        return QStringList { "verdane", "--auto-update", "--update-url", url };
    };

    updater().checkForUpdate();
    // checkForUpdate() does not hand back a result to wait for, so the quit is the sign that the
    // installation went through.
    QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 20000);
    // The presenter would have answered "later", so the installation can only come from
    // --auto-update.
    QVERIFY(m_presenter.alerts.isEmpty());
    // The release has the same bundle name, so the program starts from the old path.
    QTRY_COMPARE_WITH_TIMEOUT(markerText(), m_appBundle + QStringLiteral("/bin/verdane"), 20000);
}

void TestAppUpdaterInstall::install_swapsAndStartsTheNewBundle_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("same name") << "Apps"
                               << "Verdane.app";
    QTest::newRow("new name") << "Apps"
                              << "Verdane Next.app";
    // Characters a shell acts on: a blank splits an unquoted path, a quote ends a quoted one, and
    // $HOME would be expanded. The script has to treat them all as plain text.
    QTest::newRow("blank, quote, dollar; same name") << "My Apps/it's $HOME"
                                                     << "Verdane.app";
    QTest::newRow("blank, quote, dollar; new name") << "My Apps/it's $HOME"
                                                    << "Ver'dane $1.app";
    // Shell command substitution drops line feeds at the end of its output, so a folder name taken
    // that way would lose its last character.
    QTest::newRow("folder ending in a line feed") << "Apps\n" << "Verdane\tNext.app";
}

void TestAppUpdaterInstall::install_swapsAndStartsTheNewBundle()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    // Replaces the application that init() made in "Apps" with one in this row's folder.
    makeRunningApp(folder);
    const QByteArray archive = signedRelease(name);
    UpdateManifest manifest = publish(archive);
    // The digest is compared without regard to case: sha256Hex() supplied the text, and its
    // upper-case form has to pass too.
    manifest.sha256 = manifest.sha256.toUpper();
    updater().environment().maxArchiveBytes = archive.size(); // the limit itself is allowed

    QVERIFY(TaskWait::blockingWait(updater().install(manifest), 20s));
    QCOMPARE(m_quits, 1);
    QVERIFY(!QFile::exists(workPath("mount")));

    // The new bundle goes into the old one's folder but keeps its own name: a running
    // Apps/Verdane.app updated with "Verdane Next.app" ends up as Apps/Verdane Next.app.
    const QString installed = QFileInfo(m_appBundle).absolutePath() + QLatin1Char('/') + name;
    QTRY_COMPARE_WITH_TIMEOUT(markerText(), installed + QStringLiteral("/bin/verdane"), 20000);
    // The script removes the work folder itself, possibly after the marker is written, so this is
    // waited for as well.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(AppUpdater::workDir()), 20000);
    // The manifest computed from the installed files equals the one stored when the bundle was
    // signed, so the copy changed nothing that it covers.
    QCOMPARE(
        CodeSignature::manifest(installed), TestFiles::readRaw(installed + QStringLiteral("/_CodeSignature/manifest")));
    // Under a new name the old bundle has to be gone; under the same name no second copy may
    // remain beside it.
    QCOMPARE(QDir(QFileInfo(m_appBundle).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { name });
}

void TestAppUpdaterInstall::install_refusal_leavesEverythingAsItWas_data()
{
    // "fault" names the one thing the test spoils, and "line" is the log text that shows which
    // step refused. A refusal by a different step therefore fails the row.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("bad digest") << "digest"
                                << "SHA-256 校验失败，放弃更新";
    QTest::newRow("no signature") << "unsigned"
                                  << "签名校验失败，放弃更新";
    QTest::newRow("signature by another key") << "otherkey"
                                              << "签名校验失败，放弃更新";
    QTest::newRow("signature not base64") << "garbled"
                                          << "签名校验失败，放弃更新";
    // The archive's digest and signature are right in this row, as both are made after the file
    // was added. Only the bundle's own signature can catch it.
    QTest::newRow("file added after signing") << "added"
                                              << "代码签名校验失败";
    QTest::newRow("dot-dot in the image") << "dotdot"
                                          << "挂载 dmg 失败";
    QTest::newRow("escaping link in the image") << "link"
                                                << "挂载 dmg 失败";
    QTest::newRow("absolute name in the archive") << "absolute"
                                                  << "解压失败或未找到 .dmg";
    QTest::newRow("bundle without image") << "noimage"
                                          << "解压失败或未找到 .dmg";
    QTest::newRow("image without bundle") << "nobundle"
                                          << "挂载卷中未找到 .app";
    QTest::newRow("hidden bundle name") << "hidden"
                                        << "更新准备失败: ";
    QTest::newRow("plain http download") << "http"
                                         << "下载失败: ";
    QTest::newRow("not from a bundle") << "notbundle"
                                       << "更新准备失败: ";
    // The manifest says 9.9.9; the signed bundle decides.
    QTest::newRow("signed bundle older than the running one") << "older"
                                                              << "更新包版本[1.9]不高于当前版本[2.0.0]，放弃更新";
    QTest::newRow("signed bundle of the running version") << "same"
                                                          << "更新包版本[2.0]不高于当前版本[2.0.0]，放弃更新";
    QTest::newRow("signed bundle without a version") << "noversion"
                                                     << "更新包版本[无]不高于当前版本[2.0.0]，放弃更新";
    QTest::newRow("signed pre-release of the running version") << "prerelease"
                                                               << "更新包版本[2.0.0-beta.3]无效，放弃更新";
    // The limit is set one byte below the archive's size; the successful installation uses a limit
    // of exactly that size.
    QTest::newRow("archive over the size limit") << "toolarge"
                                                 << "下载失败: 服务器回复超过大小上限";
}

void TestAppUpdaterInstall::install_refusal_leavesEverythingAsItWas()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    const QString build = m_root->filePath(QStringLiteral("build/Verdane.app"));
    const QMap<QString, QString> versions { { "older", "1.9" }, { "same", "2.0" }, { "noversion", "" },
        { "prerelease", "2.0.0-beta.3" } };
    // Only the four faults in the map change the bundle's version, and the rest get 9.9.9. For
    // those four the manifest still says 9.9.9, so the refusal comes from the bundle.
    UpdateRelease::writeBundle(build, versions.value(fault, QStringLiteral("9.9.9")));
    UpdateRelease::signBundle(build, m_key);
    // "image" holds the entries of the disk image and "outer" those of the zip around it, so a
    // fault can be placed in either layer.
    QList<Entry> image = UpdateRelease::entriesOf(build, QStringLiteral("Verdane.app"));
    QList<Entry> outer;
    if (fault == QLatin1String("added"))
        image.append({ QStringLiteral("Verdane.app/Resources/added"), Entry::Kind::File, "x", {}, 0644 });
    if (fault == QLatin1String("dotdot"))
        image.append({ QStringLiteral("Verdane.app/../../../escaped"), Entry::Kind::File, "x", {}, 0644 });
    if (fault == QLatin1String("link"))
        image.append({ QStringLiteral("Verdane.app/out"), Entry::Kind::Link, {}, QStringLiteral("../../.."), 0777 });
    if (fault == QLatin1String("nobundle"))
        image = { { QStringLiteral("Verdane"), Entry::Kind::Folder, {}, {}, 0755 } };
    if (fault == QLatin1String("hidden"))
        image = UpdateRelease::entriesOf(build, QStringLiteral(".app"));
    if (fault == QLatin1String("absolute"))
        outer.append({ m_root->filePath(QStringLiteral("escaped")), Entry::Kind::File, "x", {}, 0644 });
    // Here the bundle's files lie directly in the zip. In the other rows they are packed as a tar
    // under a .dmg name, next to the stray entry in the "absolute" row.
    if (fault == QLatin1String("noimage"))
        outer.append(image);
    else
        outer.append({ QStringLiteral("Release/Verdane.dmg"), Entry::Kind::File, UpdateRelease::tar(image), {}, 0644 });
    const QByteArray archive = UpdateRelease::zip(outer);
    // Digest and signature are made from the archive with its fault inside, so they match. The
    // changes below spoil the manifest instead.
    UpdateManifest manifest = publish(archive);
    if (fault == QLatin1String("digest"))
        manifest.sha256 = AppUpdater::sha256Hex("other");
    if (fault == QLatin1String("unsigned"))
        manifest.signature.reset();
    if (fault == QLatin1String("otherkey"))
        manifest.signature = QString::fromLatin1(UpdateRelease::SigningKey().sign(archive).toBase64());
    // A lenient base64 decoder skips "%" and would still arrive at the right signature; the
    // updater has to refuse the text as a whole.
    if (fault == QLatin1String("garbled"))
        manifest.signature = QStringLiteral("%%%") + *manifest.signature;
    if (fault == QLatin1String("http"))
        manifest.url = QStringLiteral("http://updates.example.test/update.zip");
    if (fault == QLatin1String("notbundle"))
        updater().environment().runningBundle = [] { return std::nullopt; };
    if (fault == QLatin1String("toolarge"))
        updater().environment().maxArchiveBytes = archive.size() - 1;
    // Taken after all preparation and just before the call, so a difference can only come from the
    // installation.
    const QByteArray before = snapshot();
    const LogCapture log;

    QVERIFY(!TaskWait::blockingWait(updater().install(manifest), 20s));

    verifyNothingHappened(before, line, log);
    // The place the "absolute" row's entry names: unpacking must not have written there.
    QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("escaped"))));
    // In the "http" and "notbundle" rows nothing is fetched from the server. In the others, the
    // size limit included, the archive is asked for once.
    QCOMPARE(
        m_server->getRequests(kArchivePath).size(), fault == QLatin1String("http") || fault == "notbundle" ? 0 : 1);
}

void TestAppUpdaterInstall::install_bashMissing_appRunsOn()
{
    // Every check passes in this test, and only the start of the script fails. The application
    // must not quit then, as nothing would start it again.
    updater().environment().tools.bash = m_root->filePath(QStringLiteral("no/bash"));
    const UpdateManifest manifest = publish(signedRelease(QStringLiteral("Verdane.app")));
    const QByteArray before = snapshot();
    const LogCapture log;

    QVERIFY(!TaskWait::blockingWait(updater().install(manifest), 20s));

    QVERIFY(log.contains(QStringLiteral("更新脚本启动失败: ")));
    QCOMPARE(m_quits, 0);
    QCOMPARE(snapshot(), before);
    // No script started, so nothing can write the marker later.
    QVERIFY(!QFile::exists(m_marker));
}

void TestAppUpdaterInstall::install_copyFailsInScript_oldBundleKeptAndRestarted()
{
    // This tool exits with an error and copies nothing, so the fault appears only inside the
    // script.
    updater().environment().tools.cp = QStringLiteral("/bin/false");
    const UpdateManifest manifest = publish(signedRelease(QStringLiteral("Verdane Next.app")));
    const QByteArray before = snapshot();

    // Still true: install() reports that the script was started and the application told to quit,
    // and the copy fails after that.
    QVERIFY(TaskWait::blockingWait(updater().install(manifest), 20s));
    QCOMPARE(m_quits, 1);

    // The marker names the old path, so the script started the old bundle again. The new one has a
    // different name and would show up in the folder listing below.
    QTRY_COMPARE_WITH_TIMEOUT(markerText(), m_appBundle + QStringLiteral("/bin/verdane"), 20000);
    QCOMPARE(snapshot(), before);
    QCOMPARE(QDir(QFileInfo(m_appBundle).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Verdane.app") });
}

void TestAppUpdaterInstall::spawnUpdaterScript_unwritable_fails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("work folder is a file") << "file";
    QTest::newRow("disk full") << "full";
}

// A script that cannot be written whole is never started: the application would quit and nothing
// would bring it back.
void TestAppUpdaterInstall::spawnUpdaterScript_unwritable_fails()
{
    QFETCH(QString, fault);
    QString work = m_root->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(work));
    // Filled only in the "full" row. Declared out here so that the small disk stays in place until
    // the function ends.
    std::optional<FaultInjection::SmallDisk> disk;
    if (fault == QLatin1String("file")) {
        const QString file = m_root->filePath(QStringLiteral("plain-file"));
        TestFiles::writeRaw(file, "x");
        // A path below a plain file: the work folder cannot be created there.
        work = file + QStringLiteral("/work");
    } else {
        disk.emplace(work, 1024);
    }
    // A bundle path long enough that the script outgrows the small disk.
    const QString newApp = m_root->filePath(QString(6000, QLatin1Char('n')) + QStringLiteral(".app"));
    // A process that has already ended stands for the application, so a script started by mistake
    // would find nothing running under that id.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    // Read before waitForFinished(), after which QProcess reports 0.
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    const LogCapture log;

    QVERIFY(!updater().spawnUpdaterScript(endedPid, newApp, m_appBundle, work));

    QVERIFY(log.contains(QStringLiteral("更新脚本启动失败: ")));
    // A script written in part must not be left behind either.
    QVERIFY(!QFile::exists(QDir(work).filePath(QStringLiteral("updater.sh"))));
    QCOMPARE(m_quits, 0);
}

VERDANE_TEST_MAIN(TestAppUpdaterInstall)
#include "tst_appupdaterinstall.moc"
