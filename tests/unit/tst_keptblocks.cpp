/*
 * Checks a store of memory blocks: the last one kept is handed out first, and a block goes back
 * through a callback when its life ends, on request or at destruction. The blocks are addresses of
 * local variables, and the callback only records them in a shared list that the tests compare. The
 * time scale decides whether a block can expire while a test runs.
 */
#include "TestEnvironment.h"

#include "Timing.h"
#include "platform/KeptBlocks.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex g_givenBackMutex;
std::vector<char *> g_givenBack;

void recordGiveBack(char *block)
{
    // Blocks may come back from the sweeper while the test reads the list, so both sides take the
    // lock.
    const std::lock_guard lock(g_givenBackMutex);
    g_givenBack.push_back(block);
}

std::vector<char *> givenBack()
{
    // Returns a copy, so comparisons run without the lock.
    const std::lock_guard lock(g_givenBackMutex);
    return g_givenBack;
}

} // namespace

class TestKeptBlocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Timing::setScale(0.01);
        const std::lock_guard lock(g_givenBackMutex);
        // The list outlives each test; addresses left from an earlier one would break the exact
        // comparisons.
        g_givenBack.clear();
    }
    void cleanup() { Timing::setScale(1.0); }

    void take_handsOutTheLastKeptFirst();
    void keptBlock_goesBackAfterItsLife_unlessTaken();
    void destruction_givesBackWhatIsKept();
    void giveBackAll_givesBackEveryBlockAtOnce();
};

void TestKeptBlocks::take_handsOutTheLastKeptFirst()
{
    // Undoes the short scale from init(), so neither block expires before it is taken.
    Timing::setScale(1.0);
    char first = 0;
    char second = 0;
    KeptBlocks kept(recordGiveBack);
    QCOMPARE(kept.take(), nullptr);
    kept.keep(&first);
    kept.keep(&second);
    QCOMPARE(kept.count(), 2u);
    QCOMPARE(kept.take(), &second);
    QCOMPARE(kept.take(), &first);
    QCOMPARE(kept.take(), nullptr);
    QVERIFY(givenBack().empty());
}

void TestKeptBlocks::keptBlock_goesBackAfterItsLife_unlessTaken()
{
    char taken = 0;
    char left = 0;
    char later = 0;
    KeptBlocks kept(recordGiveBack);
    kept.keep(&taken);
    kept.keep(&left);
    QCOMPARE(kept.take(), &left);
    // take() removed `left`, so only `taken` remains to expire.
    QTRY_COMPARE(givenBack(), std::vector<char *> { &taken });
    QCOMPARE(kept.count(), 0u);

    // The sweeper, idle with nothing kept, wakes for a block kept afterwards.
    kept.keep(&later);
    QTRY_COMPARE(givenBack(), (std::vector<char *> { &taken, &later }));
}

void TestKeptBlocks::destruction_givesBackWhatIsKept()
{
    Timing::setScale(1.0);
    char first = 0;
    char second = 0;
    {
        KeptBlocks kept(recordGiveBack);
        kept.keep(&first);
        kept.keep(&second);
    }
    // The inner scope has ended, so the destructor has run. Sorting both lists leaves the order
    // unchecked.
    std::vector<char *> blocks = givenBack();
    std::sort(blocks.begin(), blocks.end());
    std::vector<char *> expected { &first, &second };
    std::sort(expected.begin(), expected.end());
    QCOMPARE(blocks, expected);
}

void TestKeptBlocks::giveBackAll_givesBackEveryBlockAtOnce()
{
    Timing::setScale(1.0);
    char first = 0;
    char second = 0;
    char later = 0;
    KeptBlocks kept(recordGiveBack);
    kept.keep(&first);
    kept.keep(&second);
    kept.giveBackAll();
    // Compared without waiting: both blocks must be back, oldest first, when giveBackAll()
    // returns.
    QCOMPARE(givenBack(), (std::vector<char *> { &first, &second }));
    QCOMPARE(kept.count(), 0u);
    QCOMPARE(kept.take(), nullptr);

    // Keeping goes on as before.
    kept.keep(&later);
    QCOMPARE(kept.take(), &later);
}

VERDANE_TEST_MAIN(TestKeptBlocks)
#include "tst_keptblocks.moc"
