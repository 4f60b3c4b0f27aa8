/*
 * Turns the bytes of a string table into a dictionary, or into nothing when any part of them is
 * malformed. parse() at the end picks the route: bytes that look like an XML or binary property
 * list go to PlistCodec, the rest are decoded to UTF-16 and walked once by StringsParser. The
 * parser's read and skip methods share one position that only moves forward, and each leaves it
 * just behind what it consumed.
 */
#include "MBStringsFile.h"

#include "HexDigits.h"
#include "platform/PlistCodec.h"

#include <QStringDecoder>

namespace {

// The ASCII limit matters because isLetterOrNumber() alone would also accept letters such as é,
// which have to be quoted here.
bool isUnquotedChar(QChar c)
{
    static const QString punctuation = QStringLiteral("_$+/:.-");
    return (c.unicode() < 128 && c.isLetterOrNumber()) || punctuation.contains(c);
}

bool isOctal(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '7';
}

// The ".strings" form: entries of a quoted or bare key, then "=" and a text, or ";" alone, each
// ended by ";", optionally wrapped in braces as an old-style property-list dictionary.
class StringsParser
{
public:
    explicit StringsParser(QStringView text)
        : m_text(text)
    { }

    std::optional<MBStringDictionary> parse()
    {
        MBStringDictionary dictionary;
        if (!skipSpace())
            return std::nullopt;
        const bool braced = take(QLatin1Char('{'));
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            // Without braces the end of the text is the normal end, so an empty file gives an
            // empty dictionary. After an opening brace it is an error, and only space and comments
            // may follow the closing brace.
            if (atEnd())
                return braced ? std::nullopt : std::optional(dictionary);
            if (braced && take(QLatin1Char('}')))
                return skipSpace() && atEnd() ? std::optional(dictionary) : std::nullopt;
            if (!readEntry(dictionary))
                return std::nullopt;
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives the null character, so the comment and octal checks can look ahead
    // without a bounds check.
    QChar peek(qsizetype ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar(); }
    bool take(QChar c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    bool readEntry(MBStringDictionary &dictionary)
    {
        const std::optional<QString> key = readString();
        if (!key || !skipSpace())
            return false;
        if (take(QLatin1Char(';'))) {
            dictionary.insert(*key, *key);
            return true;
        }
        if (!take(QLatin1Char('=')) || !skipSpace())
            return false;
        const std::optional<QString> value = readString();
        if (!value || !skipSpace() || !take(QLatin1Char(';')))
            return false;
        // A repeated key replaces the earlier text.
        dictionary.insert(*key, *value);
        return true;
    }

    // Skips white space and comments; false on a comment that never ends.
    bool skipSpace()
    {
        while (!atEnd()) {
            if (peek().isSpace()) {
                ++m_pos;
            } else if (peek() == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                // A line comment may end with the text instead of a newline.
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else if (peek() == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                if (end < 0)
                    return false;
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // An empty text is possible only in quotes; a bare word needs at least one character, which
    // also rejects stray punctuation.
    std::optional<QString> readString()
    {
        if (take(QLatin1Char('"')))
            return readQuoted();
        const qsizetype start = m_pos;
        while (!atEnd() && isUnquotedChar(peek()))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.mid(start, m_pos - start).toString();
    }

    std::optional<QString> readQuoted()
    {
        QString result;
        while (!atEnd()) {
            const QChar c = m_text[m_pos++];
            if (c == QLatin1Char('"'))
                return result;
            if (c != QLatin1Char('\\')) {
                result += c;
            } else if (!readEscape(result)) {
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    bool readEscape(QString &result)
    {
        // The two strings are parallel: the position of a letter in the first selects its control
        // character in the second, so "t" at index 1 gives the tab. Keep them in the same order.
        static const QString letters = QStringLiteral("ntrabfv");
        static const QString controls = QStringLiteral("\n\t\r\a\b\f\v");
        if (atEnd())
            return false;
        const QChar c = m_text[m_pos++];
        if (const qsizetype index = letters.indexOf(c); index >= 0) {
            result += controls[index];
            return true;
        }
        if (c == QLatin1Char('U') || c == QLatin1Char('u'))
            return readHexEscape(result);
        if (isOctal(c))
            return readOctalEscape(c, result);
        result += c; // \" \\ \' and any other character stand for themselves
        return true;
    }

    // \U followed by one to four hexadecimal digits: one UTF-16 code unit.
    bool readHexEscape(QString &result)
    {
        // Reading stops after four digits, so \U00411 gives "A" followed by a plain "1". A
        // character beyond U+FFFF takes two escapes, one for each surrogate.
        char16_t unit = 0;
        int digits = 0;
        while (digits < 4 && HexDigits::value(peek().unicode()) >= 0) {
            unit = char16_t(unit * 16 + HexDigits::value(peek().unicode()));
            ++m_pos;
            ++digits;
        }
        if (digits == 0)
            return false;
        result += QChar(unit);
        return true;
    }

    // \ followed by one to three octal digits: a character below 256.
    bool readOctalEscape(QChar first, QString &result)
    {
        // The first digit is already consumed by readEscape(). For \101 the code goes 1, 8, 65,
        // which is "A"; \777 would be 511 and is refused below.
        int code = first.unicode() - '0';
        for (int digits = 1; digits < 3 && isOctal(peek()); ++digits)
            code = code * 8 + (m_text[m_pos++].unicode() - '0');
        if (code > 0xFF)
            return false;
        result += QChar(char16_t(code));
        return true;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

std::optional<QString> decode(const QByteArray &bytes)
{
    // UTF-16 is chosen only by its byte-order mark, which also tells the decoder the byte order.
    QStringDecoder decoder = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
        ? QStringDecoder(QStringDecoder::Utf16)
        : QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // A mark left in the text would be neither space nor a bare key character, and the first entry
    // would fail on it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Old-style lists in braces are not matched here; StringsParser reads those.
bool isPropertyListDocument(const QByteArray &bytes)
{
    if (bytes.startsWith("bplist"))
        return true;
    const QByteArray head = bytes.left(64).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<!DOCTYPE plist") || head.startsWith("<plist");
}

std::optional<MBStringDictionary> readPropertyList(const QByteArray &bytes)
{
    PlistValue root;
    try {
        root = PlistCodec::read(bytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const PlistDict *dict = root.dict();
    if (!dict)
        return std::nullopt;
    MBStringDictionary dictionary;
    for (const auto &[key, value] : dict->entries()) {
        // One value of another type rejects the whole table instead of leaving a gap in it.
        const QString *text = value.stringRef();
        if (!text)
            return std::nullopt;
        dictionary.insert(key, *text);
    }
    return dictionary;
}

} // namespace

namespace MBStringsFile {

std::optional<MBStringDictionary> parse(const QByteArray &bytes)
{
    if (isPropertyListDocument(bytes))
        return readPropertyList(bytes);
    const std::optional<QString> text = decode(bytes);
    if (!text)
        return std::nullopt;
    return StringsParser(*text).parse();
}

} // namespace MBStringsFile
