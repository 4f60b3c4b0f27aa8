#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The session tokens this process has held. Logger::outside() and Logger::excerpt() write each of
// them masked (as Logger::maskToken() gives it) wherever outside text carries it, in any of the
// spellings JSON gives it, and percent-encoded as a URL carries it.
namespace TokenMasks {

struct Mask
{
    QString spelling;
    QString masked;
};

// From now on `token` is masked in outside text; an empty token is no token.
void add(const QString &token);
// Every spelling to mask and what takes its place, longest spelling first.
std::vector<Mask> all();
// The ways a JSON writer may spell a text: as it is, with "/" escaped, with every character outside
// ASCII as a \u escape (in either case of hex digit), and both.
QStringList jsonSpellings(const QString &text);
// How many characters at the start of `text` spell `spelling`, each of its characters as it is or
// percent-encoded (its UTF-8 bytes as "%" and two hex digits of either case); 0 when they do not.
qsizetype spelledAt(QStringView text, QStringView spelling);
// As spelledAt(), where `text` may hold the token inside JSON texts nested in one another: each of
// its characters may also stand after backslashes (the escapes of every level: "\/", "\\\/" ...)
// or as a \u escape after them. 0 when they do not spell it.
qsizetype nestedSpelledAt(QStringView text, QStringView token);

} // namespace TokenMasks
