#include "ServerJson.h"

#include "HexDigits.h"

#include <charconv>

namespace {

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The code unit of an escape (a backslash, "u", four hexadecimal digits) at `at`, or -1.
int escapedUnit(const QByteArray &bytes, qsizetype at)
{
    if (at + 6 > bytes.size() || bytes.at(at) != '\\' || bytes.at(at + 1) != 'u')
        return -1;
    return HexDigits::unit(bytes.constData() + at + 2);
}

bool isHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

const QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// One pass over the raw text: numbers a double cannot hold (too large or too small) are replaced by
// null, a byte-order mark inside a string is written as an escape, and escapes that leave half a
// surrogate pair are noticed. Raw UTF-8 cannot hold a
// surrogate, so escapes are the only way one reaches a string.
struct Scan
{
    QByteArray text; // the text itself (shared, not copied) when nothing was replaced
    bool loneSurrogate = false;
};

Scan scan(const QByteArray &bytes)
{
    Scan result;
    QByteArray out;
    qsizetype copiedUpTo = 0;
    bool inString = false;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                // A pair's two escapes are passed over whole (12 characters), any other escape
                // its first two.
                const int unit = escapedUnit(bytes, i);
                if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(bytes, i + 6)))
                    i += 10;
                else if (isHighSurrogate(unit) || isLowSurrogate(unit))
                    result.loneSurrogate = true;
                ++i;
            } else if (c == kByteOrderMark[0] && QByteArrayView(bytes).sliced(i).startsWith(kByteOrderMark)) {
                // Qt's reader drops this mark at the start of a string that holds no escape; as an
                // escape it stays, as it is text.
                out.append(bytes.constData() + copiedUpTo, i - copiedUpTo).append("\\ufeff");
                copiedUpTo = i + kByteOrderMark.size();
                i += kByteOrderMark.size() - 1;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        qsizetype end = i;
        while (end < size && isNumberChar(bytes.at(end)))
            ++end;
        double value = 0;
        const char *first = bytes.constData() + i;
        if (std::from_chars(first, bytes.constData() + end, value).ec == std::errc::result_out_of_range) {
            out.append(bytes.constData() + copiedUpTo, i - copiedUpTo).append("null");
            copiedUpTo = end;
        }
        i = end - 1;
    }
    result.text = copiedUpTo == 0 ? bytes : out.append(bytes.constData() + copiedUpTo, size - copiedUpTo);
    return result;
}

} // namespace

QJsonDocument ServerJson::parse(const QByteArray &bytes, QJsonParseError *error)
{
    QJsonParseError parseError {};
    const Scan scanned = scan(bytes);
    QJsonDocument document = QJsonDocument::fromJson(scanned.text, &parseError);
    if (parseError.error == QJsonParseError::NoError && scanned.loneSurrogate) {
        parseError.error = QJsonParseError::IllegalUTF8String;
        parseError.offset = 0;
        document = QJsonDocument();
    }
    if (error)
        *error = parseError;
    return document;
}
