#include "TokenMasks.h"

#include "HexDigits.h"
#include "Logger.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<TokenMasks::Mask> g_masks; // longest spelling first

// How many characters at the start of `text` spell `character` percent-encoded; 0 when they do not.
qsizetype percentEncodedAt(QStringView text, QStringView character)
{
    if (!text.startsWith(QLatin1Char('%')))
        return 0;
    // Each UTF-8 byte takes three characters of the text: "é" is the bytes C3 A9, so "%C3%A9" or
    // "%c3%a9" matches and 6 is returned.
    const QByteArray bytes = character.toUtf8();
    if (text.size() < 3 * bytes.size())
        return 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const QStringView escape = text.sliced(3 * i, 3);
        const int high = HexDigits::value(escape[1].unicode());
        const int low = HexDigits::value(escape[2].unicode());
        if (escape[0] != QLatin1Char('%') || high < 0 || low < 0 || char(high * 16 + low) != bytes[i])
            return 0;
    }
    return 3 * bytes.size();
}

} // namespace

void TokenMasks::add(const QString &token)
{
    if (token.isEmpty())
        return;
    std::lock_guard lock(g_mutex);
    for (const QString &spelling : jsonSpellings(token)) {
        const bool known = std::any_of(
            g_masks.cbegin(), g_masks.cend(), [&spelling](const Mask &mask) { return mask.spelling == spelling; });
        if (!known)
            g_masks.push_back(Mask { spelling, Logger::maskToken(token) });
    }
    // Longest first matters to a caller that tries the masks in order: a token that is the
    // beginning of a longer one would otherwise match first and leave the longer one's tail
    // readable.
    std::stable_sort(g_masks.begin(), g_masks.end(),
        [](const Mask &a, const Mask &b) { return a.spelling.size() > b.spelling.size(); });
}

std::vector<TokenMasks::Mask> TokenMasks::all()
{
    std::lock_guard lock(g_mutex);
    return g_masks;
}

QStringList TokenMasks::jsonSpellings(const QString &text)
{
    QStringList spellings;
    for (const bool escapeSlash : { false, true }) {
        for (const int unicodeEscape : { 0, 1, 2 }) { // none, lower-case hex, upper-case hex
            QString spelling;
            for (const QChar c : text) {
                if (escapeSlash && c == QLatin1Char('/')) {
                    spelling += QStringLiteral("\\/");
                } else if (unicodeEscape != 0 && c.unicode() > 0x7f) {
                    const QString hex = QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
                    spelling += QStringLiteral("\\u") + (unicodeEscape == 2 ? hex.toUpper() : hex);
                } else {
                    spelling += c;
                }
            }
            spellings.append(spelling);
        }
    }
    // The six combinations often coincide: an ASCII text without "/" is left with one spelling,
    // "a/b" with two.
    spellings.removeDuplicates();
    return spellings;
}

qsizetype TokenMasks::spelledAt(QStringView text, QStringView spelling)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < spelling.size();) {
        // A surrogate pair is matched as one character, because its percent-encoded form is the
        // four UTF-8 bytes of the pair and neither half has such bytes alone.
        const qsizetype units = QChar::isHighSurrogate(spelling[i].unicode()) && i + 1 < spelling.size() ? 2 : 1;
        const QStringView character = spelling.sliced(i, units);
        const qsizetype length
            = text.sliced(at).startsWith(character) ? units : percentEncodedAt(text.sliced(at), character);
        if (length == 0)
            return 0;
        at += length;
        i += units;
    }
    return at;
}

qsizetype TokenMasks::nestedSpelledAt(QStringView text, QStringView token)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < token.size();) {
        const char16_t unit = token[i].unicode();
        qsizetype escapes = 0;
        while (at + escapes < text.size() && text[at + escapes] == QLatin1Char('\\'))
            ++escapes;
        // A backslash of the token is the last of its run.
        if (unit == u'\\') {
            if (escapes == 0)
                return 0;
            at += escapes;
            ++i;
            continue;
        }
        const QStringView rest = text.sliced(at + escapes);
        if (escapes > 0 && rest.size() >= 5 && rest[0] == QLatin1Char('u')) {
            int spelled = 0;
            for (qsizetype d = 1; d <= 4 && spelled >= 0; ++d) {
                const int digit = HexDigits::value(rest[d].unicode());
                spelled = digit < 0 ? -1 : spelled * 16 + digit;
            }
            if (spelled == int(unit)) {
                at += escapes + 5;
                ++i;
                continue;
            }
        }
        const qsizetype units = QChar::isHighSurrogate(unit) && i + 1 < token.size() ? 2 : 1;
        const qsizetype length = spelledAt(rest, token.sliced(i, units));
        if (length == 0)
            return 0;
        at += escapes + length;
        i += units;
    }
    return at;
}
