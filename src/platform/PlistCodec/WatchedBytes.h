#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QStringView>

#include <array>
#include <optional>

namespace PlistCodec {

// The bytes of an XML text, handed to the XML reader as it asks for them, watched on the way for
// what the reader must never be given: markup its time or memory would grow with the square of or
// with the whole of (an element with many attributes, a document type that declares entities or
// attributes), and text the declared encoding cannot decode. The watch follows comments, CDATA
// sections, processing instructions and the document type, in characters of one byte or, after a
// UTF-16 byte-order mark, two. Once it refuses, the reader is given no more bytes.
class WatchedBytes : public QIODevice
{
public:
    enum class Refusal { none, markup, undecodableText };

    static constexpr int kMostAttributes = 64;

    WatchedBytes(const QByteArray &bytes, int unitSize, bool bigEndian);

    Refusal refusal() const { return m_refusal; }
    // The text's declared encoding, once the reader has read its declaration (empty without one):
    // the bytes given so far, and every one after, must be characters of it. As in Python's
    // plistlib, UTF-8 and UTF-16 are read as such (the reader checks UTF-8 itself, and a surrogate
    // of UTF-16 stands only in a pair), any other encoding only where it takes one byte a character,
    // the bytes it leaves undefined refused.
    void setEncoding(QStringView name);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class State {
        Text,
        Open,
        StartTag,
        TagQuote,
        EndTag,
        Bang,
        BangDash,
        Comment,
        CData,
        Instruction,
        Declaration,
        DeclarationQuote,
        Subset,
        SubsetQuote,
        SubsetOpen,
        SubsetBang,
        SubsetBangDash,
        SubsetKeyword
    };

    // The bytes a one-byte encoding leaves undefined; nothing for an encoding the reader does not
    // know or one that takes more than a byte for some characters.
    using UndefinedBytes = std::array<bool, 256>;
    static std::optional<UndefinedBytes> undefinedBytes(QStringView name);

    void watch(char16_t c);
    void watchKeyword(char16_t c);
    void watchSurrogate(char16_t unit);
    bool decodable(const char *from, qint64 length) const;
    void enter(State state, State after);
    // Leaves the state at '>' after at least `count` of `mark`.
    void endsAfter(char16_t c, char16_t mark, int count);

    const QByteArray &m_bytes;
    const int m_unitSize;
    const bool m_bigEndian;
    qint64 m_at = 0;
    State m_state = State::Text;
    State m_after = State::Text;
    char16_t m_quote = 0;
    int m_run = 0;
    int m_attributes = 0;
    // The letters after "<!" in the internal subset, up to the longest keyword refused.
    std::array<char, 8> m_keyword {};
    int m_keywordLength = 0;
    bool m_highSurrogate = false;
    std::optional<UndefinedBytes> m_undefined;
    Refusal m_refusal = Refusal::none;
};

} // namespace PlistCodec
