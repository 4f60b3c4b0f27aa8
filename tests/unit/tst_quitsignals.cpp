#include "TestEnvironment.h"
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

// A quit signal that comes while the start-up still waits, before the application's event loop
// runs, is remembered, so that loop can be ended as soon as it starts.
class tst_QuitSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalBeforeTheEventLoop_isRemembered()
    {
        QuitSignals quitSignals;
        QVERIFY(!quitSignals.requested());

        ::raise(SIGTERM);
        QTRY_VERIFY(quitSignals.requested());

        // What the start-up does before the application's loop, which would otherwise run on.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        QTimer runsOn;
        runsOn.setSingleShot(true);
        connect(&runsOn, &QTimer::timeout, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
        runsOn.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

VERDANE_TEST_MAIN(tst_QuitSignals)
#include "tst_quitsignals.moc"
