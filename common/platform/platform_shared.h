// Inside the platform layer: the part that is the same on every system
// (platform_shared.cpp), and what each system's side gives it.
#pragma once

#include <cstdint>
#include <string>

// Given by each system's side: up to `size` bytes of the open file `handle` (as
// OpenedFile holds it) at `offset`, fewer only at the end of the file; the count read, or
// -1 on a failure.
int64_t readFileAt(intptr_t handle, uint8_t* to, uint64_t size, uint64_t offset);

// True when a test asked this flush to fail (platformFailFlushes), which it counts.
bool failThisFlush();

// Whether the open file `handle` still begins with the `size` bytes at `bytes`.
bool fileBeginsWith(intptr_t handle, const uint8_t* bytes, uint64_t size);

// Six letters or digits that follow from `seed`, for a temporary file's name: seeds that
// differ in any bit give other letters, most likely.
std::string lettersOf(uint64_t seed);
