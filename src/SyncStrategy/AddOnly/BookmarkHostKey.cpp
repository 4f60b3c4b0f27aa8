#include "BookmarkHostKey.h"

#include "BookmarkText.h"

#include <QStringDecoder>
#include <QStringView>

#include <array>
#include <string_view>

namespace {

// The parts of an address that a key is made of, read by the generic URI grammar (RFC 3986).
// The parse is strict: any character the grammar does not allow where it stands (white space,
// non-ASCII text, a lone "%") rejects the whole text.
struct UrlComponents
{
    QStringView scheme; // points into the text parsed
    std::optional<QString> host; // percent-decoded; absent without an authority
    std::optional<int> port;
};

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Which ASCII characters are unreserved or sub-delimiters, looked up rather than compared: every
// address of a large bookmark file passes through here.
constexpr std::array<bool, 128> kPlainCharacters = [] {
    std::array<bool, 128> plain{};
    for (char c = 'a'; c <= 'z'; ++c)
        plain[std::size_t(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c)
        plain[std::size_t(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        plain[std::size_t(c)] = true;
    for (char c : std::string_view("-._~!$&'()*+,;="))
        plain[std::size_t(c)] = true;
    return plain;
}();

bool isUnreservedOrSubDelim(QChar c)
{
    return c.unicode() < kPlainCharacters.size() && kPlainCharacters[c.unicode()];
}

// True when every character of `text` is unreserved, a sub-delimiter, one of `extra`, or part of
// a well-formed percent escape.
bool consistsOf(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isUnreservedOrSubDelim(c))
            continue;
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAlpha(text.front()))
        return false;
    for (const QChar c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

bool isIPv4(QStringView text)
{
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        for (const QChar c : part) {
            if (!isDigit(c))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Hexadecimal groups of 1 to 4 digits joined by ":", the last one possibly a dotted IPv4 address
// (worth two groups). Returns the number of 16-bit groups, or -1.
int ipv6GroupCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const auto groups = text.split(u':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView group = groups[i];
        if (i == groups.size() - 1 && group.contains(u'.')) {
            if (!isIPv4(group))
                return -1;
            count += 2;
            continue;
        }
        if (group.isEmpty() || group.size() > 4)
            return -1;
        for (const QChar c : group) {
            if (!isHexDigit(c))
                return -1;
        }
        ++count;
    }
    return count;
}

bool isIPv6(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0)
        return ipv6GroupCount(text) == 8;
    const QStringView head = text.first(gap);
    const QStringView tail = text.sliced(gap + 2);
    if (tail.contains(u"::") || head.contains(u'.'))
        return false;
    const int headCount = ipv6GroupCount(head);
    const int tailCount = ipv6GroupCount(tail);
    return headCount >= 0 && tailCount >= 0 && headCount + tailCount <= 7;
}

bool isIPvFuture(QStringView text)
{
    if (text.size() < 4 || (text.front() != u'v' && text.front() != u'V'))
        return false;
    const qsizetype dot = text.indexOf(u'.');
    if (dot < 2 || dot == text.size() - 1)
        return false;
    for (const QChar c : text.sliced(1, dot - 1)) {
        if (!isHexDigit(c))
            return false;
    }
    return consistsOf(text.sliced(dot + 1), u":") && !text.sliced(dot + 1).contains(u'%');
}

// A percent-decoded host, or nothing when the escapes do not decode as UTF-8.
std::optional<QString> decodedHost(QStringView host)
{
    if (!host.contains(u'%'))
        return host.toString(); // nothing to decode: it holds ASCII only
    const QByteArray bytes = QByteArray::fromPercentEncoding(host.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// port = *DIGIT; an empty port is no port. Ports beyond 16 bits name nothing, so such an address
// counts as malformed.
bool parsePort(QStringView digits, UrlComponents &parts)
{
    int port = 0;
    for (const QChar c : digits) {
        if (!isDigit(c))
            return false;
        port = port * 10 + (c.unicode() - u'0');
        if (port > 65535)
            return false;
    }
    if (!digits.isEmpty())
        parts.port = port;
    return true;
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool parseAuthority(QStringView authority, UrlComponents &parts)
{
    const qsizetype at = authority.indexOf(u'@');
    if (at >= 0) {
        if (!consistsOf(authority.first(at), u":"))
            return false;
        authority = authority.sliced(at + 1);
    }
    QStringView host;
    QStringView rest;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return false;
        const QStringView literal = authority.sliced(1, close - 1);
        if (!isIPv6(literal) && !isIPvFuture(literal))
            return false;
        host = authority.first(close + 1);
        rest = authority.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
    } else {
        const qsizetype colon = authority.indexOf(u':');
        host = colon < 0 ? authority : authority.first(colon);
        rest = colon < 0 ? QStringView() : authority.sliced(colon);
        if (!consistsOf(host, u""))
            return false;
    }
    if (!rest.isEmpty() && !parsePort(rest.sliced(1), parts))
        return false;
    parts.host = decodedHost(host);
    return true;
}

std::optional<UrlComponents> parseUrl(QStringView text)
{
    UrlComponents parts;
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0) {
        if (!consistsOf(text.sliced(hash + 1), u":@/?"))
            return std::nullopt;
        text = text.first(hash);
    }
    const qsizetype question = text.indexOf(u'?');
    if (question >= 0) {
        if (!consistsOf(text.sliced(question + 1), u":@/?"))
            return std::nullopt;
        text = text.first(question);
    }
    const qsizetype colon = text.indexOf(u':');
    const qsizetype slash = text.indexOf(u'/');
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        // A first segment holding ":" must be a scheme; a relative path may not start that way.
        if (!isScheme(text.first(colon)))
            return std::nullopt;
        parts.scheme = text.first(colon);
        text = text.sliced(colon + 1);
    }
    if (text.startsWith(u"//")) {
        text = text.sliced(2);
        const qsizetype pathStart = text.indexOf(u'/');
        if (!parseAuthority(pathStart < 0 ? text : text.first(pathStart), parts))
            return std::nullopt;
        text = pathStart < 0 ? QStringView() : text.sliced(pathStart);
    }
    if (!consistsOf(text, u":@/"))
        return std::nullopt;
    return parts;
}

} // namespace

BookmarkHostKey::BookmarkHostKey(QString value)
    : rawValue(std::move(value))
    , m_matchText(BookmarkText::key(rawValue))
{
}

const QHash<QString, int> &BookmarkHostKey::defaultPorts()
{
    static const QHash<QString, int> ports{{QStringLiteral("http"), 80}, {QStringLiteral("https"), 443}};
    return ports;
}

std::optional<BookmarkHostKey> BookmarkHostKey::fromUrlString(const std::optional<QString> &urlString)
{
    if (!urlString)
        return std::nullopt;
    const QString trimmed = urlString->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<UrlComponents> parts = parseUrl(trimmed);
    if (!parts || !parts->host || parts->host->isEmpty())
        return BookmarkHostKey(trimmed.toLower());
    QString key = parts->host->toLower();
    if (parts->port) {
        const auto defaultPort = defaultPorts().constFind(parts->scheme.toString().toLower());
        if (defaultPort == defaultPorts().constEnd() || *defaultPort != *parts->port)
            key += QLatin1Char(':') + QString::number(*parts->port);
    }
    return BookmarkHostKey(key);
}
