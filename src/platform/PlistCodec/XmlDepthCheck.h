#pragma once

#include <QByteArray>

#include <string_view>

namespace PlistCodec {

// libplist builds and frees its trees recursively, so text nested deeper than we read must never
// reach it; and it holds a node for every value besides ours, so text with more values than its
// size allows must not either. This follows libplist's own reading of the text far enough to know
// how many dictionaries and arrays are open at each point and how many values it has (comments,
// processing instructions, the document type and the text of leaf values hold no structure), and
// never counts fewer than it builds.
class XmlDepthCheck
{
public:
    explicit XmlDepthCheck(const QByteArray &text);

    // Throws DomainError (TooDeep) when a container opens deeper than kMaxDepth, and (TooLarge) when
    // the text has more values than one for every kXmlBytesPerValue bytes of it (kLeastValues
    // whatever its size).
    void run();

private:
    bool startsWith(std::string_view prefix) const;
    bool skipTo(char c);
    // Moves just past `marker`, or to the end; text in double quotes is passed over when asked.
    void skipPast(std::string_view marker, bool quoted);
    void skipDoctype();
    // The text of a leaf value up to its closing tag, with comments and CDATA sections in it.
    void skipLeafText();

    const char *m_at;
    const char *m_end;
};

} // namespace PlistCodec
