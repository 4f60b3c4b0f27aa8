/*
 * Checks how one change record is written as a plist dictionary, and how an old and a new list of
 * such records are joined with the deletes at the end. The join tests spell records as
 * "Type:Token" labels: records() turns the labels into plist dictionaries, joinChanges() merges
 * them, and labels() turns the result back into text for the comparison. The dictionary tests
 * build a change from a given set of optional fields and compare both the keys, in order, and the
 * values with the change's own accessors. Each slot whose name ends in _data fills the rows that
 * its partner slot then runs through one by one.
 */
#include "SafariSyncChange.h"
#include "TestEnvironment.h"

namespace {

// Sets just the two keys that labels() reads back; a record for the join tests needs nothing more.
PlistDict record(const QString &type, const QString &token)
{
    PlistDict dict;
    dict.insert(QStringLiteral("Type"), type);
    dict.insert(QStringLiteral("Token"), token);
    return dict;
}

// "Add:B" style labels for the records of a list, so a wrong order reads plainly in a failure.
QStringList labels(const PlistArray &records)
{
    QStringList result;
    // A missing Type is shown as "-" and a missing Token as nothing, so an untyped record with
    // token X reads "-:X" instead of failing the conversion.
    for (const PlistValue &value : records)
        result << value.string(QStringLiteral("Type")).value_or(QStringLiteral("-")) + QLatin1Char(':')
                      + value.string(QStringLiteral("Token")).value_or(QString());
    return result;
}

// The inverse of labels(): "Add:B" gives a dictionary with Type "Add" and Token "B". Each label
// must hold a colon, because the text after it is read as the second part.
PlistArray records(const QStringList &labelList)
{
    PlistArray result;
    for (const QString &label : labelList) {
        const QStringList parts = label.split(QLatin1Char(':'));
        if (parts[0] == QLatin1String("-")) {
            // For "-:X" the Type key is left out altogether; storing "-" as a type would test an
            // unknown type and not a missing one.
            PlistDict untyped;
            untyped.insert(QStringLiteral("Token"), parts[1]);
            result.emplace_back(std::move(untyped));
        } else {
            result.emplace_back(record(parts[0], parts[1]));
        }
    }
    return result;
}

} // namespace

class TestSafariSyncChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toDictionary_writesOnlyPresentFields_data();
    void toDictionary_writesOnlyPresentFields();
    void toDictionary_moveFlagChangedAfterConstruction();
    void joinChanges_putsDeletesLast_data();
    void joinChanges_putsDeletesLast();
    void joinChanges_dropsNonDictionaries();
};

void TestSafariSyncChange::toDictionary_writesOnlyPresentFields_data()
{
    QTest::addColumn<SafariSyncChange>("change");
    // The keys stand in the order in which the dictionary must hold them: the test compares lists,
    // so a right set in a wrong order fails too.
    QTest::addColumn<QStringList>("keys");

    const QString uuid = QStringLiteral("0B6A3C1E-1111-4222-8333-944445555666");
    // The constructor takes type, token, bookmark type, UUID, server ID, changed attributes,
    // deleted sync data and the move flag, in that order. Trailing fields a row does not need are
    // left off, and one skipped in the middle is given as std::nullopt.
    QTest::newRow("add") << SafariSyncChange(QStringLiteral("Add"), QStringLiteral("T1"), QStringLiteral("Leaf"), uuid)
                         << QStringList{"Type", "Token", "BookmarkType", "BookmarkUUID"};
    QTest::newRow("retitle") << SafariSyncChange(QStringLiteral("Modify"), QStringLiteral("T2"), QStringLiteral("Leaf"),
                                                 uuid, QStringLiteral("S1"), QStringList{QStringLiteral("Title")})
                             << QStringList{"Type", "Token", "BookmarkType", "BookmarkUUID", "BookmarkServerID",
                                            "ChangedAttributes"};
    QTest::newRow("move") << SafariSyncChange(QStringLiteral("Modify"), QStringLiteral("T3"), QStringLiteral("Folder"),
                                              uuid, QStringLiteral("S1"), std::nullopt, std::nullopt, true)
                          << QStringList{"Type", "Token", "BookmarkType", "BookmarkUUID", "BookmarkServerID", "IsMove"};
    // The length 6 must be given: the data begins with a zero byte, and without a length
    // QByteArray would stop there and be empty.
    QTest::newRow("delete") << SafariSyncChange(QStringLiteral("Delete"), QStringLiteral("T4"), QStringLiteral("Leaf"),
                                                uuid, QStringLiteral("S1"), std::nullopt, QByteArray("\x00\x01sync", 6))
                            << QStringList{"Type", "Token", "BookmarkType", "BookmarkUUID", "BookmarkServerID",
                                           "DeletedBookmarkSyncData"};
    // An empty server ID is still a present one, so its key is expected. In the "add" row no
    // server ID is passed at all, and the key must be missing.
    QTest::newRow("empty server id kept") << SafariSyncChange(QStringLiteral("Modify"), QStringLiteral("T5"),
                                                              QStringLiteral("Leaf"), uuid, QString())
                                          << QStringList{"Type", "Token", "BookmarkType", "BookmarkUUID",
                                                         "BookmarkServerID"};
}

void TestSafariSyncChange::toDictionary_writesOnlyPresentFields()
{
    QFETCH(SafariSyncChange, change);
    QFETCH(QStringList, keys);

    const PlistValue dict = change.toDictionary();
    QStringList actualKeys;
    for (const auto &entry : dict.dict()->entries())
        actualKeys << entry.first;
    QCOMPARE(actualKeys, keys);

    // The lookups give optionals, so a field the change lacks has to match a key the dictionary
    // lacks. Rows without a server ID or sync data thus check the absence as well as the values.
    QCOMPARE(dict.string(QStringLiteral("Type")), change.type());
    QCOMPARE(dict.string(QStringLiteral("Token")), change.token());
    QCOMPARE(dict.string(QStringLiteral("BookmarkType")), change.bookmarkType());
    QCOMPARE(dict.string(QStringLiteral("BookmarkUUID")), change.bookmarkUUID());
    QCOMPARE(dict.string(QStringLiteral("BookmarkServerID")), change.serverID());
    QCOMPARE(dict.data(QStringLiteral("DeletedBookmarkSyncData")), change.deletedSyncData());
    // The one row with changed attributes holds just "Title", hence the fixed array. A new row
    // with other attributes needs this comparison changed as well.
    if (change.changedAttributes()) {
        QCOMPARE(*dict.array(QStringLiteral("ChangedAttributes")), PlistArray{PlistValue(QStringLiteral("Title"))});
    }
    // The move flag is written only as true, never as false.
    QCOMPARE(dict.boolean(QStringLiteral("IsMove")), change.isMove() ? std::optional<bool>(true) : std::nullopt);
}

void TestSafariSyncChange::toDictionary_moveFlagChangedAfterConstruction()
{
    // The move flag is left off here and set afterwards, so the dictionary has to reflect the
    // state at the time of the call and not that of construction.
    SafariSyncChange change(QStringLiteral("Modify"), QStringLiteral("T"), QStringLiteral("Leaf"), QStringLiteral("U"),
                            QStringLiteral("S"));
    change.setIsMove(true);
    QCOMPARE(PlistValue(change.toDictionary()).boolean(QStringLiteral("IsMove")), true);
}

void TestSafariSyncChange::joinChanges_putsDeletesLast_data()
{
    QTest::addColumn<QStringList>("oldList");
    QTest::addColumn<QStringList>("newList");
    QTest::addColumn<QStringList>("joined");

    // Non-deletes come first, old before new, then the deletes, again old before new: B from the
    // old list and D from the new one, then A and C. Inside each group the records keep their
    // given order.
    QTest::newRow("deletes after adds and modifies")
        << QStringList{"Delete:A", "Add:B"} << QStringList{"Delete:C", "Modify:D"}
        << QStringList{"Add:B", "Modify:D", "Delete:A", "Delete:C"};
    QTest::newRow("record without type stays among the old non-deletes")
        << QStringList{"Add:A", "-:X", "Delete:B"} << QStringList{"Add:C"}
        << QStringList{"Add:A", "-:X", "Add:C", "Delete:B"};
    QTest::newRow("no old list") << QStringList{} << QStringList{"Delete:A", "Add:B", "Delete:C", "Modify:D"}
                                 << QStringList{"Add:B", "Modify:D", "Delete:A", "Delete:C"};
    QTest::newRow("no new records") << QStringList{"Delete:A", "Add:B"} << QStringList{}
                                    << QStringList{"Add:B", "Delete:A"};
}

void TestSafariSyncChange::joinChanges_putsDeletesLast()
{
    QFETCH(QStringList, oldList);
    QFETCH(QStringList, newList);
    QFETCH(QStringList, joined);

    // An empty old list is passed as a default-built value and not as an empty array, so the "no
    // old list" row covers the case where nothing was stored before.
    const PlistValue existing = oldList.isEmpty() ? PlistValue() : PlistValue(records(oldList));
    QCOMPARE(labels(SafariSyncChange::joinChanges(existing, records(newList))), joined);
}

void TestSafariSyncChange::joinChanges_dropsNonDictionaries()
{
    PlistArray old = records({"Delete:A", "Add:B"});
    // The old list becomes Delete:A, "junk", Add:B, 7. One stray value lies between two records
    // and one at the end, and the records around them must keep their places in the join.
    old.insert(old.begin() + 1, PlistValue(QStringLiteral("junk")));
    old.push_back(PlistValue::fromInt(7));
    QCOMPARE(labels(SafariSyncChange::joinChanges(PlistValue(old), records({"Add:C"}))),
             (QStringList{"Add:B", "Add:C", "Delete:A"}));

    // A "Changes" value that is not an array counts as an empty list.
    QCOMPARE(labels(SafariSyncChange::joinChanges(PlistValue(QStringLiteral("x")), records({"Delete:C", "Add:D"}))),
             (QStringList{"Add:D", "Delete:C"}));
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
VERDANE_TEST_MAIN(TestSafariSyncChange)
#include "tst_safarisyncchange.moc"
