#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Counts the bookmarks of the bookmarks bar of a binary property list without building its tree:
// only the bar's dictionaries, their keys and the values that tell a folder from a bookmark are
// read, through a few small blocks of the file, so that a large file is neither held nor copied
// whole. It counts what the tree would give: the leaves under the first top-level container titled
// "BookmarksBar", a folder with child dictionaries counting its children instead of itself.
class BarLeafWalker
{
public:
    // The open file `fd`, `size` bytes long. Nothing when it is not a binary list with a dictionary
    // at its root. Throws DomainError on bad content, on nesting deeper than the codec reads, on
    // references that expand further than the list has bytes and when the file cannot be read.
    static std::optional<int> count(int fd, std::uint64_t size);

private:
    enum class Key : std::uint8_t { other, children, title, type, url };
    struct Span
    {
        std::uint64_t at = 0; // just after the marker and its count
        std::uint64_t length = 0;
        std::uint8_t kind = 0; // the marker's high half
    };
    struct Block
    {
        std::uint64_t start = 0;
        std::uint64_t filled = 0;
        std::vector<std::uint8_t> bytes;
    };

    BarLeafWalker(int fd, std::uint64_t size);

    bool start();
    int countBar();
    // The leaves under the dictionaries of the array `index`; nothing when it is no array or holds
    // no dictionary.
    std::optional<int> countNodes(std::uint64_t index, int depth);
    bool isLeaf(const Span &dict);
    // The first entry under `key`, as the tree's dictionaries find it.
    std::optional<Span> value(const Span &dict, Key key);
    std::optional<std::uint64_t> valueIndex(const Span &dict, Key key);
    Key keyOf(std::uint64_t index);

    Span object(std::uint64_t index);
    std::uint64_t reference(const Span &container, std::uint64_t i);
    QString text(const Span &string);
    // `length` bytes at `at` inside the object area.
    const std::uint8_t *bytesAt(std::uint64_t at, std::uint64_t length);
    void checkArea(std::uint64_t at, std::uint64_t length) const;
    // `length` bytes at `at` of the file, valid until the next read.
    const std::uint8_t *read(std::uint64_t at, std::uint64_t length);
    void load(Block &block, std::uint64_t start, std::uint64_t length);
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t size);
    void visit(int depth);
    [[noreturn]] static void fail();

    int m_fd;
    std::uint64_t m_size;
    std::vector<Block> m_blocks;
    std::size_t m_nextBlock = 0; // the one replaced next
    Block m_wide; // a read across blocks
    std::uint64_t m_tableOffset = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_top = 0;
    std::uint64_t m_offsetSize = 0;
    std::uint64_t m_refSize = 0;
    std::uint64_t m_budget = 0;
    // Keys and bookmark types are a few objects shared by every node: each is decided once and
    // kept in a small table by its object number (a miss only decides it again).
    struct Decided
    {
        std::uint64_t index = UINT64_MAX;
        std::uint8_t value = 0;
    };
    static constexpr std::size_t kDecided = 64;
    Decided m_keys[kDecided];
    Decided m_leafTypes[kDecided];
    std::vector<std::uint64_t> m_path; // the arrays on the way down to the node being counted
    std::size_t m_lastBlock = 0; // the block read last, looked at first
};
