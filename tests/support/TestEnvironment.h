#pragma once

#include <QTemporaryDir>
#include <QtTest>

// Gives every test program its own HOME and XDG folders, made before the application object so
// nothing ever touches the real ones.
class TestEnvironment
{
public:
    TestEnvironment();

private:
    QString makeDir(const QString &name) const;

    QTemporaryDir m_root;
    QString m_rootPath;
};

#define VERDANE_TEST_MAIN_IMPL(TestObject, AppType)                                                                   \
    int main(int argc, char *argv[])                                                                                  \
    {                                                                                                                 \
        TestEnvironment environment;                                                                                  \
        AppType app(argc, argv);                                                                                      \
        TestObject tc;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                    \
        return QTest::qExec(&tc, argc, argv);                                                                         \
    }

// A test without widgets.
#define VERDANE_TEST_MAIN(TestObject) VERDANE_TEST_MAIN_IMPL(TestObject, QCoreApplication)
// A test that shows widgets (offscreen).
#define VERDANE_WIDGET_TEST_MAIN(TestObject) VERDANE_TEST_MAIN_IMPL(TestObject, QApplication)
