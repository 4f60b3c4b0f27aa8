/*
 * Turns the text of property-list leaves into integers, reals, dates and bytes by Python's rules,
 * giving nullopt for what cannot be read. integer() and real() share asciiOf(), which trims the
 * text and folds its digits, and then check the syntax themselves; date() takes its text as it
 * stands. Data needs two passes of one decoder: dataLength() checks the text and gives the size,
 * then data() fills a buffer the caller made that large.
 */
#include "XmlLeafText.h"

#include <QDateTime>
#include <QTimeZone>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace PlistCodec::XmlLeafText {

namespace {

    // Python refuses a decimal integer of more digits than this.
    constexpr qsizetype kMostDecimalDigits = 4300;

    // The text without the spaces around it, as ASCII: a Unicode decimal digit becomes its ASCII digit,
    // any other character outside ASCII makes it unreadable.
    std::optional<std::string> asciiOf(QStringView text)
    {
        text = text.trimmed();
        std::string ascii;
        ascii.reserve(std::size_t(text.size()));
        for (qsizetype i = 0; i < text.size();) {
            char32_t c = text[i++].unicode();
            // Digits outside the basic plane take two UTF-16 units, which must be joined before
            // their category can be asked for. An Arabic-Indic three, U+0663, becomes '3'.
            if (QChar::isHighSurrogate(c) && i < text.size() && text[i].isLowSurrogate())
                c = QChar::surrogateToUcs4(char16_t(c), text[i++].unicode());
            if (c < 0x80)
                ascii += char(c);
            else if (QChar::category(c) == QChar::Number_DecimalDigit)
                ascii += char('0' + QChar::digitValue(c));
            else
                return std::nullopt;
        }
        return ascii;
    }

    int digitValue(char c, int base)
    {
        // 99 lies above both bases used, so a character that is no digit fails the same test as
        // one too large: 'f' gives 15 in base 16 and -1 in base 10.
        int value = 99;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            value = c - 'A' + 10;
        return value < base ? value : -1;
    }

    // Digits of `base` from `at`, each after at most one "_" (the first only when `leadingUnderscore`),
    // up to the end; false when there are none or the text holds anything else. Each digit goes to
    // `digit`.
    template <typename Digit>
    bool digitRun(const std::string &text, std::size_t at, int base, bool leadingUnderscore, const Digit &digit)
    {
        if (at == text.size())
            return false;
        bool underscoreAllowed = leadingUnderscore;
        while (at < text.size()) {
            if (text[at] == '_') {
                // The increment steps over the "_" and refuses one at the end. A second "_" in a
                // row is then read as a digit and fails, so "1_0" passes and "1__0" does not.
                if (!underscoreAllowed || ++at == text.size())
                    return false;
            }
            const int value = digitValue(text[at++], base);
            if (value < 0)
                return false;
            // Digits are handed on before the rest is checked, so the caller must discard what it
            // gathered when the run turns out false.
            digit(value);
            underscoreAllowed = true;
        }
        return true;
    }

    // A run of decimal digits with "_" between them at `at`; moves past it. False when there is none.
    bool skipDigitPart(const std::string &text, std::size_t &at)
    {
        if (at >= text.size() || digitValue(text[at], 10) < 0)
            return false;
        ++at;
        while (at < text.size()) {
            // The "_" is taken only together with a digit after it. In "1_.5" the run stops at the
            // "_", and real() refuses the text because it is not at the end.
            if (text[at] == '_' && at + 1 < text.size() && digitValue(text[at + 1], 10) >= 0)
                at += 2;
            else if (digitValue(text[at], 10) >= 0)
                ++at;
            else
                break;
        }
        return true;
    }

    bool equalsIgnoringCase(const std::string &text, std::size_t at, const char *word)
    {
        // Compares all the rest of the text, so "info" is not taken for "inf".
        return QLatin1StringView(text.data() + at, qsizetype(text.size() - at))
                   .compare(QLatin1StringView(word), Qt::CaseInsensitive)
            == 0;
    }

    double cLocaleStrtod(const std::string &text)
    {
        // Plain strtod follows the process's locale, where the decimal point may be a comma and
        // "1.5" would stop at 1. The C locale is made once and kept.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return strtod_l(text.c_str(), nullptr, c);
    }

    // The run of `count` ASCII digits at `at`; moves past it.
    std::optional<int> fixedDigits(QStringView text, qsizetype &at, int count)
    {
        if (text.size() - at < count)
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = text[at + i].unicode();
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Moved only on success, so date() can still look at the place where a part failed.
        at += count;
        return value;
    }

    // Decodes base64 as Python's binascii does by default, writing to `out` when it is given; the
    // length written.
    std::optional<qsizetype> decodeBase64(QStringView text, char *out)
    {
        // quadPos is the place within a group of four characters, and `left` holds the bits not
        // yet written. "TWE=" has the values 19, 22 and 4: the first two give 77 ('M') and leave
        // 6, the third gives 97 ('a'), and the "=" at place 3 ends the data with length 2.
        qsizetype length = 0;
        int quadPos = 0;
        int pads = 0;
        quint8 left = 0;
        const auto put = [&](quint8 byte) {
            if (out)
                out[length] = char(byte);
            ++length;
        };
        for (const QChar unit : text) {
            const char16_t c = unit.unicode();
            if (c == '=') {
                // Padding ends the data once it fills the group, and whatever follows is ignored.
                // A "=" at place 0 or 1 is skipped without being counted.
                if (quadPos >= 2 && quadPos + ++pads >= 4)
                    return length;
                continue;
            }
            int value = -1;
            if (c >= 'A' && c <= 'Z')
                value = c - 'A';
            else if (c >= 'a' && c <= 'z')
                value = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                value = c - '0' + 52;
            else if (c == '+')
                value = 62;
            else if (c == '/')
                value = 63;
            // Line breaks, indentation and other characters outside the alphabet are passed over.
            if (value < 0)
                continue;
            // A character after an unfinished padding cancels it: "TW=E" goes on as "TWE".
            pads = 0;
            switch (quadPos) {
            case 0:
                left = quint8(value);
                break;
            case 1:
                put(quint8((left << 2) | (value >> 4)));
                left = quint8(value & 0x0F);
                break;
            case 2:
                put(quint8((left << 4) | (value >> 2)));
                left = quint8(value & 0x03);
                break;
            default:
                put(quint8((left << 6) | value));
                break;
            }
            quadPos = (quadPos + 1) % 4;
        }
        // The text ended inside a group with too little padding. Empty text ends at place 0 and
        // gives length 0.
        if (quadPos != 0)
            return std::nullopt;
        return length;
    }

} // namespace

std::optional<PlistInteger> integer(QStringView text)
{
    // Tested before trimming and without a sign, so " 0x10" and "-0x10" are read as decimal and
    // fail at the "x".
    const bool hex = text.startsWith(u"0x") || text.startsWith(u"0X");
    const std::optional<std::string> ascii = asciiOf(text);
    if (!ascii)
        return std::nullopt;
    bool negative = false;
    std::size_t at = 0;
    if (hex) {
        at = 2;
    } else if (!ascii->empty() && ((*ascii)[0] == '-' || (*ascii)[0] == '+')) {
        negative = (*ascii)[0] == '-';
        at = 1;
    }
    const int base = hex ? 16 : 10;
    quint64 magnitude = 0;
    bool overflow = false;
    qsizetype digits = 0;
    const bool read = digitRun(*ascii, at, base, hex, [&](int digit) {
        ++digits;
        // Asked before multiplying, as the product would wrap. After 1844674407370955161 a digit 5
        // still fits, giving the largest quint64, and a 6 does not.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            overflow = true;
        magnitude = magnitude * quint64(base) + quint64(digit);
    });
    // Leading zeros count as digits, and only they can pass the limit without overflowing first.
    if (!read || overflow || (!hex && digits > kMostDecimalDigits))
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further, to -2^63. The result is kept in two's complement,
        // so -1 is stored as the largest quint64 with the flag false.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return PlistInteger { quint64(0) - magnitude, false };
    }
    // The flag is true only for values from 2^63 up, which a qint64 cannot hold.
    return PlistInteger { magnitude, magnitude > quint64(std::numeric_limits<qint64>::max()) };
}

std::optional<double> real(QStringView text)
{
    const std::optional<std::string> ascii = asciiOf(text);
    if (!ascii)
        return std::nullopt;
    const std::string &s = *ascii;
    std::size_t at = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        at = 1;
    if (equalsIgnoringCase(s, at, "inf") || equalsIgnoringCase(s, at, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equalsIgnoringCase(s, at, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    const bool whole = skipDigitPart(s, at);
    bool fraction = false;
    if (at < s.size() && s[at] == '.') {
        ++at;
        fraction = skipDigitPart(s, at);
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (!whole && !fraction)
        return std::nullopt;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        ++at;
        if (at < s.size() && (s[at] == '-' || s[at] == '+'))
            ++at;
        if (!skipDigitPart(s, at))
            return std::nullopt;
    }
    if (at != s.size())
        return std::nullopt;
    // strtod would stop at a "_", so "1_000.5" is passed on as "1000.5". It needs no check of its
    // own, since the syntax was settled above; that also kept out forms only strtod knows, such as
    // hexadecimal reals.
    std::string plain;
    plain.reserve(s.size());
    for (const char c : s) {
        if (c != '_')
            plain += c;
    }
    return cLocaleStrtod(plain);
}

std::optional<PlistDate> date(QStringView text)
{
    qsizetype at = 0;
    // The defaults stand for parts left out: "2024-05-01Z" is midnight and "2024-05-01T10Z" is
    // 10:00:00.
    int parts[6] = { 0, 1, 1, 0, 0, 0 };
    int count = 0;
    static constexpr char16_t kSeparators[6] = { 0, '-', '-', 'T', ':', ':' };
    for (; count < 6; ++count) {
        qsizetype next = at;
        if (count > 0 && (next >= text.size() || text[next] != QChar(kSeparators[count])))
            break;
        if (count > 0)
            ++next;
        const std::optional<int> value = fixedDigits(text, next, count == 0 ? 4 : 2);
        if (!value)
            break;
        parts[count] = *value;
        // Moves only past a complete part with its separator. In "2024-05-01T1Z" it stays at the
        // "T", so the test for "Z" below fails.
        at = next;
    }
    if (count < 3 || at >= text.size() || text[at] != QLatin1Char('Z'))
        return std::nullopt;
    // The digits alone allow 30 February or hour 25; QDate and QTime refuse those.
    const QDate day(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    if (parts[0] < 1 || !day.isValid() || !time.isValid())
        return std::nullopt;
    return PlistDate::fromDateTime(QDateTime(day, time, QTimeZone::utc()));
}

std::optional<qsizetype> dataLength(QStringView text)
{
    return decodeBase64(text, nullptr);
}

// `out` must have room for dataLength() bytes. The result is dropped here, so text that fails to
// decode would leave the bytes before the failure written.
void data(QStringView text, char *out)
{
    decodeBase64(text, out);
}

} // namespace PlistCodec::XmlLeafText
