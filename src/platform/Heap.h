#pragma once

// The C library keeps the memory that large work freed for later use, so that an idle application
// would stay as large as its largest sync. This hands it back.
namespace Heap {

// Maps every allocation of a megabyte or more on its own, so that it goes back to the system as
// soon as it is freed. Left to itself the C library raises that bound, up to 32 MiB, to the largest
// block freed so far, and the bound for trimming an arena's free end with it. The buffers of a file
// of a few megabytes then come from the arena of the worker that read it, whose free end neither
// release() nor the trimming hands back, and the large-page advice they asked for outlives them:
// the kernel fills those ranges back to whole large pages for the small blocks that come to sit
// there. An arena's free end goes back once it passes 2 MiB rather than 128 KiB: every sync frees
// and takes again a few hundred kilobytes there, and each trim and the page faults that follow it
// cost more than a small sync's whole parse. Called first thing in main().
void configure();

// Returns the free memory of every allocation arena to the system. Called once after each piece of
// large work (a sync operation, each step of a download, the debug listing of the bookmark file);
// it walks every free block, tens of milliseconds after a large sync and more with a heap broken up
// by several.
void release();

// release() on a worker, for the main thread: after a large sync the walk takes a large part of a
// second, which the main thread would spend frozen.
void releaseInBackground();

} // namespace Heap
