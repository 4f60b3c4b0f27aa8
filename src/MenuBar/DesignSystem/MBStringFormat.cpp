/*
 * Fills printf-style templates with typed arguments. fill copies literal text and gives each
 * directive to a DirectiveReader, then convert turns the matching argument into text with the help
 * of fixed, withSign and padded. Failure is all or nothing: one malformed directive, missing
 * argument or unsuitable type makes fill return nothing. format then tries the fallback text and,
 * if that fails too, returns it unfilled.
 */
#include "MBStringFormat.h"

#include <QLocale>

#include <charconv>

namespace {

// One "%..." directive, read up to and including its conversion character.
struct Directive
{
    int position = 0; // 1-based; 0 when the directive takes the next argument
    bool leftAlign = false;
    bool zeroPad = false;
    bool plusSign = false;
    bool spaceSign = false;
    int width = 0;
    // -1 means that no precision was written, which differs from an explicit 0.
    int precision = -1;
    QChar conversion;
};

class DirectiveReader
{
public:
    DirectiveReader(QStringView format, qsizetype start)
        : m_format(format)
        , m_pos(start)
    { }

    // Reads the directive after a '%'; absent when the format ends inside it.
    std::optional<Directive> read()
    {
        Directive directive;
        const qsizetype mark = m_pos;
        // These digits may be a position or a width, and only a following '$' tells. "%2$d" takes
        // argument 2; for "%05d" the reader goes back, so that 0 is read as a flag and 5 as the
        // width.
        const int number = readNumber();
        if (number > 0 && peek() == QLatin1Char('$')) {
            directive.position = number;
            ++m_pos;
        } else {
            m_pos = mark;
        }
        readFlags(directive);
        directive.width = readNumber();
        if (peek() == QLatin1Char('.')) {
            ++m_pos;
            // A point without digits reads as 0, so "%.f" shows no decimals.
            directive.precision = readNumber();
        }
        // The arguments carry their own types, so "%lld" and "%d" come to the same.
        skipLengthModifiers();
        if (m_pos >= m_format.size())
            return std::nullopt;
        directive.conversion = m_format[m_pos++];
        return directive;
    }

    qsizetype position() const { return m_pos; }

private:
    // The null character past the end is neither a digit nor a flag, so the reading loops stop
    // there.
    QChar peek() const { return m_pos < m_format.size() ? m_format[m_pos] : QChar(); }

    int readNumber()
    {
        // Reading stops once the number reaches 100000, which keeps the int from overflowing. In
        // "%1234567d" the width becomes 123456 and the 7 is taken as the conversion, which convert
        // rejects.
        int number = 0;
        while (peek().isDigit() && number < 100000) {
            number = number * 10 + peek().digitValue();
            ++m_pos;
        }
        return number;
    }

    void readFlags(Directive &directive)
    {
        for (;; ++m_pos) {
            const QChar c = peek();
            if (c == QLatin1Char('-'))
                directive.leftAlign = true;
            else if (c == QLatin1Char('0'))
                directive.zeroPad = true;
            else if (c == QLatin1Char('+'))
                directive.plusSign = true;
            else if (c == QLatin1Char(' '))
                directive.spaceSign = true;
            else if (c != QLatin1Char('#'))
                return;
        }
    }

    void skipLengthModifiers()
    {
        static const QString modifiers = QStringLiteral("hlqLzjt");
        while (!peek().isNull() && modifiers.contains(peek()))
            ++m_pos;
    }

    QStringView m_format;
    qsizetype m_pos;
};

// Negative digits already carry their sign; otherwise a plus flag wins over a space flag.
QString withSign(const QString &digits, const Directive &directive)
{
    if (digits.startsWith(QLatin1Char('-')))
        return digits;
    if (directive.plusSign)
        return QLatin1Char('+') + digits;
    if (directive.spaceSign)
        return QLatin1Char(' ') + digits;
    return digits;
}

QString padded(const QString &text, const Directive &directive, bool numeric)
{
    const qsizetype missing = directive.width - text.size();
    if (missing <= 0)
        return text;
    if (directive.leftAlign)
        return text + QString(missing, QLatin1Char(' '));
    if (!(numeric && directive.zeroPad))
        return QString(missing, QLatin1Char(' ')) + text;
    // Zeros go between the sign and the digits: "+5" at width 5 becomes "+0005".
    const qsizetype signLength
        = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char(' '))
        ? 1
        : 0;
    return text.left(signLength) + QString(missing, QLatin1Char('0')) + text.mid(signLength);
}

// A number with a fixed count of decimals, rounded as printf rounds, independent of the locale.
std::optional<QString> fixed(double number, int precision)
{
    constexpr int kMaxPrecision = 100;
    if (precision > kMaxPrecision)
        return std::nullopt;
    // The largest double has 309 digits before the point; with a sign, the point and 100 decimals
    // that makes 411 characters.
    char buffer[400 + kMaxPrecision];
    const std::to_chars_result result
        = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return std::nullopt;
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString asText(const MBFormatArgument::Value &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    if (const auto *integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    return QString::number(std::get<double>(value), 'g', QLocale::FloatingPointShortest);
}

// The argument converted as the directive asks; absent when its type does not fit.
std::optional<QString> convert(const Directive &directive, const MBFormatArgument::Value &value)
{
    const auto *integer = std::get_if<qint64>(&value);
    const auto *real = std::get_if<double>(&value);
    switch (directive.conversion.unicode()) {
    case '@':
        return padded(asText(value), directive, false);
    case 'd':
    case 'i':
        // A double is not rounded to fit; it makes the whole text fail.
        if (!integer)
            return std::nullopt;
        return padded(withSign(QString::number(*integer), directive), directive, true);
    case 'u':
        if (!integer)
            return std::nullopt;
        // Negative values wrap: -1 prints as 18446744073709551615.
        return padded(QString::number(quint64(*integer)), directive, true);
    case 'f':
    case 'F': {
        if (!integer && !real)
            return std::nullopt;
        // Integers are accepted too: 3 under "%.1f" gives "3.0".
        const double number = real ? *real : double(*integer);
        const std::optional<QString> digits = fixed(number, directive.precision < 0 ? 6 : directive.precision);
        if (!digits)
            return std::nullopt;
        return padded(withSign(*digits, directive), directive, true);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

namespace MBStringFormat {

std::optional<QString> fill(const QString &format, const QList<MBFormatArgument> &arguments)
{
    QString result;
    result.reserve(format.size());
    qsizetype nextArgument = 0;
    qsizetype pos = 0;
    while (pos < format.size()) {
        const qsizetype percent = format.indexOf(QLatin1Char('%'), pos);
        if (percent < 0) {
            result += QStringView(format).mid(pos);
            break;
        }
        result += QStringView(format).mid(pos, percent - pos);
        if (percent + 1 < format.size() && format[percent + 1] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            pos = percent + 2;
            continue;
        }
        DirectiveReader reader(format, percent + 1);
        const std::optional<Directive> directive = reader.read();
        // A lone '%' at the end, as in "100%", fails here.
        if (!directive)
            return std::nullopt;
        // A numbered directive leaves the running index alone: "%2$@ %@" with a and b gives "b a".
        // Surplus arguments are ignored.
        const qsizetype index = directive->position > 0 ? directive->position - 1 : nextArgument++;
        if (index >= arguments.size())
            return std::nullopt;
        const std::optional<QString> text = convert(*directive, arguments[index].value());
        if (!text)
            return std::nullopt;
        result += *text;
        // Scanning goes on in the template, so a '%' inside an inserted argument is not read as a
        // directive.
        pos = reader.position();
    }
    return result;
}

QString format(const QString &text, const QString &fallbackText, const QList<MBFormatArgument> &arguments)
{
    if (std::optional<QString> filled = fill(text, arguments))
        return *filled;
    return fill(fallbackText, arguments).value_or(fallbackText);
}

} // namespace MBStringFormat
