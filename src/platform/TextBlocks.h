#pragma once

#include "LargePages.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <type_traits>
#include <utility>

// Hands out texts (QString or QByteArray) carved from a few large shared blocks rather than one
// allocation each. Every text holds a reference to its block, which is freed with the last text in
// it, and each is followed by a terminating zero as Qt's own are; a text that is changed is first
// copied out, as any shared text is. A text kept on its own keeps its whole block, so this suits
// many short texts that live and die together, such as those of a tree read from a file.
template <typename Text> class TextBlocks
{
public:
    using Unit = std::remove_pointer_t<decltype(std::declval<Text &>().data_ptr().data())>;

    // Blocks are sized to `expected` units, as much as the texts to come can need, within fixed
    // bounds; where that is more than a large page, each block is one large page followed by a few
    // small pages, which are filled first: a block that is barely begun when the texts end costs
    // only those, not a whole large page.
    explicit TextBlocks(qsizetype expected)
        : m_largePages(expected >= kLargePageUnits)
        , m_blockUnits(
            m_largePages ? kLargePageUnits + kLeadUnits : std::clamp(expected, kSmallestBlock, kLargestBlock))
        , m_used(m_blockUnits)
        , m_end(m_blockUnits)
    { }

    // The pages past the last text are handed back; no text can grow into them while the block is
    // still shared with this.
    ~TextBlocks()
    {
        if (m_largePages && !m_block.isNull())
            LargePages::release(m_block.data_ptr().data() + m_used, (m_end - m_used) * qsizetype(sizeof(Unit)));
    }
    TextBlocks(const TextBlocks &) = delete;
    TextBlocks &operator=(const TextBlocks &) = delete;

    // A text of `length` units, whose contents the caller writes to `units` before anything else.
    Text take(qsizetype length, Unit *&units)
    {
        if (length == 0 || length > m_blockUnits / 16) {
            Text own(length, Qt::Uninitialized);
            units = own.data_ptr().data();
            return own;
        }
        while (m_end - m_used < length + 1)
            nextRegion();
        typename Text::DataPointer piece = m_block.data_ptr(); // one more reference to the block
        piece.ptr += m_used;
        piece.size = length;
        piece.ptr[length] = 0;
        units = piece.ptr;
        m_used += length + 1;
        return Text(std::move(piece));
    }

private:
    static constexpr qsizetype kSmallestBlock = 256;
    static constexpr qsizetype kLargestBlock = 16 * 1024;
    static constexpr qsizetype kLargePageUnits = LargePages::kSize / qsizetype(sizeof(Unit));
    static constexpr qsizetype kLeadUnits = 64 * 1024 / qsizetype(sizeof(Unit));

    // On from a large-page block's lead to its large page, or else to a new block.
    void nextRegion()
    {
        if (m_largePages && !m_block.isNull() && m_end == m_blockUnits) {
            m_used = 0;
            m_end = kLargePageUnits;
            return;
        }
        m_block = m_largePages ? largePageBlock() : Text(m_blockUnits, Qt::Uninitialized);
        m_used = m_largePages ? kLargePageUnits : 0;
        m_end = m_blockUnits;
    }

    // An empty text with room for one large page of units, which start on a large page, and the
    // lead after it.
    static Text largePageBlock()
    {
        QArrayData *header = nullptr;
        void *units = QArrayData::allocate(&header, sizeof(Unit), LargePages::kSize, kLargePageUnits + kLeadUnits);
        if (!units)
            qBadAlloc();
        LargePages::advise(units, LargePages::kSize);
        return Text(
            typename Text::DataPointer(static_cast<QTypedArrayData<Unit> *>(header), static_cast<Unit *>(units)));
    }

    const bool m_largePages;
    const qsizetype m_blockUnits;
    Text m_block;
    qsizetype m_used; // of the region of the block being filled, which ends at m_end
    qsizetype m_end;
};
