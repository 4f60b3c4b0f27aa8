/*
 * Turns HTML fragments into notices. parseAll hands each fragment it reads to parse, which derives
 * text, link and colours independently from the same trimmed markup. The text runs through a chain
 * whose order matters: break tags, other tags, entities, then blanks. gradientArguments and
 * backgroundValue return views into their argument, so the string behind it must outlive the
 * result. Nothing is remembered from one call to the next.
 */
#include "MBNotice.h"

#include <array>
#include <utility>

// The readers below are hand-written scanners rather than regular expressions: a backtracking
// engine needs quadratic time for inputs such as a long run of "<" without any ">", and notices
// come from the server.

namespace {

bool isSpace(QChar c)
{
    return c.isSpace();
}

// Letters, numbers, combining marks, connectors such as "_" and the two zero-width joiners. The
// word-boundary tests around colour tokens, tags and "href" rest on this set.
bool isWordCodePoint(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c) || QChar::category(c) == QChar::Punctuation_Connector
        || c == 0x200C || c == 0x200D;
}

// Whether the code point that starts at `index` is a word character; false past the end.
bool wordAt(QStringView s, qsizetype index)
{
    if (index >= s.size())
        return false;
    const QChar c = s[index];
    if (c.isHighSurrogate() && index + 1 < s.size() && s[index + 1].isLowSurrogate())
        return isWordCodePoint(QChar::surrogateToUcs4(c, s[index + 1]));
    return isWordCodePoint(c.unicode());
}

// Whether the code point that ends just before `index` is a word character; false at the start.
bool wordBefore(QStringView s, qsizetype index)
{
    if (index <= 0)
        return false;
    const QChar c = s[index - 1];
    if (c.isLowSurrogate() && index >= 2 && s[index - 2].isHighSurrogate())
        return isWordCodePoint(QChar::surrogateToUcs4(s[index - 2], c));
    return isWordCodePoint(c.unicode());
}

// Case-insensitive match of a lower-case ASCII word at `index`.
bool wordMatchesAt(QStringView s, qsizetype index, QLatin1StringView word)
{
    if (index < 0 || s.size() - index < word.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        if (QChar::toCaseFolded(s[index + k].unicode()) != word[k].unicode())
            return false;
    }
    return true;
}

bool charAt(QStringView s, qsizetype index, char16_t c)
{
    return index < s.size() && s[index] == c;
}

qsizetype skipSpaces(QStringView s, qsizetype index)
{
    while (index < s.size() && isSpace(s[index]))
        ++index;
    return index;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int digitValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    // Expects a character that passed isHexDigit. Setting bit 0x20 lowers an upper-case letter:
    // "F" is 0x46, becomes 0x66 and gives 5 + 10 = 15.
    return (c.unicode() | 0x20) - u'a' + 10;
}

// The end (just past ">") of a line-break tag or of a closing block tag at `index`, or -1.
qsizetype breakTagEnd(QStringView s, qsizetype index)
{
    qsizetype j = index + 1;
    if (wordMatchesAt(s, j, QLatin1StringView("br"))) {
        // Accepts "<br>", "<br/>" and "<br />". With attributes the tag is no break here;
        // removeTags later drops it without leaving a space.
        j = skipSpaces(s, j + 2);
        if (charAt(s, j, u'/'))
            ++j;
        return charAt(s, j, u'>') ? j + 1 : -1;
    }
    if (!charAt(s, j, u'/'))
        return -1;
    ++j;
    qsizetype nameEnd = -1;
    for (const char *name : { "p", "div", "span", "li" }) {
        if (wordMatchesAt(s, j, QLatin1StringView(name))) {
            nameEnd = j + qsizetype(qstrlen(name));
            break;
        }
    }
    if (nameEnd < 0 && wordMatchesAt(s, j, QLatin1StringView("h")) && j + 1 < s.size() && s[j + 1] >= u'1'
        && s[j + 1] <= u'6')
        nameEnd = j + 2;
    if (nameEnd < 0)
        return -1;
    nameEnd = skipSpaces(s, nameEnd);
    return charAt(s, nameEnd, u'>') ? nameEnd + 1 : -1;
}

QString replaceBreakTags(QStringView s)
{
    QString out;
    out.reserve(s.size());
    // The first position not yet written to the output. In "a<br>b" the tag at 1 ends at 5, so "a"
    // and a space go out, copied becomes 5 and the tail after the loop adds "b".
    qsizetype copied = 0;
    for (qsizetype i = s.indexOf(u'<'); i >= 0; i = s.indexOf(u'<', i)) {
        const qsizetype end = breakTagEnd(s, i);
        if (end < 0) {
            ++i;
            continue;
        }
        out += s.mid(copied, i - copied);
        out += u' ';
        i = copied = end;
    }
    out += s.mid(copied);
    return out;
}

// Removes every "<" ... ">" with at least one character between; a "<" with no later ">" stays.
QString removeTags(QStringView s)
{
    QString out;
    out.reserve(s.size());
    qsizetype copied = 0;
    for (qsizetype i = s.indexOf(u'<'); i >= 0; i = s.indexOf(u'<', i)) {
        const qsizetype close = s.indexOf(u'>', i + 1);
        // With no ">" after this "<" there is none after a later one either, so stopping loses
        // nothing and avoids repeated searches to the end.
        if (close < 0)
            break;
        if (close == i + 1) {
            ++i;
            continue;
        }
        out += s.mid(copied, i - copied);
        i = copied = close + 1;
    }
    out += s.mid(copied);
    return out;
}

// Replaces "&#x<hex>;" (hexadecimal) or "&#<digits>;" references by their character; one that
// overflows 32 bits or names no Unicode scalar value is removed.
QString decodeReferences(QStringView s, bool hexadecimal)
{
    QString out;
    out.reserve(s.size());
    qsizetype copied = 0;
    for (qsizetype i = s.indexOf(u"&#"); i >= 0; i = s.indexOf(u"&#", i)) {
        qsizetype j = i + 2;
        if (hexadecimal) {
            if (!charAt(s, j, u'x') && !charAt(s, j, u'X')) {
                ++i;
                continue;
            }
            ++j;
        }
        const int base = hexadecimal ? 16 : 10;
        const qsizetype digitsStart = j;
        quint64 value = 0;
        bool overflow = false;
        while (j < s.size() && (hexadecimal ? isHexDigit(s[j]) : (s[j] >= u'0' && s[j] <= u'9'))) {
            value = value * base + quint64(digitValue(s[j]));
            // The reset keeps the sum within 64 bits however many digits follow, while the flag
            // remembers that the number was too large.
            if (value > 0xFFFFFFFFu) {
                overflow = true;
                value = 0;
            }
            ++j;
        }
        if (j == digitsStart || !charAt(s, j, u';')) {
            ++i;
            continue;
        }
        out += s.mid(copied, i - copied);
        // Scalar values end at 0x10FFFF and leave out the surrogates 0xD800 to 0xDFFF. "&#x41;"
        // gives 4 * 16 + 1 = 65 and so "A", while "&#xD800;" writes nothing but is still skipped,
        // since copied moves past it.
        const bool scalar = !overflow && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (scalar) {
            const char32_t codePoint = char32_t(value);
            out += QString::fromUcs4(&codePoint, 1);
        }
        i = copied = j + 1;
    }
    out += s.mid(copied);
    return out;
}

QString collapseSpaces(QStringView s)
{
    QString out;
    out.reserve(s.size());
    bool inRun = false;
    for (const QChar c : s) {
        if (isSpace(c)) {
            if (!inRun)
                out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// The argument list of the first "linear-gradient(...)" whose arguments nest at most one level.
std::optional<QStringView> gradientArguments(QStringView s)
{
    static const QString keyword = QStringLiteral("linear-gradient");
    for (qsizetype at = s.indexOf(keyword, 0, Qt::CaseInsensitive); at >= 0;
         at = s.indexOf(keyword, at + 1, Qt::CaseInsensitive)) {
        const qsizetype open = skipSpaces(s, at + keyword.size());
        if (!charAt(s, open, u'('))
            continue;
        // In "linear-gradient(90deg, rgb(1,2,3))" the second "(" sets nested, the first ")" clears
        // it and the last one ends the list, giving "90deg, rgb(1,2,3)".
        bool nested = false;
        for (qsizetype k = open + 1; k < s.size(); ++k) {
            if (s[k] == u'(') {
                // A second level gives this occurrence up and the outer loop tries the next
                // keyword, which also keeps scans short in a long run of unclosed keywords.
                if (nested)
                    break;
                nested = true;
            } else if (s[k] == u')') {
                if (!nested)
                    return s.mid(open + 1, k - open - 1);
                nested = false;
            }
        }
    }
    return std::nullopt;
}

// The value of the first "background:" or "background-color:" declaration, up to the next ";",
// "'" or '"'.
std::optional<QStringView> backgroundValue(QStringView s)
{
    static const QString keyword = QStringLiteral("background");
    for (qsizetype at = s.indexOf(keyword, 0, Qt::CaseInsensitive); at >= 0;
         at = s.indexOf(keyword, at + 1, Qt::CaseInsensitive)) {
        qsizetype j = at + keyword.size();
        if (wordMatchesAt(s, j, QLatin1StringView("-color")))
            j += 6;
        j = skipSpaces(s, j);
        // "background-image:" is passed over here, since "-image" is neither "-color" nor a colon.
        if (!charAt(s, j, u':'))
            continue;
        const qsizetype spacesStart = j + 1;
        const qsizetype valueStart = skipSpaces(s, spacesStart);
        qsizetype valueEnd = valueStart;
        while (valueEnd < s.size() && s[valueEnd] != u';' && s[valueEnd] != u'\'' && s[valueEnd] != u'"')
            ++valueEnd;
        if (valueEnd > valueStart)
            return s.mid(valueStart, valueEnd - valueStart);
        // Only blanks before the end: the value is the last blank.
        if (valueStart > spacesStart)
            return s.mid(valueStart - 1, 1);
    }
    return std::nullopt;
}

} // namespace

const QString &MBNoticeItem::shortcutPlaceholder()
{
    static const QString placeholder = QStringLiteral("__SHORTCUTS__");
    return placeholder;
}

bool MBNoticeItem::isShortcutPlaceholder() const
{
    return link && *link == shortcutPlaceholder();
}

std::optional<QUrl> MBNoticeItem::externalURL() const
{
    if (!link || link->isEmpty() || isShortcutPlaceholder())
        return std::nullopt;
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A relative link has an empty scheme and is refused here as well, so a returned URL can be
    // opened without a base.
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return std::nullopt;
    return url;
}

QList<MBNoticeItem> MBNoticeParser::parseAll(const QStringList &fragments, qsizetype *unread)
{
    QList<MBNoticeItem> items;
    qsizetype next = 0;
    // The limit counts accepted notices, not fragments read: dropped fragments advance next but
    // leave room in the list.
    while (next < fragments.size() && items.size() < kMaxNotices) {
        std::optional<MBNoticeItem> item = parse(fragments[next++]);
        if (item && !item->isShortcutPlaceholder())
            items.append(std::move(*item));
    }
    // With 250 fragments that each give a notice the loop ends at next = 100 and reports 150; it
    // reports 0 when the list runs out first.
    if (unread)
        *unread = fragments.size() - next;
    return items;
}

std::optional<MBNoticeItem> MBNoticeParser::parse(const QString &fragment)
{
    const QString trimmed = fragment.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The link and the colours come from the markup itself, since plainText discards the tags that
    // hold them.
    std::optional<QString> link = sanitizePlaceholder(firstLink(trimmed));
    QString text = plainText(trimmed);
    // A fragment that shows no text, such as a link around an image alone, gives no notice even
    // when it has a link.
    if (text.isEmpty())
        return std::nullopt;
    return MBNoticeItem { std::move(text), std::move(link), backgroundColors(trimmed), trimmed };
}

QString MBNoticeParser::plainText(const QString &html)
{
    // Break tags must become spaces before the other tags vanish, or "<p>a</p><p>b</p>" would read
    // "ab" rather than "a b". Decoding follows tag removal so that "&lt;b&gt;" appears as the text
    // "<b>" and is not removed as a tag.
    QString text = decodeEntities(removeTags(replaceBreakTags(html)));
    // Removed before the blanks collapse: "a %s b" leaves two spaces, which become one.
    text.remove(QStringLiteral("%s"));
    return collapseSpaces(text).trimmed();
}

QStringList MBNoticeParser::backgroundColors(const QString &html)
{
    if (const std::optional<QStringView> arguments = gradientArguments(html)) {
        QStringList tokens = colorTokens(arguments->toString());
        // A gradient of colour names alone yields no tokens; the background declaration then gets
        // its turn.
        if (!tokens.isEmpty())
            return tokens;
    }
    if (const std::optional<QStringView> value = backgroundValue(html))
        return colorTokens(value->toString());
    return {};
}

QStringList MBNoticeParser::colorTokens(const QString &text)
{
    const QStringView s(text);
    // A ")" beyond the "(" guarantees that the search for the closing one succeeds, and spares
    // texts without any from a scan for each "rgb(".
    const qsizetype lastClose = s.lastIndexOf(u')');
    QStringList tokens;
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] == u'#') {
            qsizetype digits = 0;
            // Counts up to nine digits, one more than allowed, so that a longer run is rejected
            // rather than cut to eight.
            while (digits <= 8 && i + 1 + digits < s.size() && isHexDigit(s[i + 1 + digits]))
                ++digits;
            // The digits must end at a word boundary: "#fff," gives "#fff", "#fffg" gives nothing.
            if (digits >= 3 && digits <= 8 && !wordAt(s, i + 1 + digits)) {
                tokens.append(s.mid(i, 1 + digits).toString());
                i += 1 + digits;
                continue;
            }
        } else if (wordMatchesAt(s, i, QLatin1StringView("rgb"))) {
            qsizetype j = i + 3;
            if (wordMatchesAt(s, j, QLatin1StringView("a")))
                ++j;
            j = skipSpaces(s, j);
            if (charAt(s, j, u'(') && lastClose > j) {
                const qsizetype close = s.indexOf(u')', j + 1);
                tokens.append(s.mid(i, close - i + 1).toString());
                i = close + 1;
                continue;
            }
        }
        ++i;
    }
    return tokens;
}

QString MBNoticeParser::decodeEntities(const QString &text)
{
    // "&amp;" goes last, so the named pass decodes one level of escaping whatever follows it.
    static const std::array<std::pair<QString, QString>, 7> named { {
        { QStringLiteral("&nbsp;"), QStringLiteral(" ") },
        { QStringLiteral("&lt;"), QStringLiteral("<") },
        { QStringLiteral("&gt;"), QStringLiteral(">") },
        { QStringLiteral("&quot;"), QStringLiteral("\"") },
        { QStringLiteral("&#39;"), QStringLiteral("'") },
        { QStringLiteral("&apos;"), QStringLiteral("'") },
        { QStringLiteral("&amp;"), QStringLiteral("&") },
    } };
    QString decoded = text;
    for (const auto &[entity, character] : named)
        decoded.replace(entity, character);
    // The numeric passes read the output of the named one, so "&amp;#60;" becomes "&#60;" and then
    // "<".
    return decodeReferences(decodeReferences(decoded, true), false);
}

std::optional<QString> MBNoticeParser::firstLink(QStringView s)
{
    // Every "href" after a word boundary with a quoted value that is closed somewhere later, in
    // document order; the value may hold ">".
    const qsizetype lastDouble = s.lastIndexOf(u'"');
    const qsizetype lastSingle = s.lastIndexOf(u'\'');
    struct Candidate
    {
        qsizetype at;
        qsizetype quote;
    };
    QList<Candidate> candidates;
    static const QString href = QStringLiteral("href");
    for (qsizetype at = s.indexOf(href, 0, Qt::CaseInsensitive); at >= 0;
         at = s.indexOf(href, at + 1, Qt::CaseInsensitive)) {
        if (wordBefore(s, at))
            continue;
        qsizetype j = skipSpaces(s, at + 4);
        if (!charAt(s, j, u'='))
            continue;
        j = skipSpaces(s, j + 1);
        // Comparing with the last quote of the same kind proves that a closing quote exists, so
        // the indexOf for it below succeeds and no candidate needs a search of its own.
        if ((charAt(s, j, u'"') && lastDouble > j) || (charAt(s, j, u'\'') && lastSingle > j))
            candidates.append({ at, j });
    }
    // The first "<a" tag (then a word boundary) that holds one of them before its ">".
    qsizetype next = 0;
    // Tags and candidates are both walked left to right, so next and tagEnd move only forward and
    // the work stays linear.
    qsizetype tagEnd = -1;
    for (qsizetype open = s.indexOf(u'<'); open >= 0 && next < candidates.size(); open = s.indexOf(u'<', open + 1)) {
        if (!wordMatchesAt(s, open + 1, QLatin1StringView("a")) || wordAt(s, open + 2))
            continue;
        // Several "<" before the same ">" share its position; a tag without one reaches to the end
        // of the text.
        if (tagEnd < open + 2) {
            tagEnd = s.indexOf(u'>', open + 2);
            if (tagEnd < 0)
                tagEnd = s.size();
        }
        // A candidate left of this tag is left of later tags too, so it is dropped for good.
        while (next < candidates.size() && candidates[next].at < open + 2)
            ++next;
        if (next < candidates.size() && candidates[next].at < tagEnd) {
            const qsizetype quote = candidates[next].quote;
            // In "<a href='x'>" the quote is at 8 and the close at 10, so one character from 9 is
            // returned. An empty value still counts as the first link: the search ends and
            // sanitizePlaceholder makes it absent.
            const qsizetype close = s.indexOf(s[quote], quote + 1);
            return s.mid(quote + 1, close - quote - 1).toString();
        }
    }
    return std::nullopt;
}

std::optional<QString> MBNoticeParser::sanitizePlaceholder(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString cleaned = QString(*value).remove(QStringLiteral("%s")).trimmed();
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}
