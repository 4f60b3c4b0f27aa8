#pragma once

#include <QString>

#include <optional>

// One colour of a notice: red, green and blue from 0 to 1; alpha as written.
struct MBNoticeRGBA
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const MBNoticeRGBA &) const = default;
};

// Reads a notice colour token: "#" with three or six hexadecimal digits, or rgb()/rgba() with
// plain decimal numbers. Anything else is absent.
class MBNoticeColorParser
{
public:
    MBNoticeColorParser() = delete;

    static std::optional<MBNoticeRGBA> parse(const QString &token);

private:
    static std::optional<MBNoticeRGBA> parseHex(const QString &digits);
    static std::optional<MBNoticeRGBA> parseFunction(const QString &token);
};
