#include "ServerJson.h"

#include "HexDigits.h"
#include "JsonEscapes.h"

#include <QJsonObject>
#include <QUtf8StringView>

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

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView bytes, qsizetype at)
{
    while (at < bytes.size() && isSpace(bytes[at]))
        ++at;
    return at;
}

// The closing quote of the string whose opening quote is at `at`, or -1 when the text ends first.
qsizetype stringEnd(QByteArrayView bytes, qsizetype at)
{
    for (++at; at < bytes.size(); ++at) {
        if (bytes[at] == '\\')
            ++at;
        else if (bytes[at] == '"')
            return at;
    }
    return -1;
}

// Where the text of the string under `key` in the object the bytes hold starts and ends, between
// its quotes. None unless the object holds the key once, as a string, and spells no key with an
// escape (which could spell the key too); the rest of the text is the parser's to check.
std::optional<std::pair<qsizetype, qsizetype>> stringSpan(QByteArrayView bytes, QLatin1StringView key)
{
    qsizetype at = skipSpace(bytes, 0);
    if (at == bytes.size() || bytes[at] != '{')
        return std::nullopt;
    std::optional<std::pair<qsizetype, qsizetype>> span;
    int depth = 0; // below the object
    bool atKey = true;
    for (++at; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (c == '"') {
            const qsizetype end = stringEnd(bytes, at);
            if (end < 0)
                return std::nullopt;
            if (depth > 0 || !atKey) {
                at = end;
                continue;
            }
            const QByteArrayView name = bytes.sliced(at + 1, end - at - 1);
            if (name.contains('\\'))
                return std::nullopt;
            atKey = false;
            at = end;
            if (name != QByteArrayView(key.data(), key.size()))
                continue;
            const qsizetype colon = skipSpace(bytes, end + 1);
            const qsizetype value = colon < bytes.size() && bytes[colon] == ':' ? skipSpace(bytes, colon + 1) : -1;
            if (span || value < 0 || value == bytes.size() || bytes[value] != '"')
                return std::nullopt;
            at = stringEnd(bytes, value);
            if (at < 0)
                return std::nullopt;
            span = std::pair(value + 1, at);
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth-- == 0)
                break;
        } else if (c == ',' && depth == 0) {
            atKey = true;
        }
    }
    return span;
}

// The UTF-8 a string's text between its quotes spells; none when JSON has no such string.
std::optional<QByteArray> stringUtf8(QByteArrayView text)
{
    QByteArray utf8;
    utf8.reserve(text.size());
    const char *at = text.data();
    const char *const end = at + text.size();
    const char *copied = at;
    while (at != end) {
        const auto c = quint8(*at);
        if (c < 0x20)
            return std::nullopt;
        if (c != '\\') {
            ++at;
            continue;
        }
        utf8.append(copied, at - copied);
        ++at;
        if (!JsonEscapes::appendUtf8(at, end, utf8))
            return std::nullopt;
        copied = at;
    }
    utf8.append(copied, end - copied);
    if (!QUtf8StringView(utf8).isValidUtf8())
        return std::nullopt;
    return utf8;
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

ServerJson::Split ServerJson::parseTaking(const QByteArray &bytes, QLatin1StringView key, QJsonParseError *error)
{
    // The string is cut out and the rest parsed; whatever that cannot take is parsed whole.
    if (const auto span = stringSpan(bytes, key)) {
        const QByteArrayView text(bytes);
        QByteArray rest;
        rest.reserve(bytes.size() - (span->second - span->first));
        rest.append(text.first(span->first)).append(text.sliced(span->second));
        QJsonParseError restError {};
        Split split { parse(rest, &restError), std::nullopt };
        if (restError.error == QJsonParseError::NoError && split.document.isObject()) {
            split.taken = stringUtf8(text.sliced(span->first, span->second - span->first));
            if (split.taken) {
                if (error)
                    *error = restError;
                return split;
            }
        }
    }
    Split split { parse(bytes, error), std::nullopt };
    QJsonObject object = split.document.object();
    if (const QJsonValue value = object.value(key); value.isString()) {
        split.taken = value.toString().toUtf8();
        object.insert(key, QStringLiteral(""));
        split.document.setObject(object);
    }
    return split;
}
