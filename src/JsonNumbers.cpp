/*
 * Turns JSON values and text into 64-bit integers, answering nullopt rather than zero for input
 * that does not qualify, so a real 0 stays distinct from a refusal.
 */
#include "JsonNumbers.h"

#include <cmath>

namespace JsonNumbers {

std::optional<qint64> truncated(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // An integer the reply held exactly, beyond the 53 bits a double keeps.
    const qint64 whole = value.toInteger(0);
    // Zero is also the default passed above, so a second default settles it: 0 yields 0 both
    // times, while 2.5 yields 0, then 1, and goes on to be cut to 2.
    if (whole != 0 || value.toInteger(1) == 0)
        return whole;
    const double number = value.toDouble();
    // Negated so that NaN is refused too; 2^63 itself is out because the cast below would
    // overflow.
    if (!(number >= -0x1p63 && number < 0x1p63))
        return std::nullopt;
    return qint64(std::trunc(number));
}

std::optional<qint64> decimal(const QString &text)
{
    const qsizetype start = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<qint64> integral(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

} // namespace JsonNumbers
