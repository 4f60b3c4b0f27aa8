/*
 * Streams nodes as JSON text into an MD5 hash through a buffer that is emptied when it reaches the
 * slice size. of() walks a tree in memory by recursion; a caller can also make the same begin and
 * end calls itself, properly nested. m_first is a stack with one entry for each open list or node
 * and decides where commas go, so every begin needs its matching end. result() hashes what the
 * buffer still holds and therefore comes last.
 */
#include "TreeDigest.h"

#include <cstring>

namespace {

// What is written is hashed in slices of about this size.
constexpr qsizetype kSlice = 16 * 1024;

// Each character JSON escapes in two, followed by the letter that follows the backslash.
constexpr char kShortEscapes[] = "\"\"\\\\\bb\ff\nn\rr\tt";

char hexDigit(uint value)
{
    return "0123456789abcdef"[value & 0xF];
}

} // namespace

TreeDigest::TreeDigest()
{
    m_buffer.reserve(kSlice + 64);
}

QString TreeDigest::of(const BookmarkCollections &tree)
{
    TreeDigest digest;
    digest.beginList();
    for (const BookmarkCollection &node : tree)
        digest.node(node);
    digest.endList();
    return digest.result();
}

void TreeDigest::node(const BookmarkCollection &node)
{
    beginNode();
    // A list of children that is present but empty is still written, as "children":[], so such a
    // node digests differently from one without the list.
    if (node.children) {
        beginChildren();
        for (const BookmarkCollection &child : *node.children)
            this->node(child);
        endList();
    }
    endNode(node.id, node.parentId ? &*node.parentId : nullptr, node.title, node.url);
}

void TreeDigest::beginList()
{
    put('[');
    m_first.push_back(true);
}

void TreeDigest::endList()
{
    m_first.pop_back();
    put(']');
    flushIfFull();
}

void TreeDigest::beginNode()
{
    // The stack is empty when a node is begun outside a list; there is then no neighbour to
    // separate it from.
    if (!m_first.empty() && !takeFirst())
        put(',');
    put('{');
    m_first.push_back(true);
}

void TreeDigest::beginChildren()
{
    key("children");
    beginList();
}

void TreeDigest::endNode(QStringView id, const QString *parentId, QStringView title, const std::optional<QString> &url)
{
    key("id");
    string(id);
    if (parentId) {
        key("parentId");
        string(*parentId);
    }
    key("title");
    string(title);
    if (url) {
        key("url");
        string(*url);
    }
    m_first.pop_back();
    put('}');
    flushIfFull();
}

QString TreeDigest::result()
{
    m_hash.addData(m_buffer);
    // Unlike clear(), resize(0) keeps the reserved memory.
    m_buffer.resize(0);
    return QString::fromLatin1(m_hash.result().toHex());
}

void TreeDigest::key(const char *name)
{
    if (!takeFirst())
        put(',');
    put('"');
    m_buffer.append(name);
    put('"');
    put(':');
}

// As Qt's JSON writer writes a string: '"' and '\' escaped, control characters as short escapes
// or "\u00xx", everything else as UTF-8.
void TreeDigest::string(QStringView text)
{
    put('"');
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at != end) {
        const char16_t c = *at++;
        if (c >= 0x80) {
            if (QChar::isHighSurrogate(c) && at != end && QChar::isLowSurrogate(*at)) {
                // U+1F600 arrives as the units D83D DE00 and leaves as the bytes F0 9F 98 80.
                const char32_t point = QChar::surrogateToUcs4(c, *at++);
                put(char(0xF0 | (point >> 18)));
                put(char(0x80 | ((point >> 12) & 0x3F)));
                put(char(0x80 | ((point >> 6) & 0x3F)));
                put(char(0x80 | (point & 0x3F)));
            } else if (QChar::isSurrogate(c)) {
                put('?');
            } else if (c < 0x800) {
                put(char(0xC0 | (c >> 6)));
                put(char(0x80 | (c & 0x3F)));
            } else {
                put(char(0xE0 | (c >> 12)));
                put(char(0x80 | ((c >> 6) & 0x3F)));
                put(char(0x80 | (c & 0x3F)));
            }
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            put(char(c));
        } else if (const char *escape = std::strchr(kShortEscapes, char(c)); escape && c != 0) {
            put('\\');
            put(escape[1]);
        } else {
            m_buffer.append("\\u00");
            put(hexDigit(c >> 4));
            put(hexDigit(c));
        }
        flushIfFull();
    }
    put('"');
}

bool TreeDigest::takeFirst()
{
    // The entry is changed as it is read, so this is called exactly once for each item or key; a
    // second call would put a comma too many.
    const bool first = m_first.back();
    m_first.back() = false;
    return first;
}

void TreeDigest::flushIfFull()
{
    if (m_buffer.size() < kSlice)
        return;
    m_hash.addData(m_buffer);
    m_buffer.resize(0);
}
