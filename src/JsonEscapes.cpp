/*
 * Decodes one JSON string escape into UTF-8. appendUtf8() expects `at` just past the backslash and
 * moves it over what it reads. Output is appended only once the escape is known to be valid, so a
 * false result leaves `utf8` unchanged, though `at` may have moved.
 */
#include "JsonEscapes.h"

#include "HexDigits.h"

namespace {

// The lead byte holds the top bits and each further byte six more: U+20AC becomes E2 82 AC.
void appendCodePoint(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3F))).append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)))
            .append(char(0x80 | ((c >> 12) & 0x3F)))
            .append(char(0x80 | ((c >> 6) & 0x3F)))
            .append(char(0x80 | (c & 0x3F)));
    }
}

// The unit of the four digits at `at`, which moves past them; -1 when there are no four digits.
int hexUnit(const char *&at, const char *end)
{
    // HexDigits::unit() has no end to check against, so the length is tested first.
    const int unit = end - at < 4 ? -1 : HexDigits::unit(at);
    if (unit >= 0)
        at += 4;
    return unit;
}

} // namespace

bool JsonEscapes::appendUtf8(const char *&at, const char *end, QByteArray &utf8)
{
    if (at == end)
        return false;
    switch (*at++) {
    case '"': utf8.append('"'); return true;
    case '\\': utf8.append('\\'); return true;
    case '/': utf8.append('/'); return true;
    case 'b': utf8.append('\b'); return true;
    case 'f': utf8.append('\f'); return true;
    case 'n': utf8.append('\n'); return true;
    case 'r': utf8.append('\r'); return true;
    case 't': utf8.append('\t'); return true;
    case 'u': break;
    default: return false;
    }
    const int unit = hexUnit(at, end);
    // A low surrogate cannot come first.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
        return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
        appendCodePoint(utf8, char32_t(unit));
        return true;
    }
    if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
        return false;
    at += 2;
    const int low = hexUnit(at, end);
    // Also catches the -1 of missing digits.
    if (low < 0xDC00 || low > 0xDFFF)
        return false;
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
    appendCodePoint(utf8, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    return true;
}
