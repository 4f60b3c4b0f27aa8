#include "ServerJson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>

namespace {

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every number a double cannot hold (too large or too small) replaced by null; the text itself
// (shared, not copied) when there is none.
QByteArray withHugeNumbersAsNull(const QByteArray &bytes)
{
    QByteArray out;
    qsizetype copiedUpTo = 0;
    bool inString = false;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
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
    if (copiedUpTo == 0)
        return bytes;
    return out.append(bytes.constData() + copiedUpTo, size - copiedUpTo);
}

bool validText(const QString &text)
{
    return text.isValidUtf16();
}

bool validValue(const QJsonValue &value)
{
    if (value.isString())
        return validText(value.toString());
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (!validValue(element))
                return false;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!validText(it.key()) || !validValue(it.value()))
                return false;
        }
    }
    return true;
}

} // namespace

QJsonDocument ServerJson::parse(const QByteArray &bytes, QJsonParseError *error)
{
    QJsonParseError parseError {};
    QJsonDocument document = QJsonDocument::fromJson(withHugeNumbersAsNull(bytes), &parseError);
    if (parseError.error == QJsonParseError::NoError
        && !validValue(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()))) {
        parseError.error = QJsonParseError::IllegalUTF8String;
        parseError.offset = 0;
        document = QJsonDocument();
    }
    if (error)
        *error = parseError;
    return document;
}
