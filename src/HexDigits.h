#pragma once

// Reading hexadecimal digits, as escapes in JSON and in ".strings" texts spell characters.
namespace HexDigits {

// The value of one digit, or -1.
constexpr int value(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The 16-bit unit spelled by the four digits at `digits`, or -1.
inline int unit(const char *digits)
{
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = value(char16_t(static_cast<unsigned char>(digits[i])));
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

} // namespace HexDigits
