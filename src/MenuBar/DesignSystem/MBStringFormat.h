#pragma once

#include <QList>
#include <QString>

#include <concepts>
#include <optional>
#include <variant>

// One argument of a text format: an integer, a floating-point number or a text. Arguments are
// typed, so a format is filled without ever handing a table's text to printf.
class MBFormatArgument
{
public:
    using Value = std::variant<qint64, double, QString>;

    template <std::integral T>
    MBFormatArgument(T value)
        : m_value(qint64(value))
    { }
    template <std::floating_point T>
    MBFormatArgument(T value)
        : m_value(double(value))
    { }
    MBFormatArgument(QString text)
        : m_value(std::move(text))
    { }
    MBFormatArgument(const char *utf8)
        : m_value(QString::fromUtf8(utf8))
    { }

    const Value &value() const { return m_value; }

private:
    Value m_value;
};

namespace MBStringFormat {

// Fills the directives of a format with the arguments: "%@" (any argument as text), "%d", "%i",
// "%u" with the length modifiers "l", "ll", "q", "z" ... (integers), "%f" (numbers, precision as in
// "%.1f"), "%%", flags and widths as in "%03d", and positions as in "%2$@". Absent when a directive
// is unknown, an argument is missing or an argument's type does not fit its directive. Arguments
// the format does not use are ignored.
std::optional<QString> fill(const QString &format, const QList<MBFormatArgument> &arguments);

// The looked-up text filled with the arguments; when they do not fit it, the fallback text filled
// with them, or the fallback text as it is when they fit neither.
QString format(const QString &text, const QString &fallbackText, const QList<MBFormatArgument> &arguments);

} // namespace MBStringFormat
