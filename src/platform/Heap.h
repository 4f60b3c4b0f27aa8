#pragma once

// The C library keeps the memory that large work freed for later use, so that an idle application
// would stay as large as its largest sync. This hands it back.
namespace Heap {

// Returns the free memory of every allocation arena to the system. Called once after each piece of
// large work (a sync operation, the debug listing of the bookmark file); it costs a walk of the
// heap, milliseconds at most.
void release();

} // namespace Heap
