/*
 * Walks an XML text once, building nothing, and throws when its containers nest too deep or its
 * values are too many for its size. run() goes from one '<' to the next, while the skip helpers
 * move the shared cursor past whatever holds no structure and stop at the end if a construct is
 * never closed. The cursor is not put back, so an object serves for one run.
 */
#include "XmlDepthCheck.h"

#include "Common.h"

#include <algorithm>
#include <cstring>

namespace PlistCodec {

XmlDepthCheck::XmlDepthCheck(const QByteArray &text)
    : m_at(text.constData())
    , m_end(text.constData() + text.size())
{
}

void XmlDepthCheck::run()
{
    int open = 0;
    quint64 values = 0;
    const quint64 mostValues = std::max(quint64(m_end - m_at) / kXmlBytesPerValue, kLeastValues);
    while (skipTo('<')) {
        ++m_at;
        if (startsWith("?")) {
            skipPast("?>", true);
        } else if (startsWith("!--")) {
            skipPast("-->", false);
        } else if (startsWith("!DOCTYPE")) {
            skipDoctype();
        } else if (startsWith("!")) {
            return; // libplist stops here
        } else if (startsWith("/")) {
            // Held at 0, so stray closing tags cannot make up for containers opened later.
            open = std::max(open - 1, 0);
            skipPast(">", true);
        } else {
            const char *name = m_at;
            // strchr also matches its terminating zero, so a NUL byte ends the name too.
            while (m_at < m_end && !std::strchr(" \r\n\t<>", *m_at))
                ++m_at;
            const std::string_view tag(name, std::size_t(m_at - name));
            skipPast(">", true);
            // The cursor is just past '>', so for "<dict/>" the byte at -2 is the '/'. An empty
            // container counts as a value but opens no level.
            const bool empty = m_at - 2 >= name && m_at[-2] == '/';
            if (tag == "plist")
                continue;
            if (++values > mostValues)
                failTooLarge();
            if (empty)
                continue;
            if (tag == "dict" || tag == "array")
                checkDepth(open++); // the first open container is the root, at depth 0
            else
                skipLeafText();
        }
    }
}

bool XmlDepthCheck::startsWith(std::string_view prefix) const
{
    return std::size_t(m_end - m_at) >= prefix.size() && std::string_view(m_at, prefix.size()) == prefix;
}

bool XmlDepthCheck::skipTo(char c)
{
    m_at = std::find(m_at, m_end, c);
    return m_at < m_end;
}

void XmlDepthCheck::skipPast(std::string_view marker, bool quoted)
{
    while (m_at < m_end && !startsWith(marker)) {
        if (quoted && *m_at == '"') {
            ++m_at;
            skipTo('"');
        }
        if (m_at < m_end)
            ++m_at;
    }
    m_at = std::min(m_at + marker.size(), m_end);
}

void XmlDepthCheck::skipDoctype()
{
    while (m_at < m_end && *m_at != '[' && *m_at != '>') {
        if (*m_at == '"') {
            ++m_at;
            skipTo('"');
        }
        if (m_at < m_end)
            ++m_at;
    }
    if (m_at < m_end && *m_at == '[')
        skipPast("]>", true);
    else if (m_at < m_end)
        ++m_at;
}

// Takes the leaf's own closing tag as well; otherwise run() would count it as the end of a
// container.
void XmlDepthCheck::skipLeafText()
{
    while (skipTo('<')) {
        if (startsWith("<!--")) {
            skipPast("-->", false);
        } else if (startsWith("<![CDATA[")) {
            skipPast("]]>", false);
        } else if (startsWith("</")) {
            skipPast(">", false);
            return;
        } else {
            // With the cursor at the end, run() finds no further '<' and finishes too.
            m_at = m_end; // libplist stops at any other tag inside a value
        }
    }
}

} // namespace PlistCodec
