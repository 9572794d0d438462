#pragma once
// Handing freed heap memory back to the system.
//
// glibc's malloc keeps the pages of freed blocks inside its arenas (one per
// thread that allocated, up to eight per core) and gives back only what lies at
// the top of a heap. A component that frees many large blocks at once — an
// encoder closing, with its picture buffers and look-ahead — leaves them
// resident for good, in the arena of the thread that happened to allocate
// them. After such a release, ask for this.
namespace hv {

// Large blocks (128 KiB and more) get pages of their own, given back when they
// are freed. glibc starts so but raises that bound to the largest block freed
// so far, up to 32 MiB, after which megabyte blocks come from the arenas and
// their pages stay behind them. A program calls this once, before it starts
// threads.
void keepLargeBlocksOutOfArenas();

// Returns the free pages of every arena to the system (malloc_trim) on the
// global queue, so the caller is not held by the walk. Requests made while one
// is waiting are folded into it.
void returnFreedMemorySoon();

// The same, at once, on the calling thread (tests and benchmarks).
void returnFreedMemoryNow();

}  // namespace hv
