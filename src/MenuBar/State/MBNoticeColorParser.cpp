/*
 * Turns one colour token into channel values. parse trims and lower-cases the token, then chooses
 * by its first characters between the hexadecimal reader and the function reader; both rely on
 * that lower-casing. Channels are read as 0 to 255 and returned divided by 255, and one unreadable
 * channel makes the whole colour absent.
 */
#include "MBNoticeColorParser.h"

#include <QStringList>

#include <cmath>

namespace {

// A finite decimal number: optional sign, digits with an optional fraction, optional exponent.
// Hexadecimal forms, blanks, "nan" and "inf" are not numbers here.
std::optional<double> decimalNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Advances the shared position i and returns how many digits it passed.
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    // Counting both sides of the point admits "5." and ".5" but not a lone ".".
    if (mantissa == 0)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    // Leftover characters, such as a percent sign or a unit, make the text no number.
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A well-formed number can still exceed the range of a double, as "1e999" does.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<MBNoticeRGBA> MBNoticeColorParser::parse(const QString &token)
{
    const QString lower = token.trimmed().toLower();
    if (lower.startsWith(u'#'))
        return parseHex(lower.mid(1));
    if (lower.startsWith(QStringLiteral("rgb")))
        return parseFunction(lower);
    return std::nullopt;
}

std::optional<MBNoticeRGBA> MBNoticeColorParser::parseHex(const QString &digits)
{
    QString six = digits;
    // Each short digit is doubled: "f80" becomes "ff8800".
    if (digits.size() == 3) {
        six.clear();
        for (const QChar c : digits)
            six.append(c).append(c);
    }
    if (six.size() != 6)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : six) {
        int digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else
            return std::nullopt;
        value = value * 16 + quint32(digit);
    }
    // "ff8800" gives 1, 136 / 255 (about 0.53) and 0.
    return MBNoticeRGBA { ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0, 1 };
}

std::optional<MBNoticeRGBA> MBNoticeColorParser::parseFunction(const QString &token)
{
    QString inner = token;
    inner.remove(QStringLiteral("rgba(")).remove(QStringLiteral("rgb(")).remove(u')');
    // Empty pieces vanish here, but one made of blanks stays and then fails as a number.
    QStringList pieces = inner.split(u',', Qt::SkipEmptyParts);
    for (QString &piece : pieces)
        piece = trimSpacesAndTabs(piece);
    if (pieces.size() < 3)
        return std::nullopt;
    double channels[3] = {};
    for (int k = 0; k < 3; ++k) {
        const std::optional<double> value = decimalNumber(pieces[k]);
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        channels[k] = *value;
    }
    // The alpha does not make the colour fail: when missing or not a plain number, such as "50%",
    // it becomes 1. Unlike the channels it is not held to a range.
    const std::optional<double> alpha = pieces.size() > 3 ? decimalNumber(pieces[3]) : std::nullopt;
    return MBNoticeRGBA { channels[0] / 255, channels[1] / 255, channels[2] / 255, alpha.value_or(1) };
}
