// Writing a mostly empty raster without writing its zeros.
#pragma once

#include "byte_view.h"
#include "platform/platform.h"

#include <cstdint>

// The granularity of holes: the block size of common Linux file systems. A skipped run
// that does not cover whole blocks of the file system is simply filled with zeros by it.
constexpr uint64_t HOLE_BLOCK = 4096;

// Writes all `size` bytes like platformWriteAll, from the output's current position, but
// where the output can skip (a regular file on POSIX), blocks of zero bytes are skipped
// and left as holes, which read back as zeros: a large, mostly empty bitmap then costs
// neither the time to write its zeros nor the disk to hold them. A pipe or a device gets
// every byte, and so does a Windows file (holes there need the file marked sparse; never
// a difference a reader can see). The last block is always written, so the file's final
// length comes from a write and a size limit fails it as it would fail a plain write.
// False on any failure.
bool writeSparse(OutputFile& out, const uint8_t* data, uint64_t size);
