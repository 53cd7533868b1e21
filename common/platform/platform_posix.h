// Inside the POSIX side of the platform layer: what its two files share.
#pragma once

#include <cstdint>

// Writes all `size` bytes at the file's position, looping over partial writes; the errno
// of a failure stays.
bool writeFully(int fd, const uint8_t* data, uint64_t size);
