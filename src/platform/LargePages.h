#pragma once

#include <QtGlobal>

// Memory that a large buffer is about to be written through from front to back is better backed
// by large pages: a page fault for every 4 KiB of fresh memory costs more than the writing.
namespace LargePages {

inline constexpr qsizetype kSize = 2 * 1024 * 1024;

// Asks for large pages for the whole large pages inside `size` bytes from `data`; a hint only.
void advise(void *data, qsizetype size);

// The same for a buffer the heap maps on its own that will be grown in place (by realloc()): the
// advice covers every page the buffer touches, so that its mapping stays one piece, which the
// system can then move or extend without copying.
void adviseGrowing(void *data, qsizetype size);

// Hands back the whole pages inside `size` bytes from `data`, which read as zeros when used again.
void release(void *data, qsizetype size);

} // namespace LargePages
