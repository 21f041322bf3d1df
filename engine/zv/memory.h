// The allocation entry points of the program, on the C runtime heap. Blocks
// carry no header of the engine's own and go back to the partner of the entry
// point that made them: allocAligned/freeAligned, alloc/free/realloc,
// virtualAlloc/virtualFree. Exhaustion is reported to the application
// (onAllocFailed: one Fatal record) and answered with null; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Prepares the manager; always succeeds. The entry point calls it first.
bool initMemoryManager();
// Releases nothing of the callers' blocks.
void shutdownMemoryManager();

// `alignment` must be a power of two; otherwise the request fails as an
// exhaustion would.
// The per-pass counter: the number of blocks allocated (alloc, allocAligned)
// since the message loop last reset it; resetFrameCounter sets it to 0.
std::uint64_t allocationsThisPass();
void resetFrameCounter();

void* allocAligned(std::size_t alignment, std::size_t size);
void* alloc(std::size_t size);
void free(void* block);
void freeAligned(void* block);
// C runtime semantics: null allocates, size 0 frees and answers null, a
// failure answers null and keeps the old block. No report.
void* realloc(void* block, std::size_t size);
// Committed read-write pages, at least one byte, reading as zero; released
// whole. Released regions of up to about 1 MiB are reused by later requests.
void* virtualAlloc(std::size_t size);
// The same for a caller that overwrites the first `filled` bytes at once (a
// file load): only the rest is cleared.
void* virtualAllocFilled(std::size_t size, std::size_t filled);
void virtualFree(void* block);

// The program-wide allocation operator: allocAligned(16, size), null instead
// of an exception; released with global_operator_delete. Classes that follow
// the engine's allocation rule route their operator new here. (The C++
// global operator new is left alone: the standard library relies on it
// throwing.)
void* global_operator_new(std::size_t size);
void global_operator_delete(void* block);

}  // namespace zv
