/*
 * Gives an XML reader the bytes of an in-memory text, running each chunk through a state machine
 * before any of it is handed over. readData() first checks the chunk against the declared one-byte
 * encoding, then steps watch() over its characters, which follows just enough markup to tell tags,
 * quotes, comments and the document type apart. State, quote, run and keyword live in members
 * because a chunk may end anywhere, even in the middle of a marker. A refusal is never taken back:
 * each later readData() returns -1.
 */
#include "WatchedBytes.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace PlistCodec {

namespace {

    // Python's plistlib refuses every entity declaration; attributes a DTD gives each element cost
    // the XML reader their number at each.
    constexpr std::string_view kRefusedKeywords[] = { "ENTITY", "ATTLIST" };

    bool isAsciiLetter(char16_t c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }

} // namespace

// The bytes are held by reference, so the caller's array must outlive the device and stay
// unchanged.
WatchedBytes::WatchedBytes(const QByteArray &bytes, int unitSize, bool bigEndian)
    : m_bytes(bytes)
    , m_unitSize(unitSize)
    , m_bigEndian(bigEndian)
{
    open(QIODevice::ReadOnly);
}

void WatchedBytes::setEncoding(QStringView name)
{
    // UTF-16 is told by its byte-order mark, and the reader refuses any other name with it; the
    // reader checks UTF-8 itself.
    if (m_unitSize == 2 || name.isEmpty() || name.compare(u"UTF-8", Qt::CaseInsensitive) == 0)
        return;
    // The bytes up to m_at went out before the encoding was known, so they are checked here from
    // the start; readData() checks the later ones against the same table. An encoding without a
    // table is refused outright.
    m_undefined = undefinedBytes(name);
    if (!m_undefined || !decodable(m_bytes.constData(), m_at))
        m_refusal = Refusal::undecodableText;
}

// As Python's XML reader makes its table of a one-byte encoding: the 256 bytes decoded as one text,
// each byte that gives no character of its own undefined. Windows code pages leave a few bytes of
// 0x80 to 0x9F undefined, which the decoder here gives as the control character of that number.
std::optional<WatchedBytes::UndefinedBytes> WatchedBytes::undefinedBytes(QStringView name)
{
    QStringDecoder decoder(name.toUtf8().constData());
    if (!decoder.isValid())
        return std::nullopt;
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString characters = decoder(all);
    // The table is indexed by byte, which works only if each of the 256 bytes gave exactly one
    // UTF-16 unit.
    if (characters.size() != 256)
        return std::nullopt;
    const bool windowsCodePage = QByteArrayView(decoder.name()).startsWith("windows-");
    UndefinedBytes undefined {};
    for (int i = 0; i < 256; ++i) {
        const char16_t c = characters[i].unicode();
        // In windows-1252 a byte 0x81 that comes back as U+0081 is marked undefined; in ISO-8859-1
        // the same result stands as a character.
        undefined[std::size_t(i)]
            = c == QChar::ReplacementCharacter || (windowsCodePage && i >= 0x80 && i <= 0x9F && c == i);
    }
    return undefined;
}

bool WatchedBytes::decodable(const char *from, qint64 length) const
{
    if (!m_undefined)
        return true;
    return std::none_of(from, from + length, [this](char byte) { return (*m_undefined)[quint8(byte)]; });
}

qint64 WatchedBytes::readData(char *data, qint64 maxSize)
{
    // Whole units only: with two-byte units a request for 7 bytes is cut to 6, so that no unit is
    // split between two calls.
    maxSize -= maxSize % m_unitSize;
    const qint64 length = std::min<qint64>(maxSize, m_bytes.size() - m_at);
    if (m_refusal != Refusal::none || length < 0)
        return -1;
    if (length == 0)
        return 0;
    const char *from = m_bytes.constData() + m_at;
    if (!decodable(from, length)) {
        m_refusal = Refusal::undecodableText;
        return -1;
    }
    // The bound keeps from[i + 1] inside the chunk when the bytes end in half a unit.
    for (qint64 i = 0; i + m_unitSize <= length; i += m_unitSize) {
        // In Text, watch() reacts to '<' alone, so jumping to the next one loses nothing. Two-byte
        // text cannot take this path: a 0x3C byte may be half of another character, and each unit
        // has to pass watchSurrogate().
        if (m_unitSize == 1 && m_state == State::Text) {
            // Most of a file is text and tags' names, passed over at once.
            const void *open = std::memchr(from + i, '<', std::size_t(length - i));
            if (!open)
                break;
            i = static_cast<const char *>(open) - from;
        }
        const quint8 first = quint8(from[i]);
        if (m_unitSize == 1) {
            watch(first);
        } else {
            const quint8 second = quint8(from[i + 1]);
            const char16_t unit = m_bigEndian ? char16_t((first << 8) | second) : char16_t(first | (second << 8));
            watchSurrogate(unit);
            watch(unit);
        }
    }
    if (m_refusal != Refusal::none)
        return -1;
    // Copied only after the whole chunk has passed, so the reader gets no part of a refused one.
    std::memcpy(data, from, std::size_t(length));
    m_at += length;
    return length;
}

// A surrogate of UTF-16 stands only in a pair, high then low.
void WatchedBytes::watchSurrogate(char16_t unit)
{
    const bool low = QChar::isLowSurrogate(unit);
    // One comparison catches both faults: a low surrogate with no high one before it, and a high
    // one followed by anything but a low. The flag outlasts the call, so a pair may be split
    // between chunks.
    if (low != m_highSurrogate)
        m_refusal = Refusal::undecodableText;
    m_highSurrogate = QChar::isHighSurrogate(unit);
}

// Takes one character through the machine. Quoted states exist so that a '>', '[' or '=' inside a
// value is not taken for markup.
void WatchedBytes::watch(char16_t c)
{
    switch (m_state) {
    case State::Text:
        if (c == '<')
            m_state = State::Open;
        break;
    case State::Open:
        if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            enter(State::Instruction, State::Text);
        } else if (c == '/') {
            m_state = State::EndTag;
        } else {
            m_state = State::StartTag;
            m_attributes = 0;
        }
        break;
    case State::StartTag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::TagQuote;
        } else if (c == '=' && ++m_attributes > kMostAttributes) {
            // Reached at the 65th '=' of one tag; those inside quoted values went through TagQuote
            // and are not counted.
            m_refusal = Refusal::markup;
        } else if (c == '>') {
            m_state = State::Text;
        }
        break;
    case State::TagQuote:
        if (c == m_quote)
            m_state = State::StartTag;
        break;
    case State::EndTag:
        if (c == '>')
            m_state = State::Text;
        break;
    case State::Bang:
        m_state = c == '-' ? State::BangDash : c == '[' ? State::CData : State::Declaration;
        m_run = 0;
        break;
    case State::BangDash:
        if (c == '-')
            enter(State::Comment, State::Text);
        else
            m_state = State::Declaration;
        break;
    case State::Comment:
        endsAfter(c, '-', 2);
        break;
    case State::CData:
        endsAfter(c, ']', 2);
        break;
    case State::Instruction:
        endsAfter(c, '?', 1);
        break;
    case State::Declaration:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::DeclarationQuote;
        } else if (c == '[') {
            // Inside the brackets a '>' means nothing; the ']' leads back to Declaration, whose
            // own '>' then ends the document type.
            m_state = State::Subset;
        } else if (c == '>') {
            m_state = State::Text;
        }
        break;
    case State::DeclarationQuote:
        if (c == m_quote)
            m_state = State::Declaration;
        break;
    case State::Subset:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::SubsetQuote;
        } else if (c == '<') {
            m_state = State::SubsetOpen;
        } else if (c == ']') {
            m_state = State::Declaration;
        }
        break;
    case State::SubsetQuote:
        if (c == m_quote)
            m_state = State::Subset;
        break;
    case State::SubsetOpen:
        if (c == '?')
            enter(State::Instruction, State::Subset);
        else
            m_state = c == '!' ? State::SubsetBang : State::Subset;
        break;
    case State::SubsetBang:
        if (c == '-') {
            m_state = State::SubsetBangDash;
        } else {
            m_state = State::SubsetKeyword;
            m_keywordLength = 0;
            // This character is already the first letter of the keyword, so it must not be
            // dropped.
            watchKeyword(c);
        }
        break;
    case State::SubsetBangDash:
        if (c == '-')
            enter(State::Comment, State::Subset);
        else
            m_state = State::Subset;
        break;
    case State::SubsetKeyword:
        watchKeyword(c);
        break;
    }
}

// The declaration's keyword, refused as soon as it is one of those refused.
void WatchedBytes::watchKeyword(char16_t c)
{
    // The character that ends a keyword may itself be a quote or ']', so it is watched again as
    // part of the subset. That call cannot come back here, as the state is Subset by then.
    if (!isAsciiLetter(c) || m_keywordLength == int(m_keyword.size())) {
        m_state = State::Subset;
        watch(c);
        return;
    }
    m_keyword[std::size_t(m_keywordLength++)] = char(c);
    const std::string_view keyword(m_keyword.data(), std::size_t(m_keywordLength));
    // Compared after each letter: "ENTITY" is refused at its "Y", without waiting for the space,
    // while "ELEMENT" never matches.
    if (std::find(std::begin(kRefusedKeywords), std::end(kRefusedKeywords), keyword) != std::end(kRefusedKeywords))
        m_refusal = Refusal::markup;
}

void WatchedBytes::enter(State state, State after)
{
    m_state = state;
    m_after = after;
    // The dashes of "<!--" must not count towards the end, so "<!-->" leaves the comment open.
    m_run = 0;
}

void WatchedBytes::endsAfter(char16_t c, char16_t mark, int count)
{
    if (c == mark) {
        ++m_run;
        return;
    }
    // The count is a minimum: "--->" ends a comment with a run of 3, while in "-- >" the space has
    // reset the run.
    if (c == '>' && m_run >= count)
        m_state = m_after;
    m_run = 0;
}

} // namespace PlistCodec
