/* inflate_idat FILE.png: the least any PNG reader must do to read FILE.png's pixels.
 *
 * Reads the file, joins the data of its IDAT chunks (the image data, one zlib stream)
 * and inflates it with zlib into a buffer that is overwritten and thrown away: no CRC,
 * no filtering, no pixel is looked at. bench/run times `skyload` reading a PNG against
 * it. Exit status 0 when the stream inflates to its end, 1 otherwise.
 *
 *   cc -O2 bench/inflate_idat.c -o inflate_idat -lz
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static unsigned long be32(const unsigned char* p)
{
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 |
           (unsigned long)p[3];
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: inflate_idat FILE.png\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
        perror(argv[1]);
        return 1;
    }
    long size = ftell(file);
    unsigned char* bytes = malloc(size > 0 ? (size_t)size : 1);
    unsigned char* stream = malloc(size > 0 ? (size_t)size : 1);
    if (bytes == NULL || stream == NULL || fseek(file, 0, SEEK_SET) != 0 ||
        fread(bytes, 1, (size_t)size, file) != (size_t)size) {
        perror(argv[1]);
        return 1;
    }
    fclose(file);
    size_t streamSize = 0;
    for (long at = 8; at + 12 <= size;) {
        unsigned long length = be32(bytes + at);
        if (length > (unsigned long)(size - at - 12))
            break;
        if (memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            memcpy(stream + streamSize, bytes + at + 8, length);
            streamSize += length;
        }
        at += 12 + (long)length;
    }
    z_stream inflater;
    memset(&inflater, 0, sizeof inflater);
    if (inflateInit(&inflater) != Z_OK)
        return 1;
    inflater.next_in = stream;
    inflater.avail_in = (uInt)streamSize;
    static unsigned char out[256 * 1024];
    int result = Z_OK;
    while (result == Z_OK) {
        inflater.next_out = out;
        inflater.avail_out = sizeof out;
        result = inflate(&inflater, Z_NO_FLUSH);
    }
    inflateEnd(&inflater);
    return result == Z_STREAM_END ? 0 : 1;
}
