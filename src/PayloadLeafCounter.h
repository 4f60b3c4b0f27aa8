#pragma once

#include <QString>
#include <QStringView>

// Counts the bookmarks of a payload text: the objects reached from its top-level array through
// "children" arrays whose "url" is a string. The whole text is checked to be JSON on the way, but
// nothing is built, so a large payload costs one reading of its text.
class PayloadLeafCounter
{
public:
    // 0 when the text is not JSON or its top level is not an array.
    static int count(QStringView text);

private:
    // How a value is counted: not at all, as an element of a counted array (an object counts when
    // it has a "url"), or as a counted array itself.
    enum class Role { Skipped, Element, Children };
    enum class Kind { Other, String, Array };

    explicit PayloadLeafCounter(QStringView text) : m_at(text.begin()), m_end(text.end()) { }

    Kind value(int depth, Role role, int &leaves);
    void object(int depth, bool counted, int &leaves);
    void array(int depth, Role role, int &leaves);
    // Reads a string; its text goes to `decoded` when given.
    void string(QString *decoded);
    void number();
    void literal(QStringView word);
    void skipSpace();
    char16_t peek();
    void expect(char16_t c);
    [[noreturn]] static void fail();

    const QChar *m_at;
    const QChar *m_end;
    QString m_key;
};
