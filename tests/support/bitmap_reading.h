// The import's bitmap reader run the way the tool runs it, on bytes in memory or on a
// file, keeping everything it hands on: for the reader's tests, whatever the format.
#pragma once

#include "bitmap.h"
#include "bitmap_input.h"

#include <cstdint>
#include <string>
#include <vector>

struct Read {
    BitmapStatus status = BitmapStatus::Ok;
    std::string printed; // everything the reader printed
    Bitmap bitmap;       // the rows handed on, each in its place; the rest white
    uint32_t rows = 0;   // rows handed on
};

// Opens `bytes` through a stream in memory and reads every row, checking that each row
// comes once; releases what the reader took.
Read readBitmapBytes(std::vector<uint8_t> bytes, const MapGeometry& geometry);

// The same for the file at `path`, opened as the tool opens it.
Read readBitmapFile(const std::string& path, const MapGeometry& geometry);
