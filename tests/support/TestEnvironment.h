#pragma once

#include <QTemporaryDir>
#include <QtTest>

// A plain QTRY_VERIFY / QTRY_COMPARE waits as long as a busy machine under the sanitizers may need
// (Qt's own limit is five seconds); it still passes the moment its condition holds.
inline constexpr int kVerdaneTryTimeoutMs = 30000;
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kVerdaneTryTimeoutMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kVerdaneTryTimeoutMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kVerdaneTryTimeoutMs)

// Gives every test program its own HOME and XDG folders, made before the application object so
// nothing ever touches the real ones.
class TestEnvironment
{
public:
    TestEnvironment();

    // Whether the shared temporary folder still has the mode it had when the program started; when it
    // has not, says so on stderr. Every user of the machine shares that folder: no test may change it.
    bool sharedFolderUntouched() const;

private:
    QString makeDir(const QString &name) const;

    QTemporaryDir m_root;
    QString m_rootPath;
    QString m_sharedFolder;
    uint m_sharedMode = 0;
};

#define VERDANE_TEST_MAIN_IMPL(TestObject, AppType)                                                                   \
    int main(int argc, char *argv[])                                                                                  \
    {                                                                                                                 \
        TestEnvironment environment;                                                                                  \
        AppType app(argc, argv);                                                                                      \
        TestObject tc;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                    \
        const int result = QTest::qExec(&tc, argc, argv);                                                             \
        return environment.sharedFolderUntouched() ? result : 1;                                                      \
    }

// A test without widgets.
#define VERDANE_TEST_MAIN(TestObject) VERDANE_TEST_MAIN_IMPL(TestObject, QCoreApplication)
// A test that shows widgets (offscreen).
#define VERDANE_WIDGET_TEST_MAIN(TestObject) VERDANE_TEST_MAIN_IMPL(TestObject, QApplication)
