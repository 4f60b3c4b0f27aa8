/*
 * Runs the settings store, and the session token store built on it, against real files: typed
 * reads, persistence, failed writes, unreadable files, symbolic links, missing permissions and
 * folder modes. init() gives a test, and each row of its data table, a fresh temporary folder and
 * settings path. Where it matters what reached the disk, a second UserDefaults or the raw bytes
 * are read, not the object that wrote. FakeSecretStore takes the place of the secret service, and
 * faults that could end the process strike a separate writer program.
 */
#include "FaultInjection.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/PlistCodec.h"
#include "platform/SecretStore.h"
#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QProcess>

#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Held in memory, with two switches for failure. Tests move it into a SessionTokenStore and keep a
// raw pointer to flip switches and look at the values behind the store's back; that pointer is
// good only while the token store lives.
class FakeSecretStore : public SecretStore
{
public:
    // While false, reads give a default-made result, and writes and removals report failure
    // without touching the values.
    bool available = true;
    QMap<QString, QString> values;

    // Availability is checked first, so a value that is held does not show while the service is
    // away. The second check is on the key, so a stored empty string still counts as found.
    ReadResult read(const QString &key) override
    {
        if (!available)
            return {};
        if (!values.contains(key))
            return {Status::NotFound, {}};
        return {Status::Found, values.value(key)};
    }
    // A refused write reports false and leaves an earlier value in place.
    bool write(const QString &key, const QString &value) override
    {
        if (available)
            values.insert(key, value);
        return available;
    }
    // Separate from `available`, so that a store can read and write a key and yet refuse to give
    // it up: the "secret service keeps the token" row.
    bool removable = true;
    // True also for a key that was not there; false means that the values are as before.
    bool remove(const QString &key) override
    {
        if (available && removable)
            values.remove(key);
        return available && removable;
    }
};

// A file that is missing or cannot be opened reads as empty, just like an empty one, so a
// comparison with non-empty bytes also proves that the file exists. Opening a FIFO for reading
// waits for a writer, so the FIFO row keeps away from this helper.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first folder from `path` up to the root that a user other than its owner and group may not
// pass through; empty when there is none.
QString closedToOthers(const QString &path)
{
    // Goes from /tmp/a to /tmp to /, testing each. The path has to be absolute: the parent of "."
    // is "." again, and the walk would not arrive at the root.
    for (QString folder = path;; folder = QFileInfo(folder).path()) {
        struct stat info
        {
        };
        // A folder that cannot be examined counts as closed. For a folder, the execute bit is the
        // right to pass through: 0711 lets others by, 0700 does not.
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return folder;
        // Comes after the mode check, so that the root is tested as well before the walk ends.
        if (folder == QLatin1String("/"))
            return QString();
    }
}

} // namespace

// Qt Test runs init() before every test function and again before every data row, so rows share no
// settings file. A slot ending in _data fills the table for the slot of the same name without the
// ending.
class TestUserDefaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void typedReads_otherType_readAbsentOrFalse();
    void values_persistAcrossInstances_inPrivateFile();
    void standard_livesInConfigFolder();
    void tokenStore_prefersSecretStore_data();
    void tokenStore_prefersSecretStore();
    void tokenStore_readBack_refusesMalformedToken_data();
    void tokenStore_readBack_refusesMalformedToken();
    void keepChangesInMemory_leavesFileAndSecretsAlone();
    void save_injectedFault_keepsPreviousFile_data();
    void save_injectedFault_keepsPreviousFile();
    void load_unreadableFile_startsEmpty_keptAtFirstSave_data();
    void load_unreadableFile_startsEmpty_keptAtFirstSave();
    void ownLink_readAndWrittenThrough_data();
    void ownLink_readAndWrittenThrough();
    void load_notPermitted_keepsFile_runsInMemory();
    void save_folderMode_changedOnlyWhereTheAppMadeIt_data();
    void save_folderMode_changedOnlyWhereTheAppMadeIt();

private:
    // Optional so that init() can replace it: emplacing destroys the previous QTemporaryDir, whose
    // destructor deletes that folder with all a test left there.
    std::optional<QTemporaryDir> m_dir;
    // Nothing exists here after init(); a test that needs a file, link or FIFO at this path makes
    // it itself.
    QString m_path;
};

void TestUserDefaults::init()
{
    m_dir.emplace();
    // A failure here keeps the test function from running, so no test works with an empty folder
    // path.
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("defaults.plist"));
}

void TestUserDefaults::typedReads_otherType_readAbsentOrFalse()
{
    UserDefaults defaults(m_path);
    // The text "true" and the number 7 are values that a converting getter would turn into true,
    // so the false expected below shows that no conversion takes place.
    defaults.setString(QStringLiteral("text"), QStringLiteral("true"));
    defaults.setInteger(QStringLiteral("number"), 7);
    defaults.setBool(QStringLiteral("flag"), true);

    QCOMPARE(defaults.boolean(QStringLiteral("text")), false);
    QCOMPARE(defaults.boolean(QStringLiteral("number")), false);
    QCOMPARE(defaults.boolean(QStringLiteral("flag")), true);
    QCOMPARE(defaults.string(QStringLiteral("number")), std::nullopt);
    // An integer read has no way to say "absent": another type gives 0, where the string read
    // above gives nullopt.
    QCOMPARE(defaults.integer(QStringLiteral("text")), 0);
    QCOMPARE(defaults.integer(QStringLiteral("number")), 7);
    QCOMPARE(defaults.boolean(QStringLiteral("missing")), false);
    // boolean() answers false for a missing key and for a stored false alike; contains() tells
    // them apart.
    QVERIFY(!defaults.contains(QStringLiteral("missing")));
}

void TestUserDefaults::values_persistAcrossInstances_inPrivateFile()
{
    {
        // The inner scope ends this instance before the next one loads, so the values can only
        // come from the file.
        UserDefaults defaults(m_path);
        // Mixes a character outside ASCII with XML markup characters, so both the encoding and the
        // escaping have to survive the round trip.
        defaults.setString(QStringLiteral("saved_username"), QStringLiteral("林 <a&b>"));
        // Beyond the 32-bit limit of 2147483647, so a narrower integer anywhere on the way would
        // change it.
        defaults.setInteger(QStringLiteral("lastVersion"), 1700000000123);
        defaults.set(QStringLiteral("grant"), PlistValue(QByteArray("\x01\x02", 2)));
        defaults.setBool(QStringLiteral("gone"), true);
        defaults.remove(QStringLiteral("gone"));
    }
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Mode 0600 passes; 0644 would fail on the group's and others' read bits.
    QVERIFY(!(QFile::permissions(m_path) & others));
    UserDefaults reloaded(m_path);
    QCOMPARE(reloaded.string(QStringLiteral("saved_username")), QStringLiteral("林 <a&b>"));
    QCOMPARE(reloaded.integer(QStringLiteral("lastVersion")), 1700000000123);
    QCOMPARE(reloaded.data(QStringLiteral("grant")), QByteArray("\x01\x02", 2));
    QVERIFY(!reloaded.contains(QStringLiteral("gone")));
    // The file is an XML property list.
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Told by its opening characters, since the codec can write a binary form too, which would not
    // start this way.
    QVERIFY(file.readAll().startsWith("<?xml"));
}

void TestUserDefaults::standard_livesInConfigFolder()
{
    // The expected path follows the environment of the run, so the variable has to be set: unset,
    // it would read as an empty string and leave "/Verdane/…".
    QCOMPARE(UserDefaults::standardPath(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
}

void TestUserDefaults::tokenStore_prefersSecretStore_data()
{
    QTest::addColumn<bool>("secretsAvailable");
    QTest::addColumn<bool>("removable");
    QTest::newRow("secret service answers") << true << true;
    QTest::newRow("secret service keeps the token") << true << false;
    // In the fake, an unavailable store refuses removal whatever `removable` says. It is false
    // here because the test derives the expected outcome of clear() from that column alone.
    QTest::newRow("no secret service") << false << false;
}

// A logout whose removal the secret store does not confirm leaves an empty token in the settings
// file, and the next start is logged out although the store may still hold the token.
void TestUserDefaults::tokenStore_prefersSecretStore()
{
    QFETCH(bool, secretsAvailable);
    QFETCH(bool, removable);
    UserDefaults defaults(m_path);
    auto secrets = std::make_unique<FakeSecretStore>();
    // Taken before the move below, after which `secrets` is null.
    FakeSecretStore *fake = secrets.get();
    fake->available = secretsAvailable;
    fake->removable = removable;
    SessionTokenStore store(defaults, std::move(secrets));

    store.save(QStringLiteral("tok-123456789"));
    QCOMPARE(store.load(), QStringLiteral("tok-123456789"));
    // The token lies in one place: in the secret store if that took it, else in the settings, and
    // not in both.
    QCOMPARE(defaults.contains(SessionTokenStore::kKey), !secretsAvailable);
    QCOMPARE(fake->values.contains(SessionTokenStore::kKey), secretsAvailable);

    // Without a confirmed removal the outcome is outrankedInSettings, also when no service answers
    // and the token had been in the settings all along.
    QCOMPARE(store.clear(),
        removable ? SessionTokenStore::Clearing::everywhere : SessionTokenStore::Clearing::outrankedInSettings);
    QCOMPARE(store.load(), QString());
    // An absent key and an empty string mean different things. In the "keeps the token" row the
    // fake still holds tok-123456789 while the settings hold "", and load() gives the empty one.
    QCOMPARE(defaults.string(SessionTokenStore::kKey), removable ? std::nullopt : std::optional(QString()));
    {
        // A new start is played with a second UserDefaults on the same file and a fresh fake
        // holding the same values, so the logout has to come from the file and not from what the
        // first store remembers.
        UserDefaults nextStart(m_path);
        auto nextSecrets = std::make_unique<FakeSecretStore>();
        nextSecrets->available = secretsAvailable;
        nextSecrets->values = fake->values;
        QCOMPARE(SessionTokenStore(nextStart, std::move(nextSecrets)).load(), QString());
    }

    // Logging in again has to lift the empty token left by the logout, or it would go on hiding
    // the new one.
    store.save(QStringLiteral("tok-2"));
    QCOMPARE(store.load(), QStringLiteral("tok-2"));
}

// A token is sent as a raw header: one that holds a line break or other control character, or
// that is not ASCII, would carry text of its own into every request. Read back, it is no session.
void TestUserDefaults::tokenStore_readBack_refusesMalformedToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("accepted");
    const QString injected = QStringLiteral("tok-123\r\nX-Injected: yes");
    // Contains a space and "~", the last printable ASCII character; DEL, refused below, comes
    // right after it.
    QTest::newRow("printable ASCII") << QStringLiteral("tok-1 ~!\"{}") << true;
    QTest::newRow("CR LF and a header") << injected << false;
    QTest::newRow("line feed") << QStringLiteral("tok\n123456") << false;
    QTest::newRow("tab") << QStringLiteral("tok\t123456") << false;
    // Joined from pieces because "\0" followed by "123" in one literal would be read as the octal
    // escape \012, a line feed, and a "3".
    QTest::newRow("NUL") << QStringLiteral("tok") + QChar(0) + QStringLiteral("123456") << false;
    QTest::newRow("DEL") << QStringLiteral("tok\u007f123456") << false;
    QTest::newRow("next line (C1)") << QStringLiteral("tok\u0085123456") << false;
    QTest::newRow("not ASCII") << QStringLiteral("tök-123456") << false;
}

void TestUserDefaults::tokenStore_readBack_refusesMalformedToken()
{
    QFETCH(QString, token);
    QFETCH(bool, accepted);
    const QString expected = accepted ? token : QString();
    QVERIFY(SessionTokenStore::isWellFormed(token) == accepted);

    UserDefaults defaults(m_path);
    // Written straight into the settings, past SessionTokenStore::save(), so that the check on
    // reading is what is tested.
    defaults.setString(SessionTokenStore::kKey, token);
    auto secrets = std::make_unique<FakeSecretStore>();
    FakeSecretStore *fake = secrets.get();
    SessionTokenStore store(defaults, std::move(secrets));
    QCOMPARE(store.load(), expected); // from the settings

    fake->values.insert(SessionTokenStore::kKey, token);
    // A well-formed token now waits in the settings. In the refused rows load() still has to be
    // empty: a malformed token in the secret store does not let the one in the settings step in.
    defaults.setString(SessionTokenStore::kKey, QStringLiteral("settings-token"));
    QCOMPARE(store.load(), expected); // from the secret store, which wins
}

void TestUserDefaults::keepChangesInMemory_leavesFileAndSecretsAlone()
{
    {
        UserDefaults defaults(m_path);
        defaults.setString(QStringLiteral("kept"), QStringLiteral("disk"));
    }
    // Decoded and encoded again, so the comparison at the end is of the content and not of the
    // bytes in the file.
    const QByteArray before = PlistCodec::writeXml(PlistCodec::readFile(m_path));
    UserDefaults defaults(m_path);
    auto secrets = std::make_unique<FakeSecretStore>();
    FakeSecretStore *fake = secrets.get();
    fake->values.insert(SessionTokenStore::kKey, QStringLiteral("saved-token"));
    SessionTokenStore store(defaults, std::move(secrets));
    // Called after the token store was built on these settings, so the store has to heed the
    // switch from then on and not just at construction.
    defaults.keepChangesInMemory();

    defaults.setString(QStringLiteral("kept"), QStringLiteral("memory"));
    defaults.setBool(QStringLiteral("dashboard.autoSync"), true);
    QCOMPARE(defaults.string(QStringLiteral("kept")), QStringLiteral("memory"));
    // Reports success although nothing is written, so callers need not treat an in-memory run as a
    // failed save.
    QVERIFY(defaults.synchronize());
    QCOMPARE(store.load(), QStringLiteral("saved-token"));
    store.save(QStringLiteral("run-token"));
    QCOMPARE(store.load(), QStringLiteral("run-token"));
    // The fake still holds "saved-token", which load() returned a moment ago; after this it has to
    // stay hidden for the rest of the run.
    store.clear();
    QCOMPARE(store.load(), QString());

    QCOMPARE(PlistCodec::writeXml(PlistCodec::readFile(m_path)), before);
    QCOMPARE(fake->values.value(SessionTokenStore::kKey), QStringLiteral("saved-token"));
}

void TestUserDefaults::save_injectedFault_keepsPreviousFile_data()
{
    // Does double duty: "disk full" makes the test set up a small disk in this process, while the
    // other two are passed on as options of the writer program.
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full") << QStringLiteral("disk full");
    QTest::newRow("file-size limit") << QStringLiteral("--size-limit");
    QTest::newRow("killed mid-write") << QStringLiteral("--kill-mid-write");
}

void TestUserDefaults::save_injectedFault_keepsPreviousFile()
{
    QFETCH(QString, fault);
    // 65536 bytes. The first settings file fits easily; the blob of four times that, 262144 bytes,
    // fits neither the small disk nor the size limit.
    constexpr qint64 kRoom = 64 * 1024;
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    // Declared after `dir`, so it is destroyed before the temporary folder that contains it is
    // deleted.
    std::optional<FaultInjection::SmallDisk> smallDisk;
    if (fault == QLatin1String("disk full"))
        smallDisk.emplace(disk, kRoom);
    const QString path = disk + QStringLiteral("/settings.plist");
    // The temporary object is gone at the end of the statement, and its file is the "before" state
    // that the fault must not damage.
    UserDefaults(path).setString(QStringLiteral("global_identify"), QStringLiteral("token"));
    const QByteArray before = readAll(path);
    const QByteArray blob(4 * kRoom, 'x');

    if (smallDisk) {
        // Ends before the file is compared, so whatever its destructor may do counts as well.
        UserDefaults defaults(path);
        defaults.set(QStringLiteral("blob"), PlistValue(blob));
        QVERIFY(!defaults.synchronize());
    } else {
        const QString content = dir.filePath(QStringLiteral("blob"));
        QFile file(content);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(blob);
        file.close();
        QStringList arguments{fault};
        // Only this option takes a value, giving "--size-limit 65536 settings <path> <content>";
        // the kill option is followed by "settings" at once.
        if (fault == QLatin1String("--size-limit"))
            arguments << QString::number(kRoom);
        arguments << QStringLiteral("settings") << path << content;
        const FaultInjection::ChildOutcome outcome = FaultInjection::runFaultyWriter(arguments);
        // Either end proves that the fault struck. An exit code of 0 would mean that the blob was
        // saved and the comparison below tested nothing.
        QVERIFY(outcome.killed || outcome.exitCode == 1);
    }

    // Never empty or cut short: the previous settings, whole.
    QCOMPARE(readAll(path), before);
    QCOMPARE(UserDefaults(path).string(QStringLiteral("global_identify")), QStringLiteral("token"));
}

void TestUserDefaults::load_unreadableFile_startsEmpty_keptAtFirstSave_data()
{
    QTest::addColumn<QByteArray>("contents");
    // At the path: "file" with the contents, a "fifo", or a "link" to such a file of another user.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("earlierCopies"); // unreadable files kept by earlier runs
    PlistDict saved;
    saved.insert(QStringLiteral("global_identify"), QStringLiteral("t"));
    const QByteArray valid = PlistCodec::writeXml(saved);
    const QString file = QStringLiteral("file");
    // About 3.6 MB, at 18 characters a level: a parser that calls itself for every level could run
    // out of stack. The key "k" is what the test later looks for, to see that nothing was taken
    // over.
    QTest::newRow("XML nested 200,000 deep")
        << QByteArray("<?xml version=\"1.0\"?><plist>") + QByteArray("<dict><key>k</key>").repeated(200000) << file
        << 0;
    QTest::newRow("FIFO") << QByteArray() << QStringLiteral("fifo") << 0;
    // The contents are valid on purpose: if the link were followed, "global_identify" would turn
    // up, so the refusal rests on the owner and not on the format.
    QTest::newRow("link to another user's valid file") << valid << QStringLiteral("link") << 0;
    QTest::newRow("garbage") << QByteArray("\xff\xfe not a property list") << file << 0;
    QTest::newRow("cut short") << valid.left(valid.size() / 2) << file << 0;
    // Well-formed, but settings need a dictionary at the root.
    QTest::newRow("root is an array") << PlistCodec::writeXml(PlistArray { PlistValue(QStringLiteral("k")) }) << file
                                      << 0;
    QTest::newRow("garbage, two copies kept before") << QByteArray("garbage") << file << 2;
}

// The unreadable file stays as it is until the first save, which keeps it under the next free
// ".corrupt" name first. A link not followed is kept as the link: what it points to is neither read
// nor changed.
void TestUserDefaults::load_unreadableFile_startsEmpty_keptAtFirstSave()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, kind);
    QFETCH(int, earlierCopies);
    const bool fifo = kind == QLatin1String("fifo");
    const QString target = m_path + QStringLiteral(".target");
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    } else {
        QFile file(kind == QLatin1String("link") ? target : m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        if (kind == QLatin1String("link")) {
            // Done before the link is made, so the file changes hands while the link stays this
            // user's.
            if (!TestFiles::giveToOtherUser(target))
                QSKIP("only the superuser can give a file to another user");
            QVERIFY(QFile::link(target, m_path));
        }
    }
    // Names in the order they are taken, the last being the free one expected next: with no
    // earlier copies just ".corrupt"; with two, ".corrupt", ".corrupt.2" and ".corrupt.3", of
    // which the loop below creates the first two.
    QStringList copies { m_path + QStringLiteral(".corrupt") };
    for (int n = 2; n <= earlierCopies + 1; ++n)
        copies << m_path + QStringLiteral(".corrupt.%1").arg(n);
    for (int n = 0; n < earlierCopies; ++n) {
        QFile earlier(copies[n]);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    LogCapture log;
    UserDefaults defaults(m_path);
    QVERIFY(!defaults.contains(QStringLiteral("k")));
    QVERIFY(!defaults.contains(QStringLiteral("global_identify")));
    // Loading alone moves nothing; the rename waits for the first change.
    QVERIFY(!QFileInfo::exists(copies.last()));
    if (!fifo)
        QCOMPARE(readAll(m_path), contents);

    defaults.setString(QStringLiteral("saved_username"), QStringLiteral("after"));
    QVERIFY(log.contains(QStringLiteral("UserDefaults: 无法读取的设置文件已移至 ") + copies.last()));
    // Checked by its type, as a FIFO has no contents to compare: it exists but is no regular file,
    // so it was moved and not replaced by a copy.
    if (fifo)
        QVERIFY(QFileInfo(copies.last()).exists() && !QFileInfo(copies.last()).isFile());
    else
        QCOMPARE(readAll(copies.last()), contents);
    if (kind == QLatin1String("link")) {
        QVERIFY(QFileInfo(copies.last()).isSymLink());
        QCOMPARE(readAll(target), contents);
    }
    for (int n = 0; n < earlierCopies; ++n)
        QCOMPARE(readAll(copies[n]), QByteArray("earlier"));
    QCOMPARE(UserDefaults(m_path).string(QStringLiteral("saved_username")), QStringLiteral("after"));
    // Later saves keep no further copies.
    defaults.setString(QStringLiteral("saved_username"), QStringLiteral("later"));
    // QDir::System is needed for the FIFO to be listed. The count equals the names set up above,
    // so the second save added none.
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath())
                 .entryList({ QFileInfo(m_path).fileName() + QStringLiteral(".corrupt*") }, QDir::System | QDir::Files)
                 .size(),
        copies.size());
}

void TestUserDefaults::ownLink_readAndWrittenThrough_data()
{
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("linkedName"); // in the other folder: the file itself or a link to it
    QTest::newRow("to a file in another folder") << false << QStringLiteral("verdane.plist");
    QTest::newRow("relative") << true << QStringLiteral("verdane.plist");
    QTest::newRow("to a link to the file") << false << QStringLiteral("current.plist");
}

// A settings file that a dotfile manager keeps as a link of the user's own to a file of the user's is
// read and written through the link, which stays; so are the data folder's files, which the same
// helpers read and write.
void TestUserDefaults::ownLink_readAndWrittenThrough()
{
    QFETCH(bool, relative);
    QFETCH(QString, linkedName);
    // Made inside m_dir, so that the relative row can reach it from the folder of m_path.
    QTemporaryDir dotfiles(m_dir->filePath(QStringLiteral("dotfiles-XXXXXX")));
    QVERIFY(dotfiles.isValid());
    const QString target = dotfiles.filePath(QStringLiteral("verdane.plist"));
    PlistDict before;
    before.insert(QStringLiteral("saved_username"), QStringLiteral("before"));
    TestFiles::writeRaw(target, PlistCodec::writeXml(before));
    // Needed only for "current.plist", which gives a chain of two links: m_path to current.plist
    // to verdane.plist.
    if (linkedName != QFileInfo(target).fileName())
        QVERIFY(QFile::link(QFileInfo(target).fileName(), dotfiles.filePath(linkedName)));
    // A relative link is resolved from the folder it lies in and not from the working directory,
    // so it starts with the name of the dotfiles folder beside m_path.
    const QString linked = relative ? QFileInfo(dotfiles.path()).fileName() + QLatin1Char('/') + linkedName
                                    : dotfiles.filePath(linkedName);
    QCOMPARE(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(m_path).constData()), 0);

    UserDefaults defaults(m_path);
    QCOMPARE(defaults.string(QStringLiteral("saved_username")), QStringLiteral("before"));
    defaults.setString(QStringLiteral("saved_username"), QStringLiteral("after"));
    // Read at the target's own path: had the save replaced the link with a new file, this would
    // still say "before".
    QCOMPARE(UserDefaults(target).string(QStringLiteral("saved_username")), QStringLiteral("after"));

    const PlistValue records(PlistArray { PlistValue(QStringLiteral("record")) });
    // The same path through AtomicFile directly, with an array at the root, which replaces the
    // settings; `defaults` must not be used after this.
    AtomicFile::save(m_path, PlistCodec::writeBinary(records));
    QCOMPARE(PlistCodec::readFile(target), records);
    QCOMPARE(PlistCodec::readFile(m_path), records);

    // The links stay, and nothing else was left in either folder.
    QCOMPARE(QFileInfo(m_path).symLinkTarget(), QFileInfo(dotfiles.filePath(linkedName)).absoluteFilePath());
    // Where the link leads to the file itself both names are equal and one is dropped. The rest is
    // sorted to match the order of the listing.
    QStringList files { QFileInfo(target).fileName(), linkedName };
    files.removeDuplicates();
    files.sort();
    QCOMPARE(
        QDir(dotfiles.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), files);
    const QString name = QFileInfo(m_path).fileName();
    // Looks for names that begin with the settings file's name, with or without a leading dot, so
    // a temporary or ".corrupt" file would show up while the dotfiles folder does not.
    QCOMPARE(QDir(m_dir->path()).entryList({ name + QLatin1Char('*'), QLatin1Char('.') + name + QLatin1Char('*') },
                 QDir::AllEntries | QDir::Hidden | QDir::System),
        QStringList { name });
}

// A settings file this user may not read is no broken file: it stays where it is, untouched, and the
// run goes on with its settings in memory. The writer runs as another user where the test is the
// superuser, whom no mode stops: from a copy in the test's own folder, since the build may lie in a
// folder only its owner enters.
void TestUserDefaults::load_notPermitted_keepsFile_runsInMemory()
{
    const bool root = ::geteuid() == 0;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/FaultyWriter");
    if (root) {
        // Starts above m_dir, which is itself private when created but is opened to others further
        // down.
        const QString closed = closedToOthers(QFileInfo(m_dir->path()).path());
        if (!closed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the temporary folder lies below %1, which another user cannot enter: "
                                            "the writer cannot run as another user")
                                 .arg(closed)));
        const QString copy = m_dir->filePath(QStringLiteral("FaultyWriter"));
        QVERIFY(QFile::copy(program, copy));
        // Lets the other user read and run the copy, which belongs to the superuser.
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
        program = copy;
    }
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    const QString file = home + QStringLiteral("/settings.plist");
    PlistDict saved;
    saved.insert(QStringLiteral("global_identify"), QStringLiteral("t"));
    const QByteArray before = PlistCodec::writeXml(saved);
    TestFiles::writeRaw(file, before);
    const QString content = home + QStringLiteral("/blob");
    TestFiles::writeRaw(content, "new value");
    if (root) {
        // Others may pass through the folder but not list it, which is enough to reach the writer
        // and its files by path.
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0711), 0);
        // The folder goes to the other user but the settings file does not. The writer could
        // therefore rename or replace that file, and its staying put shows restraint and not a
        // lack of rights.
        QVERIFY(TestFiles::giveToOtherUser(home) && TestFiles::giveToOtherUser(content));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0), 0);
    }

    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Points the writer's home and XDG folders at one that it may write to, and away from those of
    // the test.
    for (const char *variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        environment.insert(QString::fromLatin1(variable), home);
    writer.setProcessEnvironment(environment);
    // Errors go to the test's own error output, so the text checked below is what the writer put
    // on standard output.
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Into a file: another user's process may not open a pipe of this one's anew.
    const QString printed = m_dir->filePath(QStringLiteral("printed.txt"));
    writer.setStandardOutputFile(printed);
    if (root) {
        writer.setChildProcessModifier([] {
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. If a step fails, the child ends with 99 instead of running the writer
            // with rights that no mode stops, and the exit code check reports it.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    }
    writer.start(program, { QStringLiteral("settings"), file, content });
    QVERIFY(writer.waitForFinished(60000));
    const QString output = QString::fromUtf8(readAll(printed));

    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(readAll(file), before);
    // A ".corrupt" copy or a leftover named after the settings file would appear here as a second
    // entry.
    QCOMPARE(QDir(home).entryList({ QStringLiteral("settings.plist*") }, QDir::AllEntries | QDir::System),
        QStringList { QStringLiteral("settings.plist") });
    // Exactly once, although the run both loads the settings and changes them.
    QCOMPARE(output.count(QStringLiteral("UserDefaults: 无法读取设置文件 ") + file), 1);
    QVERIFY2(output.contains(QStringLiteral("文件保持不变，本次运行的设置只保留在内存中")), qPrintable(output));
    // These characters belong to the message about a moved file that the unreadable-file test
    // expects, so they must be missing here.
    QVERIFY2(!output.contains(QStringLiteral("移至")), qPrintable(output));
}

void TestUserDefaults::save_folderMode_changedOnlyWhereTheAppMadeIt_data()
{
    QTest::addColumn<QString>("folder"); // "shared", "missing" or "own"
    QTest::addColumn<uint>("modeBefore");
    QTest::addColumn<uint>("modeAfter");
    QTest::newRow("a shared folder, sticky") << QStringLiteral("shared") << 01777u << 01777u;
    QTest::newRow("a folder of the user's") << QStringLiteral("shared") << 0755u << 0755u;
    // A mode of 0 before means that the folder does not exist yet; the test then neither creates
    // it nor changes its mode.
    QTest::newRow("a folder made for the file") << QStringLiteral("missing") << 0u << 0700u;
    QTest::newRow("the application's config folder") << QStringLiteral("own") << 0755u << 0700u;
}

// The settings file may live in any folder; only a folder the application made for its own files is
// made private.
void TestUserDefaults::save_folderMode_changedOnlyWhereTheAppMadeIt()
{
    QFETCH(QString, folder);
    QFETCH(uint, modeBefore);
    QFETCH(uint, modeAfter);
    // Two levels deep, so saving has to create the parent as well. The mode is checked on the
    // deeper folder.
    QString path = m_dir->filePath(QStringLiteral("missing/deeper"));
    if (folder == QLatin1String("own"))
        path = AppPaths::configDir();
    if (folder == QLatin1String("shared"))
        path = m_dir->filePath(QStringLiteral("shared"));
    QVERIFY(folder == QLatin1String("missing") || QDir().mkpath(path));
    const QByteArray name = QFile::encodeName(path);
    // Set explicitly, because the mode of a folder made by mkpath() depends on the process's
    // umask.
    if (modeBefore != 0)
        QCOMPARE(::chmod(name.constData(), mode_t(modeBefore)), 0);
    const QString file = path + QStringLiteral("/settings.plist");
    // The config folder does not lie in m_dir and outlives this row, so the file is removed here,
    // also when a failed check returns early.
    const auto removeFile = qScopeGuard([&file] { QFile::remove(file); });

    UserDefaults(file).setString(QStringLiteral("saved_username"), QStringLiteral("someone"));

    QCOMPARE(UserDefaults(file).string(QStringLiteral("saved_username")), QStringLiteral("someone"));
    struct stat info
    {
    };
    QCOMPARE(::stat(name.constData(), &info), 0);
    // Keeps the sticky bit along with the permissions and drops the file type: masked with 0777, a
    // folder of 01777 that had lost its sticky bit would look unchanged.
    QCOMPARE(uint(info.st_mode & 07777), modeAfter);
}

VERDANE_TEST_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
