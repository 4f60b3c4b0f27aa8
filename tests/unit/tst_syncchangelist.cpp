/*
 * Checks that a list of sync changes keeps every token and count while its records leave it in
 * batches. One test gives the list a taker and a batch size of two; the other gives none, so flush
 * moves nothing and take hands over the records.
 */
#include "SyncChangeList.h"
#include "TestEnvironment.h"

#include <QUuid>

namespace {

QString freshToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

class TestSyncChangeList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withTaker_handsBatchesInOrderAndKeepsEveryToken();
    void withoutTaker_keepsEveryRecord();
};

void TestSyncChangeList::withTaker_handsBatchesInOrderAndKeepsEveryToken()
{
    std::vector<QStringList> batches;
    // With a batch size of 2, five records make two batches in the loop, and the fifth waits for
    // flush.
    SyncChangeList changes(
        [&batches](const SyncChangeList::Records &batch) {
            QStringList tokens;
            for (const SafariSyncChange &change : batch)
                tokens << change.token();
            batches.push_back(tokens);
        },
        2);
    // A token that is not a fresh UUID, or one in lower case, is kept as it was made.
    const QStringList tokens { freshToken(), QStringLiteral("T-not-a-uuid"), freshToken(),
        freshToken().toLower(), freshToken() };
    const QStringList types { "Add", "Add", "Delete", "Add", "Modify" };
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        changes.emplace_back(types[i], tokens[i], QStringLiteral("Leaf"), QStringLiteral("U%1").arg(i));
        // Size also counts records the taker already has: it reads 3 after the third record,
        // though the first two have been handed on.
        QCOMPARE(changes.size(), std::size_t(i + 1));
    }
    QCOMPARE(batches, (std::vector<QStringList> { tokens.mid(0, 2), tokens.mid(2, 2) }));

    changes.flush();
    QCOMPARE(batches.back(), tokens.mid(4));
    QCOMPARE(changes.size(), std::size_t(5));
    QCOMPARE(changes.tokens(), tokens);
    QCOMPARE(changes.countsByType(), QStringLiteral("[\"Add\": 3, \"Delete\": 1, \"Modify\": 1]"));
    // The taker got the last record at the flush, so none is left to take, while size and tokens
    // still cover all five.
    QVERIFY(changes.take().empty());
}

void TestSyncChangeList::withoutTaker_keepsEveryRecord()
{
    SyncChangeList changes;
    QVERIFY(changes.empty());
    QCOMPARE(changes.countsByType(), QStringLiteral("[]"));
    const QStringList tokens { freshToken(), freshToken(), freshToken() };
    for (const QString &token : tokens)
        changes.emplace_back(QStringLiteral("Add"), token, QStringLiteral("Folder"), token);
    // Without a taker a flush must leave the records in place.
    changes.flush();

    QCOMPARE(changes.tokens(), tokens);
    const SyncChangeList::Records records = changes.take();
    QCOMPARE(records.size(), std::size_t(3));
    QCOMPARE(records[2].token(), tokens[2]);
}

VERDANE_TEST_MAIN(TestSyncChangeList)
#include "tst_syncchangelist.moc"
