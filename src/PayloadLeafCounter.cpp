/*
 * Walks the text once by recursive descent; m_at is the shared cursor, which each reader leaves
 * just past what it read. value() picks the reader from the next character and hands down a Role
 * that decides whether anything below is counted. Totals come back through the `leaves`
 * references, and a syntax error at any depth unwinds to count() as an exception, so no reader
 * returns an error.
 */
#include "PayloadLeafCounter.h"

#include "HexDigits.h"

namespace {

// As deep as Qt's own JSON reader goes.
constexpr int kMaxDepth = 1024;

struct NotJson
{
};

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

int PayloadLeafCounter::count(QStringView text)
{
    PayloadLeafCounter counter(text);
    int leaves = 0;
    try {
        if (counter.value(0, Role::Children, leaves) != Kind::Array)
            return 0;
        counter.skipSpace();
        // Anything but white space after the array means the text is not JSON, and the count is
        // dropped.
        return counter.m_at == counter.m_end ? leaves : 0;
    } catch (const NotJson &) {
        return 0;
    }
}

void PayloadLeafCounter::fail()
{
    throw NotJson {};
}

void PayloadLeafCounter::skipSpace()
{
    while (m_at != m_end && (*m_at == u' ' || *m_at == u'\t' || *m_at == u'\n' || *m_at == u'\r'))
        ++m_at;
}

char16_t PayloadLeafCounter::peek()
{
    if (m_at == m_end)
        fail();
    return m_at->unicode();
}

void PayloadLeafCounter::expect(char16_t c)
{
    if (peek() != c)
        fail();
    ++m_at;
}

PayloadLeafCounter::Kind PayloadLeafCounter::value(int depth, Role role, int &leaves)
{
    skipSpace();
    switch (peek()) {
    case u'{':
        object(depth + 1, role == Role::Element, leaves);
        return Kind::Other;
    case u'[':
        array(depth + 1, role, leaves);
        return Kind::Array;
    case u'"':
        string(nullptr);
        return Kind::String;
    case u't':
        literal(u"true");
        return Kind::Other;
    case u'f':
        literal(u"false");
        return Kind::Other;
    case u'n':
        literal(u"null");
        return Kind::Other;
    default:
        // Any other character lands here too; number() fails when it finds no digits.
        number();
        return Kind::Other;
    }
}

// When a key comes more than once, its last value holds.
void PayloadLeafCounter::object(int depth, bool counted, int &leaves)
{
    // The outermost array is at depth 1, so 1024 nested levels pass and the next one fails, which
    // bounds the recursion.
    if (depth > kMaxDepth)
        fail();
    expect(u'{');
    bool hasUrl = false;
    int children = 0;
    skipSpace();
    if (peek() == u'}') {
        ++m_at;
        return;
    }
    for (;;) {
        skipSpace();
        string(&m_key);
        skipSpace();
        expect(u':');
        // m_key is one buffer for all objects and nested ones overwrite it, so it is compared
        // before value() reads on.
        if (counted && m_key == QLatin1String("url")) {
            // Assigned, not accumulated: "url":"a" followed by "url":1 leaves the object without a
            // URL.
            hasUrl = value(depth, Role::Skipped, leaves) == Kind::String;
        } else if (counted && m_key == QLatin1String("children")) {
            // Counted apart from `leaves`, so that a repeated "children" replaces the earlier
            // figure instead of adding to it.
            int below = 0;
            children = value(depth, Role::Children, below) == Kind::Array ? below : 0;
        } else {
            value(depth, Role::Skipped, leaves);
        }
        skipSpace();
        if (peek() == u'}')
            break;
        expect(u',');
    }
    ++m_at;
    // A folder without a "url" that holds three bookmarks adds 3; with a "url" of its own it adds
    // 4.
    leaves += (hasUrl ? 1 : 0) + children;
}

void PayloadLeafCounter::array(int depth, Role role, int &leaves)
{
    if (depth > kMaxDepth)
        fail();
    expect(u'[');
    skipSpace();
    if (peek() == u']') {
        ++m_at;
        return;
    }
    // Only a counted array passes counting on. In [[{"url":"x"}]] the inner array has the role
    // Element, so its object is skipped and the count is 0.
    const Role elements = role == Role::Children ? Role::Element : Role::Skipped;
    for (;;) {
        value(depth, elements, leaves);
        skipSpace();
        if (peek() == u']')
            break;
        expect(u',');
    }
    ++m_at;
}

void PayloadLeafCounter::string(QString *decoded)
{
    expect(u'"');
    if (decoded)
        decoded->clear();
    for (;;) {
        const char16_t c = peek();
        ++m_at;
        if (c == u'"')
            return;
        if (c != u'\\') {
            if (decoded)
                decoded->append(QChar(c));
            continue;
        }
        const char16_t escape = peek();
        ++m_at;
        char16_t unit = 0;
        switch (escape) {
        case u'"': case u'\\': case u'/': unit = escape; break;
        case u'b': unit = u'\b'; break;
        case u'f': unit = u'\f'; break;
        case u'n': unit = u'\n'; break;
        case u'r': unit = u'\r'; break;
        case u't': unit = u'\t'; break;
        case u'u':
            for (int i = 0; i < 4; ++i) {
                const int digit = HexDigits::value(peek());
                if (digit < 0)
                    fail();
                unit = char16_t(unit * 16 + digit);
                ++m_at;
            }
            break;
        default: // taken as the character itself, as Qt's own reader does
            unit = escape;
        }
        if (decoded)
            decoded->append(QChar(unit));
    }
}

// Read as Qt's own reader reads numbers: the integer part may be left out before a fraction, and
// the fraction's digits after its point.
void PayloadLeafCounter::number()
{
    const auto digits = [this] {
        const QChar *first = m_at;
        while (m_at != m_end && isDigit(m_at->unicode()))
            ++m_at;
        return m_at != first;
    };
    if (peek() == u'-')
        ++m_at;
    bool mantissa = false;
    // A leading zero ends the integer part: in 01 the 1 is left for the caller, which finds no
    // comma or bracket there and fails.
    if (m_at != m_end && *m_at == u'0') {
        ++m_at;
        mantissa = true;
    } else {
        mantissa = digits();
    }
    if (m_at != m_end && *m_at == u'.') {
        ++m_at;
        // Digits on either side of the point are enough: 5. and .5 pass, a lone point does not.
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        fail();
    if (m_at != m_end && (*m_at == u'e' || *m_at == u'E')) {
        ++m_at;
        if (peek() == u'+' || peek() == u'-')
            ++m_at;
        if (!digits())
            fail();
    }
}

void PayloadLeafCounter::literal(QStringView word)
{
    // The length is compared first, so the view never reaches past the end of the text.
    if (m_end - m_at < word.size() || QStringView(m_at, word.size()) != word)
        fail();
    m_at += word.size();
}
