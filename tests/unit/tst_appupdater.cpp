/*
 * Tests how the updater compares versions, picks its manifest address, writes its installer script
 * and refuses bad archives and bundles. Most tests come in pairs: the _data function fills a
 * table, and the function of the same name runs once for each row, reading the columns by name.
 * The site addresses come from environment variables set before the first test; the manifest test
 * also writes to the shared user defaults and the shared updater. Tests that need files build them
 * in a temporary folder of their own. A refusal is expected as a thrown DomainError, which is
 * turned into a flag and checked after the try block.
 */
#include "AppUpdater.h"
#include "FaultInjection.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "UpdateRelease.h"
#include "platform/ArchiveExtractor.h"
#include "platform/CodeSignature.h"
#include "platform/DomainError.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

using UpdateRelease::Entry;

namespace {

// The three addresses differ in their ports, so comparing the text is enough to tell which site
// was picked.
const QString kChinaSite = QStringLiteral("http://127.0.0.1:4001");
const QString kInternationalSite = QStringLiteral("http://127.0.0.1:4002");
const QString kLocalSite = QStringLiteral("http://127.0.0.1:4003");

// What bash makes of the script's assignments (all before its first blank line).
QString assignedValues(const QString &script)
{
    // Cutting at the first blank line keeps the commands that wait, delete and copy from running
    // here. It also means that a path in the test rows must not contain two line feeds in a row,
    // or the cut would fall inside a quoted value.
    const QString head = script.left(script.indexOf(QLatin1String("\n\n")));
    QProcess bash;
    // printf repeats its format for each argument, so every value is followed by a bar: a process
    // 4242 and three paths come out as "4242|path|path|path|". The double quotes keep a value with
    // blanks or line feeds in one piece.
    bash.start(QStringLiteral("/bin/bash"),
        { QStringLiteral("-c"),
            head
                + QStringLiteral("\nprintf '%s|' \"$OLD_PID\" \"$NEW_APP\" \"$APP_BUNDLE\" "
                                 "\"$WORK_DIR\"") });
    bash.waitForFinished();
    return QString::fromUtf8(bash.readAllStandardOutput());
}

} // namespace

// Version comparison, update addresses, the installer script and the pieces that check a release.
class TestAppUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void isNewer_data();
    void isNewer();
    void baseURL_data();
    void baseURL();
    void manifestURL_data();
    void manifestURL();

    void updaterScript_data();
    void updaterScript();

    void extract_refusesEntriesLeavingTheFolder_data();
    void extract_refusesEntriesLeavingTheFolder();
    void extract_keepsFilesFoldersLinksAndModes();
    void extract_diskFull_fails();

    void verifyBundle_data();
    void verifyBundle();

    void manifest_refusesLinksOutOfTheBundle_data();
    void manifest_refusesLinksOutOfTheBundle();
    void findFile_skipsLinks();
    void makeCleanDir_emptiesAndRefusesAnEmptyPath();
    void makeCleanDir_removesWhatIsNoFolderWithoutFollowingIt_data();
    void makeCleanDir_removesWhatIsNoFolderWithoutFollowingIt();
    void sha256Hex();
};

// Qt Test calls this once, before the first test function, so the address lookups below see these
// values.
void TestAppUpdater::initTestCase()
{
    qputenv("VERDANE_UPDATE_URL_CHINA_MAINLAND", kChinaSite.toUtf8());
    qputenv("VERDANE_UPDATE_URL_INTERNATIONAL", kInternationalSite.toUtf8());
    qputenv("VERDANE_UPDATE_URL_LOCAL", kLocalSite.toUtf8());
}

// Each pair is compared in both directions. When newer and older are both false, the versions are
// either equal or not comparable, and the valid column tells these two cases apart.
void TestAppUpdater::isNewer_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("valid"); // the candidate is a version

    // Places compare as numbers: 10 is above 9, although the text "1.2.10" sorts before "1.2.9".
    QTest::newRow("last place") << "1.2.10" << "1.2.9" << true << false << true;
    QTest::newRow("missing places count as 0") << "1.2" << "1.2.0" << false << false << true;
    QTest::newRow("extra place") << "1.2.0.1" << "1.2" << true << false << true;
    QTest::newRow("leading zero") << "01.2" << "1.2" << false << false << true;
    QTest::newRow("equal") << "3.4.5" << "3.4.5" << false << false << true;
    // The second place is 2^64 - 1, the largest an unsigned 64-bit number can hold. Read as a
    // signed number it would overflow.
    QTest::newRow("largest 64-bit place") << "1.18446744073709551615" << "1.9" << true << false << true;
    // Nothing that is not wholly a version is newer or older than anything.
    QTest::newRow("pre-release of an older version") << "1.0.0-beta.2" << "1.0.1" << false << false << false;
    // Split at the dots this gives 1, 0, "0-rc1" and 5. The third piece has to rule out the whole
    // text, whatever digits it contains.
    QTest::newRow("pre-release piece with digits") << "1.0.0-rc1.5" << "1.0.4" << false << false << false;
    // Dropping the word instead of refusing the text would leave 1.9, which is newer than 1.2.0.
    QTest::newRow("word for a place") << "1.junk.9" << "1.2.0" << false << false << false;
    QTest::newRow("suffixed place") << "2.0-beta" << "1.9" << false << false << false;
    // Skipping the empty place would turn this into 1.3 and make it newer than 1.2.
    QTest::newRow("empty place") << "1..3" << "1.2" << false << false << false;
    QTest::newRow("trailing dot") << "1.2." << "1.1" << false << false << false;
    QTest::newRow("empty") << "" << "0.1" << false << false << false;
    // Qt's own text-to-number conversions accept a leading plus sign and surrounding blanks, so
    // this row and the next fail if a place is handed to them unchecked.
    QTest::newRow("sign") << "+2" << "1" << false << false << false;
    QTest::newRow("blank in a place") << "1. 5" << "1.4" << false << false << false;
    // This is 2^64, one more than the largest place accepted above. It must not wrap to 0 or be
    // clamped.
    QTest::newRow("place beyond 64 bits") << "1.18446744073709551616" << "0.5" << false << false << false;
    // U+0661 is the Arabic-Indic digit one, which Unicode-aware digit tests accept. Read as 1.0 it
    // would be newer than 0.5.
    QTest::newRow("digits of another script") << "\u0661.0" << "0.5" << false << false << false;
}

void TestAppUpdater::isNewer()
{
    QFETCH(QString, candidate);
    QFETCH(QString, reference);
    QFETCH(bool, newer);
    QFETCH(bool, older);
    QFETCH(bool, valid);
    QCOMPARE(AppUpdater::isNewer(candidate, reference), newer);
    QCOMPARE(AppUpdater::isNewer(reference, candidate), older);
    // Only the candidate is checked here; the reference in each row is a well-formed version, so a
    // false result above is never the reference's doing.
    QCOMPARE(AppUpdater::versionNumbers(candidate).has_value(), valid);
}

// Two regions have a second name that leads to the same site. A name that matches none of them
// exactly, in case too, gets the China site rather than an error.
void TestAppUpdater::baseURL_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("site");
    QTest::newRow("china_mainland") << "china_mainland" << kChinaSite;
    QTest::newRow("cn") << "cn" << kChinaSite;
    QTest::newRow("international") << "international" << kInternationalSite;
    QTest::newRow("over") << "over" << kInternationalSite;
    QTest::newRow("local") << "local" << kLocalSite;
    QTest::newRow("case matters") << "International" << kChinaSite;
    QTest::newRow("unknown") << "mars" << kChinaSite;
}

void TestAppUpdater::baseURL()
{
    QFETCH(QString, region);
    QFETCH(QString, site);
    QCOMPARE(AppUpdater::baseURL(region), site);
}

// The rows fix the order in which sources are asked: a usable --update-url, then --update-region,
// then a usable setting, then the saved region, and at last the China site. The first three
// columns are inputs; an empty setting or region means that the key is absent from the user
// defaults. For a region the result is its site followed by the path below.
void TestAppUpdater::manifestURL_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("expected");

    const QString path = QStringLiteral("/verdane/version.json");
    const QString custom = QStringLiteral("https://updates.example.test/m.json");
    const QString fromSetting = QStringLiteral("https://setting.example.test/v.json");
    QTest::newRow("saved region") << QStringList { "verdane" } << ""
                                  << "international" << kInternationalSite + path;
    QTest::newRow("no saved region") << QStringList { "verdane" } << ""
                                     << "" << kChinaSite + path;
    QTest::newRow("setting over region") << QStringList { "verdane" } << fromSetting << "international" << fromSetting;
    QTest::newRow("bad setting falls through") << QStringList { "verdane" } << "http://bad host/x"
                                               << "over" << kInternationalSite + path;
    QTest::newRow("region flag over setting")
        << QStringList { "verdane", "--update-region", "over" } << fromSetting << "" << kInternationalSite + path;
    // A region flag counts even when its value is unknown: "mars" leads to the China site and does
    // not fall back to the saved "international".
    QTest::newRow("unknown region flag") << QStringList { "verdane", "--update-region", "mars" } << ""
                                         << "international" << kChinaSite + path;
    // The argument after the flag is taken as the region even if it looks like an option, so it
    // acts as an unknown region here.
    QTest::newRow("region flag takes an option") << QStringList { "verdane", "--update-region", "--auto-update" } << ""
                                                 << "international" << kChinaSite + path;
    // With nothing after it the flag counts as absent, and the saved region decides.
    QTest::newRow("region flag last") << QStringList { "verdane", "--update-region" } << ""
                                      << "over" << kInternationalSite + path;
    QTest::newRow("url flag first") << QStringList { "verdane", "--update-region", "cn", "--update-url", custom }
                                    << fromSetting << "" << custom;
    // The second address, "x:y", parses as a URL too, so the row would fail if the last flag won.
    QTest::newRow("first url flag counts")
        << QStringList { "verdane", "--update-url", custom, "--update-url", "x:y" } << ""
        << "" << custom;
    QTest::newRow("url flag last") << QStringList { "verdane", "--update-region", "local", "--update-url" } << ""
                                   << "" << kLocalSite + path;
    // A blank is not allowed in a host name, so the address is invalid and the next source, the
    // region flag, is used.
    QTest::newRow("url flag unparsable") << QStringList { "verdane", "--update-url", "http://a b", "--update-region",
        "over" } << ""
                                         << "" << kInternationalSite + path;
    // An empty address is passed over in the same way; with no region flag present, the setting
    // comes next.
    QTest::newRow("unparsable url to setting")
        << QStringList { "verdane", "--update-url", "" } << fromSetting << "" << fromSetting;
}

void TestAppUpdater::manifestURL()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setting);
    QFETCH(QString, region);
    QFETCH(QString, expected);

    // The user defaults outlive a row, so both keys are either set or removed each time. Otherwise
    // a value from the row before could decide the result.
    UserDefaults &defaults = UserDefaults::standard();
    setting.isEmpty() ? defaults.remove(QStringLiteral("UpdateManifestURL"))
                      : defaults.setString(QStringLiteral("UpdateManifestURL"), setting);
    region.isEmpty() ? defaults.remove(QStringLiteral("selectedRegion"))
                     : defaults.setString(QStringLiteral("selectedRegion"), region);
    AppUpdater &updater = AppUpdater::shared();
    // The function stays in the shared updater after this row has ended, so it holds its own copy
    // of the list; a reference to the local variable would dangle.
    updater.environment().arguments = [arguments] { return arguments; };
    QCOMPARE(updater.manifestURL().toString(), expected);
}

// Each folder contains characters that bash or the script's own assembly could interpret. They
// must reach the script's variables unchanged.
void TestAppUpdater::updaterScript_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "/opt/apps";
    QTest::newRow("blank") << "/home/a user/Apps";
    QTest::newRow("quote") << "/tmp/it's";
    QTest::newRow("dollar and backticks") << "/tmp/$HOME/`id`/$(id)";
    QTest::newRow("backslash and double quote") << "/tmp/a\\b\"c";
    QTest::newRow("line feed") << "/tmp/two\nlines";
    // If the paths were put in by successive QString::arg calls, a later call would replace these
    // markers inside a path already inserted.
    QTest::newRow("percent placeholders") << "/tmp/%1%2";
}

void TestAppUpdater::updaterScript()
{
    QFETCH(QString, folder);
    // The new bundle's name differs from the installed one and contains a blank, so quoting is put
    // to the test in every row, the plain one included.
    const QString newApp = folder + QStringLiteral("/work/app/New Name.app");
    const QString appBundle = folder + QStringLiteral("/Verdane.app");
    const QString work = folder + QStringLiteral("/work");
    const QString script = AppUpdater::updaterScript(4242, newApp, appBundle, work, AppUpdater::Tools());

    QStringList lines = script.split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 3), (QStringList { "#!/bin/bash", "set -e", "OLD_PID=4242" }));
    // The opening quote is a single one: inside single quotes bash expands neither dollars nor
    // backticks nor backslashes.
    QVERIFY(lines[3].startsWith(QLatin1String("NEW_APP='")));
    // From here on lines are searched for and not indexed. In the line feed row each path spans
    // two lines, which moves everything after it.
    for (const char *comment :
        { "# 1. 等旧进程完全退出", "# 2. 目标路径 = 旧包所在目录 + 新包名字（应用改名后安装位置跟随新名）",
            "# 3. 覆盖（先删目标路径再拷新包；新旧同名即原地替换）",
            "# 4. 旧路径与新路径不同时，清理旧名字的残留 bundle", "# 5. 去掉 Gatekeeper 隔离标记（无公证分发必需）",
            "# 6. 重启", "# 7. 清理临时目录（整个 workDir：staging/mount/app/updater.sh）" })
        QVERIFY2(lines.contains(QString::fromUtf8(comment)), comment);
    // setsid starts the application in a session of its own, and the redirections with the final
    // ampersand detach it from the script, which can then go on to its cleanup.
    QVERIFY(
        lines.contains(QStringLiteral("'/usr/bin/setsid' \"$NEW_BUNDLE/bin/verdane\" </dev/null >/dev/null 2>&1 &")));

    // With -n bash parses the script without running it, so the whole text can be checked without
    // deleting or starting anything. An unbalanced quote from one of the folders would show up
    // here as a nonzero exit code.
    QProcess syntax;
    syntax.start(QStringLiteral("/bin/bash"), { QStringLiteral("-n"), QStringLiteral("-c"), script });
    QVERIFY(syntax.waitForFinished());
    QCOMPARE(syntax.exitCode(), 0);
    // The raw paths are compared with what bash has made of the quoted ones, so the quoting may
    // change its form as long as the values survive.
    QCOMPARE(assignedValues(script), QStringLiteral("4242|") + newApp + '|' + appBundle + '|' + work + '|');
}

void TestAppUpdater::extract_refusesEntriesLeavingTheFolder_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    // The fields of an entry are its path, kind, content, link target and mode; the helpers below
    // fill in those that their kind needs.
    const Entry folder { QStringLiteral("A.app"), Entry::Kind::Folder, {}, {}, 0755 };
    auto file = [](const char *name) { return Entry { QString::fromUtf8(name), Entry::Kind::File, "x", {}, 0644 }; };
    auto link = [](const char *name, const char *target) {
        return Entry { QString::fromUtf8(name), Entry::Kind::Link, {}, QString::fromUtf8(target), 0777 };
    };
    QTest::newRow("dot-dot") << QList<Entry> { folder, file("A.app/../../escaped") };
    // This name resolves to A.app/x, inside the destination, and is refused nevertheless: a name
    // with a parent step is not accepted on the strength of where it ends.
    QTest::newRow("dot-dot that stays inside") << QList<Entry> { folder, file("A.app/../A.app/x") };
    QTest::newRow("absolute") << QList<Entry> { file("/tmp/escaped-absolute") };
    QTest::newRow("link out by dot-dot") << QList<Entry> { folder, link("A.app/out", "../../escaped") };
    QTest::newRow("absolute link") << QList<Entry> { folder, link("A.app/out", "/etc") };
    // The link itself stays inside, as "." is A.app. What must be refused is the file whose path
    // leads through it.
    QTest::newRow("write through a link") << QList<Entry> { folder, link("A.app/in", "."), file("A.app/in/x") };
    // On disk A.app/s2/../.. is the destination's parent, though its text stays inside.
    QTest::newRow("link through a later link")
        << QList<Entry> { folder, link("A.app/s1", "s2/../.."), link("A.app/s2", ".") };
    // The hard link's target is a harmless file of the same archive, so it is the kind of entry
    // that is refused here.
    QTest::newRow("hard link") << QList<Entry> { folder, file("A.app/x"),
        Entry { "A.app/y", Entry::Kind::HardLink, {}, "A.app/x", 0644 } };
}

void TestAppUpdater::extract_refusesEntriesLeavingTheFolder()
{
    QFETCH(QList<Entry>, entries);
    QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("image.tar"));
    TestFiles::writeRaw(archive, UpdateRelease::tar(entries));
    const QString destination = root.filePath(QStringLiteral("deep/down"));
    QVERIFY(QDir().mkpath(destination));

    // One bad entry has to fail the extraction as a whole; leaving it out and returning normally
    // would not set this flag.
    bool refused = false;
    try {
        ArchiveExtractor::extract(archive, destination);
    } catch (const DomainError &) {
        refused = true;
    }
    QVERIFY(refused);
    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("escaped"))));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escaped-absolute")));
}

void TestAppUpdater::extract_keepsFilesFoldersLinksAndModes()
{
    QTemporaryDir root;
    const QString bundle = root.filePath(QStringLiteral("source/V.app"));
    UpdateRelease::writeBundle(bundle);
    const QString archive = root.filePath(QStringLiteral("release.zip"));
    // The other extraction tests use tar; this one covers zip, with entries gathered from a real
    // folder.
    TestFiles::writeRaw(archive, UpdateRelease::zip(UpdateRelease::entriesOf(bundle, QStringLiteral("V.app"))));
    const QString destination = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));

    ArchiveExtractor::extract(archive, destination);
    // Equal manifests of the source and the copy stand in for a comparison file by file.
    QCOMPARE(CodeSignature::manifest(destination + QStringLiteral("/V.app")), CodeSignature::manifest(bundle));
}

// A full disk cuts the writes short; libarchive reports that only as a warning and then extends the
// file to its size with a hole, which a full disk still allows.
void TestAppUpdater::extract_diskFull_fails()
{
    QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("image.tar"));
    // This is 4 MiB, four times the 1 MiB allowed below, so the file cannot fit.
    const QByteArray big(4 << 20, 'x');
    TestFiles::writeRaw(archive,
        UpdateRelease::tar({ { QStringLiteral("A.app"), Entry::Kind::Folder, {}, {}, 0755 },
            { QStringLiteral("A.app/big"), Entry::Kind::File, big, {}, 0644 } }));
    const QString destination = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));

    // The message is kept outside the inner scope, so the checks run after the small disk and the
    // size limit have gone out of scope.
    std::optional<QString> failure;
    {
        const FaultInjection::SmallDisk disk(destination, 1 << 20);
        // The limit is optional because it is the fallback, and it is declared outside the if so
        // that it lasts until the extraction is over.
        std::optional<FaultInjection::FileSizeLimit> limit; // where no small disk can be mounted
        if (!disk.isMounted())
            limit.emplace(1 << 20);
        try {
            ArchiveExtractor::extract(archive, destination);
        } catch (const DomainError &error) {
            failure = error.message();
        }
    }
    QVERIFY(failure);
    // The text, "write failed" followed by the entry's path, shows that the extraction stopped at
    // the write and not for some other reason.
    QVERIFY2(failure->contains(QStringLiteral("写入失败 A.app/big")), qPrintable(*failure));
}

// The words in the change column are matched one by one in verifyBundle. A word that is not
// handled there leaves the bundle as signed, so a new row needs a branch of its own.
void TestAppUpdater::verifyBundle_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("valid");
    QTest::newRow("as signed") << "" << true;
    QTest::newRow("file added") << "add" << false;
    QTest::newRow("file changed") << "change" << false;
    QTest::newRow("file removed") << "remove" << false;
    QTest::newRow("mode changed") << "chmod" << false;
    QTest::newRow("link retargeted") << "relink" << false;
    // The file goes into the signature's own folder, which must not be a place where additions
    // pass unnoticed.
    QTest::newRow("extra signature file") << "extra" << false;
    QTest::newRow("signature missing") << "unsigned" << false;
    QTest::newRow("other key") << "otherkey" << false;
}

void TestAppUpdater::verifyBundle()
{
    QFETCH(QString, change);
    QFETCH(bool, valid);
    QTemporaryDir root;
    const QDir bundle(root.filePath(QStringLiteral("V.app")));
    UpdateRelease::writeBundle(bundle.path());
    const UpdateRelease::SigningKey key;
    const UpdateRelease::SigningKey otherKey;
    // The signature is made before the changes below; signing afterwards would cover them and the
    // bundle would verify. For "otherkey" the files stay untouched and the signer alone is wrong.
    UpdateRelease::signBundle(bundle.path(), change == QLatin1String("otherkey") ? otherKey : key);

    const QString binary = bundle.filePath(QStringLiteral("bin/verdane"));
    const QString link = bundle.filePath(QStringLiteral("Resources/Base.lproj"));
    if (change == QLatin1String("add"))
        TestFiles::writeRaw(bundle.filePath(QStringLiteral("Resources/extra")), "x");
    if (change == QLatin1String("change"))
        TestFiles::writeRaw(binary, "#!/bin/sh\nexit 0\n");
    if (change == QLatin1String("remove"))
        QVERIFY(QFile::remove(bundle.filePath(QStringLiteral("Resources/en.lproj/Localizable.strings"))));
    // This leaves reading and writing for the owner and takes away the right to execute, while the
    // content stays the same.
    if (change == QLatin1String("chmod"))
        QVERIFY(QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The old link is removed first because QFile::link does not replace an existing file. The new
    // target is still inside the bundle, so the change itself must be noticed and not an escape.
    if (change == QLatin1String("relink"))
        QVERIFY(QFile::remove(link) && QFile::link(QStringLiteral("../bin"), link));
    if (change == QLatin1String("extra"))
        TestFiles::writeRaw(bundle.filePath(QStringLiteral("_CodeSignature/notes")), "x");
    if (change == QLatin1String("unsigned"))
        QVERIFY(QFile::remove(bundle.filePath(QStringLiteral("_CodeSignature/signature"))));

    bool verified = true;
    try {
        CodeSignature::verifyBundle(bundle.path(), key.publicKey());
    } catch (const DomainError &) {
        verified = false;
    }
    QCOMPARE(verified, valid);
}

// Targets are relative to Resources, where the link stands: "../bin" is V.app/bin, while
// "../../Other.app" lies next to V.app.
void TestAppUpdater::manifest_refusesLinksOutOfTheBundle_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("otherTarget"); // of a second link, Resources/other; none when empty
    QTest::addColumn<bool>("accepted");
    // The test creates no en.lproj, so a link may dangle and still be listed as long as its target
    // lies within the bundle.
    QTest::newRow("sibling") << "en.lproj" << "" << true;
    QTest::newRow("up to the bundle root") << "../bin" << "" << true;
    QTest::newRow("beside the bundle") << "../../Other.app" << "" << false;
    QTest::newRow("absolute") << "/usr/bin" << "" << false;
    // Resources/other leads to ".", Resources itself, so on disk other/../.. is the folder that
    // holds V.app. Shortened as text it would be V.app, which is allowed; the target has to be
    // judged by following the links.
    QTest::newRow("through another link") << "other/../.." << "." << false;
}

void TestAppUpdater::manifest_refusesLinksOutOfTheBundle()
{
    QFETCH(QString, target);
    QFETCH(QString, otherTarget);
    QFETCH(bool, accepted);
    QTemporaryDir root;
    const QDir bundle(root.filePath(QStringLiteral("V.app")));
    QVERIFY(bundle.mkpath(QStringLiteral("Resources")));
    QVERIFY(QFile::link(target, bundle.filePath(QStringLiteral("Resources/link"))));
    if (!otherTarget.isEmpty())
        QVERIFY(QFile::link(otherTarget, bundle.filePath(QStringLiteral("Resources/other"))));
    bool listed = true;
    try {
        CodeSignature::manifest(bundle.path());
    } catch (const DomainError &) {
        listed = false;
    }
    QCOMPARE(listed, accepted);
}

void TestAppUpdater::findFile_skipsLinks()
{
    QTemporaryDir root;
    const QDir mount(root.path());
    QVERIFY(mount.mkpath(QStringLiteral("real/Real.app/bin")));
    QVERIFY(QFile::link(mount.filePath(QStringLiteral("real/Real.app")), mount.filePath(QStringLiteral("Link.app"))));
    // Link.app lies directly in the searched folder and has the right suffix, but the result must
    // be the real bundle two levels down.
    QCOMPARE(
        AppUpdater::findFile(QStringLiteral("app"), mount.path()), mount.filePath(QStringLiteral("real/Real.app")));
    // The suffix is matched by case, and the missing folder in the next check gives no result
    // rather than an error.
    QCOMPARE(AppUpdater::findFile(QStringLiteral("APP"), mount.path()), std::nullopt);
    QCOMPARE(AppUpdater::findFile(QStringLiteral("dmg"), mount.filePath(QStringLiteral("missing"))), std::nullopt);
}

void TestAppUpdater::makeCleanDir_emptiesAndRefusesAnEmptyPath()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/old")));
    AppUpdater::makeCleanDir(folder);
    // Hidden files count as content here, while the entries "." and ".." do not.
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    AppUpdater::makeCleanDir(root.filePath(QStringLiteral("new/deep")));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("new/deep"))).isDir());

    // Qt takes an empty path for the current folder, so emptying it would wipe wherever the
    // process runs. The test moves to a scratch folder first, where a failure costs only the file
    // "kept".
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    TestFiles::writeRaw(QStringLiteral("kept"), "x");
    bool refused = false;
    try {
        AppUpdater::makeCleanDir(QString());
    } catch (const DomainError &) {
        refused = true;
    }
    // The name is relative, so it is looked up before the folder is changed back. The folder is
    // restored before the last check because a failing QVERIFY leaves the function at once.
    QVERIFY(QFile::exists(QStringLiteral("kept")));
    QVERIFY(QDir::setCurrent(current));
    QVERIFY(refused);
}

// The test compares the first two words; any other makes a plain file.
void TestAppUpdater::makeCleanDir_removesWhatIsNoFolderWithoutFollowingIt_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::newRow("link to a folder") << "folder link";
    QTest::newRow("link to a file") << "file link";
    QTest::newRow("file") << "file";
}

// Whatever stands at the work folder's path, only the application's own folder ends up there: what
// a link points to is the user's and stays as it was.
void TestAppUpdater::makeCleanDir_removesWhatIsNoFolderWithoutFollowingIt()
{
    QFETCH(QString, occupant);
    QTemporaryDir root;
    const QDir top(root.path());
    QVERIFY(top.mkpath(QStringLiteral("documents/inner")));
    TestFiles::writeRaw(top.filePath(QStringLiteral("documents/letter")), "keep");
    TestFiles::writeRaw(top.filePath(QStringLiteral("documents/inner/note")), "keep");
    const QString work = top.filePath(QStringLiteral("update"));
    if (occupant == QLatin1String("folder link"))
        QVERIFY(QFile::link(top.filePath(QStringLiteral("documents")), work));
    else if (occupant == QLatin1String("file link"))
        QVERIFY(QFile::link(top.filePath(QStringLiteral("documents/letter")), work));
    else
        TestFiles::writeRaw(work, "x");

    AppUpdater::makeCleanDir(work);

    const QFileInfo made(work);
    // isDir follows links, so a link left in place would pass that test alone.
    QVERIFY(made.isDir() && !made.isSymLink());
    QVERIFY(QDir(work).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // A file at the top and one in a subfolder are both read back, as a recursive delete through
    // the link would reach either.
    QCOMPARE(TestFiles::readRaw(top.filePath(QStringLiteral("documents/letter"))), QByteArray("keep"));
    QCOMPARE(TestFiles::readRaw(top.filePath(QStringLiteral("documents/inner/note"))), QByteArray("keep"));
}

void TestAppUpdater::sha256Hex()
{
    // This is the well-known SHA-256 test value for "abc", in lower-case hex.
    QCOMPARE(AppUpdater::sha256Hex("abc"),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

VERDANE_TEST_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
