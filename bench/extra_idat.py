#!/usr/bin/env python3
"""Writes a PNG whose image data goes on far past its rows.

    bench/extra_idat.py IN.png OUT.png GIB

OUT.png holds IN.png's rows (its header and palette too), then GIB GiB of zero bytes more
in the same deflate stream: a literal 0, then copies of 258 zeros at distance 1, each
copy two zero bits (in a block whose length 258 and distance 1 have codes of one bit),
so that 5 GiB take 5.2 MB. The stream's Adler-32 and every CRC are right; the image data
is cut into IDAT chunks of 64 KiB. A reader that inflates all of it to find the end of
the stream pays for the GiB; one that stops at the last row pays for reading the file.
"""

import struct
import sys
import zlib


class Bits:
    """Bits into bytes as deflate packs them, each value from its least significant bit."""

    def __init__(self):
        self.data = bytearray()
        self.at = 0

    def put(self, value, count):
        for i in range(count):
            if self.at // 8 == len(self.data):
                self.data.append(0)
            self.data[self.at // 8] |= ((value >> i) & 1) << (self.at % 8)
            self.at += 1

    def code(self, value, length):
        """A Huffman code, from its most significant bit."""
        for i in range(length - 1, -1, -1):
            self.put(value >> i, 1)

    def skip_zeros(self, count):
        self.at += count
        self.data.extend(bytes((self.at + 7) // 8 - len(self.data)))

    def to_byte(self):
        self.at = (self.at + 7) // 8 * 8


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data)))


def main():
    source, target, gib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    png = open(source, "rb").read()
    at, header, palette, stream = 8, b"", b"", b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        data = png[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = data
        elif kind == b"PLTE":
            palette = data
        elif kind == b"IDAT":
            stream += data
    rows = zlib.decompress(stream)

    bits = Bits()
    bits.put(0x78, 8)
    bits.put(0x01, 8)
    for start in range(0, len(rows), 65535):  # the rows in stored blocks, not the last
        piece = rows[start:start + 65535]
        bits.put(0, 3)
        bits.to_byte()
        bits.put(len(piece), 16)
        bits.put(len(piece) ^ 0xFFFF, 16)
        bits.data += piece
        bits.at += 8 * len(piece)
    # The last block, dynamic: literal 0 is 10, end of block 11, length 258 (symbol 285)
    # 0; one distance, 1, coded 0. The code-length code: 18 (zeros) 0, 1 is 10, 2 is 11.
    bits.put(1, 1)
    bits.put(2, 2)
    bits.put(286 - 257, 5)
    bits.put(0, 5)
    bits.put(18 - 4, 4)
    for symbol in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1):
        bits.put(1 if symbol == 18 else 2 if symbol in (1, 2) else 0, 3)
    for length, zeros_after in ((2, (138, 117)), (2, (28,)), (1, ()), (1, ())):
        bits.code(2 + length - 1, 2)  # the length, as symbol 1 (10) or 2 (11)
        for zeros in zeros_after:
            bits.code(0, 1)
            bits.put(zeros - 11, 7)
    bits.code(2, 2)  # literal 0
    matches = (gib << 30) // 258
    bits.skip_zeros(2 * matches)
    bits.code(3, 2)  # end of block
    bits.to_byte()
    extra = 258 * matches + 1
    # The Adler-32 of n zeros alone is 1 and n, each modulo 65521; combined with the rows'.
    rows_check = zlib.adler32(rows)
    low = (rows_check & 0xFFFF) % 65521
    high = ((rows_check >> 16) + extra * low) % 65521
    data = bytes(bits.data[:bits.at // 8]) + struct.pack(">I", high << 16 | low)

    with open(target, "wb") as out:
        out.write(png[:8] + chunk(b"IHDR", header) + chunk(b"PLTE", palette))
        for start in range(0, len(data), 65536):
            out.write(chunk(b"IDAT", data[start:start + 65536]))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
