/*
 * Turns a server message key and its parameters into user text. localizedMessage looks up the
 * text, applyParams makes strings of the parameters and decides which placeholders can be filled,
 * and fillPlaceholders replaces them. Numbered placeholders need an array, named ones a single
 * value.
 */
#include "MBAuthService.h"

#include "MenuBar/DesignSystem/MBLocalization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

// Numbers in plain decimal, texts as they are, everything else as compact JSON.
QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        const qint64 integer = value.toInteger(0);
        // A fraction fails this test because toInteger falls back to 0: 2.5 goes on to the line
        // below, while 3.0 gives "3". The 'f' format keeps large values free of an exponent.
        if (double(integer) == number)
            return QString::number(integer);
        return QString::number(number, 'f', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

bool isNameCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QString MBAuthService::localizedMessage(const std::optional<QString> &key, const std::optional<QJsonValue> &params)
{
    const QString generic = MBS(QStringLiteral("menubar.auth.error.server"), QStringLiteral("服务器返回异常，请稍后重试"));
    // Without a key the parameters are ignored and the generic text is returned unfilled.
    if (!key || key->isEmpty())
        return generic;
    return applyParams(params, MBS(*key, generic));
}

QString MBAuthService::applyParams(const std::optional<QJsonValue> &params, const QString &text)
{
    if (!params)
        return text;
    const QJsonArray values = params->toArray();
    // An empty array is treated like a single value and fills "$name$" with its JSON form, "[]".
    if (!params->isArray() || values.isEmpty())
        return fillPlaceholders(text, {}, textForm(*params));
    QStringList positional;
    for (const QJsonValue &value : values)
        positional.append(textForm(value));
    // One element serves both styles: ["x"] fills "$1" and "$name$". With two or more, named
    // placeholders stay as they are.
    return fillPlaceholders(text, positional,
                            positional.size() == 1 ? std::optional(positional.first()) : std::nullopt);
}

// One left-to-right pass: "$<n>" (n from 1, no leading zero) takes positional[n - 1] when there
// is such a value and is kept otherwise, so "$10" is never "$1" followed by "0"; "$name$" (ASCII
// letters, digits, "_") takes `named` when given. Inserted values are not scanned again.
QString MBAuthService::fillPlaceholders(const QString &text, const QStringList &positional,
                                        const std::optional<QString> &named)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'$') {
            result += text[i++];
            continue;
        }
        qsizetype end = i + 1;
        // Needs positional values; without them digits count as name characters. "$1$" becomes "5"
        // for the single value 5, but "5$" for the array [5].
        if (!positional.isEmpty() && end < text.size() && isDigit(text[end]) && text[end] != u'0') {
            while (end < text.size() && isDigit(text[end]))
                ++end;
            bool ok = false;
            const qsizetype number = text.mid(i + 1, end - i - 1).toLongLong(&ok);
            // With two values "$3" is kept as written, and so is a number too long for toLongLong.
            // The first digit is not 0, so the index cannot be negative.
            result += ok && number <= positional.size() ? positional[number - 1] : text.mid(i, end - i);
            i = end;
            continue;
        }
        while (named && end < text.size() && isNameCharacter(text[end]))
            ++end;
        // Needs at least one name character and a closing "$", so "$$" is left alone.
        if (named && end > i + 1 && end < text.size() && text[end] == u'$') {
            result += *named;
            i = end + 1;
            continue;
        }
        // Copies just the "$" and resumes right after it, so in "$5 $name$" the name is still
        // found when a single value is given.
        result += text[i++];
    }
    return result;
}
