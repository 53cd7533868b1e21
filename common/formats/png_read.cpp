// Reading a PNG through libpng, a row at a time, into rows of stars.
//
// libpng reports an error by a longjmp to the setjmp of the function that called it.
// Every call into libpng is therefore made from one of the small functions marked
// "libpng's setjmp" below, whose locals are plain values set before the setjmp; the
// reader's state is one plain struct. Our handlers put what went wrong into that struct
// and print one message; libpng prints nothing.
#include "formats/colour.h"
#include "formats/png_format.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <zlib.h>

namespace
{

constexpr uint32_t CHUNK_FRAME = 12; // length, type and CRC around a chunk's data
constexpr uint32_t HEADER_DATA = 13; // the data of IHDR
constexpr uint32_t HEAD_SIZE = PNG_SIGNATURE_SIZE + CHUNK_FRAME + HEADER_DATA;
constexpr size_t CHUNK_MEMORY_LIMIT = 65536; // the most libpng may take for one chunk
constexpr size_t DETAIL_LIMIT = 120;         // characters of libpng's text shown
constexpr uint32_t ADAM7_PASSES = 7;
constexpr uint32_t LONGEST_CHUNK = 0x7FFFFFFF; // a chunk's length is a 31-bit number
// The image data a well-formed stream may still hold once the last row is decoded: the
// last block's end code, perhaps an empty block after a flush, and the Adler-32.
constexpr uint64_t STREAM_END_SLACK = 16;

// A chunk's type as the big-endian number of its four letters.
constexpr uint32_t chunkType(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t IHDR = chunkType("IHDR");
constexpr uint32_t PLTE = chunkType("PLTE");
constexpr uint32_t TRNS = chunkType("tRNS");
constexpr uint32_t IDAT = chunkType("IDAT");
constexpr uint32_t IEND = chunkType("IEND");

// What ended the reading, set by the handlers before libpng's longjmp.
enum class Failure {
    None,
    CutShort, // the file ended before IEND
    NoMemory, // an allocation of libpng's failed
    Crc,      // a chunk's CRC does not match its content
    Damaged,  // anything else libpng refused, in its own words
    // Not a failure: the last row is decoded, and libpng asked for more of the file to
    // look for the end of the image data. The rest is read here, without inflating it.
    RowsComplete,
};

// How a row of the file becomes a row of stars.
enum class RowForm {
    AsTheyAre, // 1 bit, 0 white and 1 black: the rows are rows of stars
    OneBit,    // 1 bit, each of the two values a star or not as a whole
    Table,     // up to 8 bits of grey or palette: each sample value's class looked up
    Bytes,     // 8 bits of grey and alpha, RGB or RGBA: each pixel's colour classified,
               // eight pixels of white at a time passed over
    Direct,    // anything else (16 bits): each pixel's colour classified
};

} // namespace

struct PngReader {
    std::FILE* stream;
    uint8_t head[HEAD_SIZE]; // the signature and IHDR, read before libpng runs
    uint32_t headGiven;      // bytes of `head` given to libpng
    uint64_t offset;         // bytes given to libpng in all

    // The chunk being given to libpng, followed byte by byte: when libpng refuses a
    // chunk's content before reaching its CRC, the CRC still tells damaged bytes from a
    // file written wrong.
    uint8_t frame[8];     // the chunk's length and type
    uint32_t framed;      // bytes of `frame` seen; 8 inside the chunk's data or CRC
    uint64_t dataLeft;    // bytes of its data still to come
    uint32_t crcLeft;     // bytes of its CRC still to come
    uint32_t crc;         // the CRC of its type and data so far
    uint8_t storedCrc[4]; // the CRC it holds

    png_structp png;
    png_infop info;
    Failure failure;
    uint64_t wanted;               // the allocation that failed
    uint32_t failedChunk;          // the chunk being read when it failed
    char detail[DETAIL_LIMIT + 1]; // libpng's own text

    MapGeometry geometry;
    uint32_t colourType;
    uint32_t bitDepth;
    bool interlaced;
    uint64_t rowBytes;
    uint8_t* row;   // one row as libpng gives it: rowBytes
    uint8_t* stars; // one row of stars: geometry.stride bytes
    uint8_t* map;   // an interlaced image, gathered: geometry.rasterSize bytes
    uint32_t rowsGiven;
    uint64_t rowsInFile;  // the rows libpng decodes: every pass's, interlaced
    uint64_t rowsDecoded; // counted as libpng hands each over, before it reads on

    RowForm form;
    uint8_t classOf[256]; // the class of each sample value (Table, OneBit), or of each index
    uint32_t paletteSize; // colour type 3
    bool hasTransparent;  // tRNS gives a colour of grey or RGB that is transparent
    uint16_t transparent[3];
};

namespace
{

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A chunk type as text, each byte that is not a letter shown as '?'.
void chunkName(uint32_t type, char name[5])
{
    for (int i = 0; i < 4; ++i) {
        char c = char(type >> (24 - 8 * i));
        name[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
    }
    name[4] = '\0';
}

BitmapStatus reportNoMemory(uint64_t bytes)
{
    std::printf("Error: not enough memory to read the bitmap (%llu bytes).\n",
                static_cast<unsigned long long>(bytes));
    return BitmapStatus::NoMemory;
}

BitmapStatus reportCutShort(uint64_t bytes)
{
    std::printf("Error: png file is cut short (it ends after %llu bytes, before its IEND "
                "chunk)\n",
                static_cast<unsigned long long>(bytes));
    return BitmapStatus::PngCutShort;
}

BitmapStatus reportCrc(uint32_t type)
{
    char name[5];
    chunkName(type, name);
    std::printf("Error: png %s chunk is damaged: its CRC does not match its content\n", name);
    return BitmapStatus::PngCrc;
}

// Follows the chunks through `size` bytes given to libpng (after the signature).
void followChunks(PngReader& r, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        size_t take = 0;
        if (r.framed < sizeof r.frame) {
            take = std::min<size_t>(sizeof r.frame - r.framed, size);
            std::memcpy(r.frame + r.framed, bytes, take);
            r.framed += uint32_t(take);
            if (r.framed == sizeof r.frame) {
                r.dataLeft = be32(r.frame);
                r.crcLeft = sizeof r.storedCrc;
                r.crc = uint32_t(crc32(0, r.frame + 4, 4));
            }
        } else if (r.dataLeft > 0) {
            take = size_t(std::min<uint64_t>(r.dataLeft, size));
            r.crc = uint32_t(crc32_z(r.crc, bytes, take));
            r.dataLeft -= take;
        } else {
            take = std::min<size_t>(r.crcLeft, size);
            std::memcpy(r.storedCrc + (sizeof r.storedCrc - r.crcLeft), bytes, take);
            r.crcLeft -= uint32_t(take);
            if (r.crcLeft == 0)
                r.framed = 0; // the next chunk begins
        }
        bytes += take;
        size -= take;
    }
}

// A chunk libpng refused before its end: the rest of it is read, and a CRC that does not
// match makes the fault the CRC's. A file that ends first leaves libpng's word.
void settleDamage(PngReader& r)
{
    if (r.failure != Failure::Damaged || r.framed < sizeof r.frame)
        return;
    uint32_t type = be32(r.frame + 4);
    uint8_t piece[4096];
    while (r.framed == sizeof r.frame) {
        uint64_t left = r.dataLeft + r.crcLeft;
        size_t got = std::fread(piece, 1, size_t(std::min<uint64_t>(left, sizeof piece)), r.stream);
        if (got == 0)
            return;
        followChunks(r, piece, got);
    }
    if (r.crc != be32(r.storedCrc)) {
        r.failure = Failure::Crc;
        r.failedChunk = type;
    }
}

// The message of what libpng's handlers recorded.
BitmapStatus reportFailure(PngReader& r)
{
    settleDamage(r);
    switch (r.failure) {
    case Failure::CutShort:
        return reportCutShort(r.offset);
    case Failure::NoMemory:
        return reportNoMemory(r.wanted);
    case Failure::Crc:
        return reportCrc(r.failedChunk);
    case Failure::None:
    case Failure::Damaged:
    case Failure::RowsComplete:
        break;
    }
    std::printf("Error: png file is damaged: %s\n", r.detail);
    return BitmapStatus::PngDamaged;
}

// libpng's handlers. An error ends in a longjmp back into the function that called
// libpng; a warning is dropped, unless it is about a CRC (every CRC is checked) or about
// the chunks that say which pixels are transparent, where a chunk libpng ignored would
// turn transparent pixels into stars: those end the reading.

[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    if (r->failure == Failure::None) {
        size_t length = std::strlen(message);
        const char* const CRC_TEXT = "CRC error";
        if (r->wanted != 0)
            r->failure = Failure::NoMemory;
        else if (length >= std::strlen(CRC_TEXT) &&
                 std::strcmp(message + length - std::strlen(CRC_TEXT), CRC_TEXT) == 0)
            r->failure = Failure::Crc;
        else
            r->failure = Failure::Damaged;
        r->failedChunk = png_get_io_chunk_type(png);
        size_t i = 0;
        for (; i < DETAIL_LIMIT && message[i] != '\0'; ++i)
            r->detail[i] = message[i] >= ' ' && message[i] <= '~' ? message[i] : '?';
        r->detail[i] = '\0';
    }
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message)
{
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    uint32_t chunk = png_get_io_chunk_type(png);
    bool aboutCrc = std::strstr(message, "CRC") != nullptr;
    bool aboutTransparency = (chunk == TRNS && r->colourType != PNG_COLOR_TYPE_GRAY_ALPHA &&
                              r->colourType != PNG_COLOR_TYPE_RGB_ALPHA) ||
                             (chunk == PLTE && r->colourType == PNG_COLOR_TYPE_PALETTE);
    if (aboutCrc || aboutTransparency)
        png_error(png, message);
}

png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    void* memory = std::malloc(size);
    if (memory == nullptr)
        static_cast<PngReader*>(png_get_mem_ptr(png))->wanted = size;
    return memory;
}

void release(png_structp, png_voidp memory)
{
    std::free(memory);
}

// libpng's input: the head read already, then the stream. A file that ends first ends
// the reading.
void readBytes(png_structp png, png_bytep data, size_t size)
{
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // Past the last row libpng would inflate the rest of the image data only to find its
    // end, however much there is: it gets no more, and the rest is read without it.
    if (r->rowsDecoded == r->rowsInFile && r->rowsInFile != 0) {
        r->failure = Failure::RowsComplete;
        png_error(png, "rows complete");
    }
    size_t fromHead = 0;
    if (r->headGiven < HEAD_SIZE) {
        fromHead = size < HEAD_SIZE - r->headGiven ? size : HEAD_SIZE - r->headGiven;
        std::memcpy(data, r->head + r->headGiven, fromHead);
        r->headGiven += uint32_t(fromHead);
    }
    size_t got = fromHead + std::fread(data + fromHead, 1, size - fromHead, r->stream);
    // The signature is no chunk.
    size_t signature = r->offset < PNG_SIGNATURE_SIZE
                           ? std::min<size_t>(size_t(PNG_SIGNATURE_SIZE - r->offset), got)
                           : 0;
    followChunks(*r, data + signature, got - signature);
    r->offset += got;
    if (got < size) {
        r->failure = Failure::CutShort;
        png_error(png, "cut short");
    }
}

// libpng's "user transform", which changes nothing: it counts the rows decoded.
void countRow(png_structp png, png_row_infop, png_bytep)
{
    ++static_cast<PngReader*>(png_get_io_ptr(png))->rowsDecoded;
}

// libpng's setjmp: the structures, the limits, and the chunks up to the image data.
bool startLibpng(PngReader& r)
{
    r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r, onError, onWarning, &r, allocate,
                                     release);
    if (r.png == nullptr)
        return false;
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr)
        png_error(r.png, "no memory for the image's information");
    png_set_read_fn(r.png, &r, readBytes);
    // The size has been checked; libpng's own default limits are below our largest map.
    png_set_user_limits(r.png, r.geometry.width, r.geometry.height);
    png_set_chunk_malloc_max(r.png, CHUNK_MEMORY_LIMIT);
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Every ancillary chunk but tRNS (and PLTE) skipped unread: gamma, colour profiles,
    // text and the rest cost no memory and cannot fail the reading but by their CRC.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // A palette index past the palette's end is found here, with the pixel named.
    png_set_check_for_invalid_index(r.png, 0);
    // Called for each row libpng decodes, after its image data is inflated and before
    // libpng reads on: the count tells readBytes when the last row is complete.
    png_set_read_user_transform_fn(r.png, countRow);
    png_read_info(r.png, r.info);
    return true;
}

// libpng's setjmp: one row, into r.row. The last row is complete when libpng, done with
// it, asks for more of the file (Failure::RowsComplete); libpng is not called again then.
bool readLibpngRow(PngReader& r)
{
    if (setjmp(png_jmpbuf(r.png)))
        return r.failure == Failure::RowsComplete;
    png_read_row(r.png, r.row, nullptr);
    return true;
}

// After the last row: the rest of the file to IEND, read here rather than by libpng.
// Each chunk's CRC is checked as libpng checks it, and the chunks it refuses after the
// image data are refused in its words; the image data left is skipped, not inflated,
// and counted.

// Reads on until the chunk being read ends, its CRC compared. A chunk that libpng would
// have refused (`detail` set) is refused once its CRC is known to be right.
BitmapStatus finishChunk(PngReader& r, const char* detail)
{
    uint8_t piece[16384];
    // From wherever libpng stopped in it: its header too, should that be part read.
    while (r.framed != 0) {
        uint64_t left =
            r.framed < sizeof r.frame ? sizeof r.frame - r.framed : r.dataLeft + r.crcLeft;
        size_t got = std::fread(piece, 1, size_t(std::min<uint64_t>(left, sizeof piece)), r.stream);
        followChunks(r, piece, got);
        r.offset += got;
        if (got == 0)
            return reportCutShort(r.offset);
    }
    uint32_t type = be32(r.frame + 4);
    if (r.crc != be32(r.storedCrc))
        return reportCrc(type);
    if (detail == nullptr)
        return BitmapStatus::Ok;
    std::printf("Error: png file is damaged: %s\n", detail);
    return BitmapStatus::PngDamaged;
}

// What libpng says of a chunk it refuses: its type, each byte that is not a letter as
// [XX], then the reason.
void chunkDetail(PngReader& r, uint32_t type, const char* reason)
{
    int at = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t c = (type >> (24 - 8 * i)) & 0xFF;
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        at +=
            std::snprintf(r.detail + at, sizeof r.detail - size_t(at), letter ? "%c" : "[%02X]", c);
    }
    std::snprintf(r.detail + at, sizeof r.detail - size_t(at), ": %s", reason);
}

// Why libpng would refuse a chunk of `type` after the image data, or nullptr: only a
// second header. The rest it skips there, a palette, a transparency chunk or a critical
// chunk of no one's among them, its CRC checked.
const char* refusalAfterImage(uint32_t type)
{
    return type == IHDR ? "out of place" : nullptr;
}

BitmapStatus readAfterImage(PngReader& r)
{
    r.failure = Failure::None;
    // The rest of the chunk libpng was reading, image data most likely.
    uint64_t skipped = r.framed == sizeof r.frame && be32(r.frame + 4) == IDAT ? r.dataLeft : 0;
    BitmapStatus status = finishChunk(r, nullptr);
    while (status == BitmapStatus::Ok) {
        uint8_t header[8];
        size_t got = std::fread(header, 1, sizeof header, r.stream);
        followChunks(r, header, got);
        r.offset += got;
        if (got < sizeof header)
            return reportCutShort(r.offset);
        uint32_t length = be32(header);
        uint32_t type = be32(header + 4);
        if (length > LONGEST_CHUNK) {
            // libpng's words for a length past 31 bits, as before the image data.
            std::snprintf(r.detail, sizeof r.detail, "PNG unsigned integer out of range");
            std::printf("Error: png file is damaged: %s\n", r.detail);
            return BitmapStatus::PngDamaged;
        }
        bool named = true;
        for (int i = 0; i < 4; ++i) {
            uint8_t c = header[4 + i];
            named = named && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        }
        const char* reason = named ? refusalAfterImage(type) : "invalid chunk type";
        if (reason != nullptr)
            chunkDetail(r, type, reason);
        skipped += type == IDAT ? length : 0;
        status = finishChunk(r, reason != nullptr ? r.detail : nullptr);
        if (status == BitmapStatus::Ok && type == IEND)
            break;
    }
    if (status == BitmapStatus::Ok && skipped > STREAM_END_SLACK)
        std::printf("Warning: png image data goes on after the last row; the rest of it was "
                    "ignored\n");
    return status;
}

// The signature and IHDR, read and checked here: libpng is given nothing before the size
// is known to be the map's.

BitmapStatus readHead(PngReader& r)
{
    r.head[0] = PNG_SIGNATURE[0];
    uint32_t got = 1 + uint32_t(std::fread(r.head + 1, 1, HEAD_SIZE - 1, r.stream));
    uint32_t signature = got < PNG_SIGNATURE_SIZE ? got : PNG_SIGNATURE_SIZE;
    if (std::memcmp(r.head, PNG_SIGNATURE, signature) != 0) {
        // A file copied as text has its line ends changed, which the signature shows.
        char seen[3 * PNG_SIGNATURE_SIZE + 1] = {};
        for (uint32_t i = 0; i < signature; ++i)
            std::snprintf(seen + 3 * i, 4, "%02X ", r.head[i]);
        seen[3 * signature - 1] = '\0';
        std::printf("Error: png signature is %s (expected 89 50 4E 47 0D 0A 1A 0A)\n", seen);
        return BitmapStatus::PngSignature;
    }
    const uint8_t* chunk = r.head + PNG_SIGNATURE_SIZE;
    if (got >= PNG_SIGNATURE_SIZE + 8 && (be32(chunk) != HEADER_DATA || be32(chunk + 4) != IHDR)) {
        char name[5];
        chunkName(be32(chunk + 4), name);
        std::printf("Error: png file does not begin with its header chunk (expected IHDR of "
                    "13 bytes, got %s of %u bytes)\n",
                    name, be32(chunk));
        return BitmapStatus::PngNoHeader;
    }
    if (got < HEAD_SIZE)
        return reportCutShort(got);
    uLong crc = crc32(0, chunk + 4, 4 + HEADER_DATA);
    if (uint32_t(crc) != be32(chunk + 8 + HEADER_DATA))
        return reportCrc(IHDR);
    return BitmapStatus::Ok;
}

// The bit depths each colour type may have.
bool isPngForm(uint32_t colourType, uint32_t bitDepth)
{
    bool byteDepth = bitDepth == 8 || bitDepth == 16;
    bool smallDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return byteDepth || smallDepth;
    case PNG_COLOR_TYPE_PALETTE:
        return bitDepth == 8 || smallDepth;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return byteDepth;
    default:
        return false;
    }
}

BitmapStatus checkHeaderFields(PngReader& r)
{
    const uint8_t* data = r.head + PNG_SIGNATURE_SIZE + 8;
    uint32_t width = be32(data);
    uint32_t height = be32(data + 4);
    r.bitDepth = data[8];
    r.colourType = data[9];
    uint32_t compression = data[10];
    uint32_t filter = data[11];
    uint32_t interlace = data[12];
    if (!isPngForm(r.colourType, r.bitDepth)) {
        std::printf("Error: png colour type %u at bit depth %u is not a PNG form (expected "
                    "colour type 0 at 1, 2, 4, 8 or 16 bits; 3 at 1, 2, 4 or 8; 2, 4 or 6 at 8 "
                    "or 16)\n",
                    r.colourType, r.bitDepth);
        return BitmapStatus::PngForm;
    }
    if (compression != 0 || filter != 0 || interlace > 1) {
        std::printf("Error: png compression method %u, filter method %u and interlace method "
                    "%u (expected 0, 0, and 0 or 1)\n",
                    compression, filter, interlace);
        return BitmapStatus::PngMethods;
    }
    r.interlaced = interlace == 1;
    return checkBitmapSize(r.geometry, "png", width, height);
}

uint32_t largestSample(uint32_t bitDepth)
{
    return (uint32_t(1) << bitDepth) - 1;
}

// The class of each value a sample of up to 8 bits can have, and the way the rows are
// turned into stars.
void prepareClasses(PngReader& r)
{
    std::memset(r.classOf, COLOUR_MISSING, sizeof r.classOf);
    r.paletteSize = 0;
    r.hasTransparent = false;
    png_color_16p colour = nullptr;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_tRNS(r.png, r.info, &alpha, &alphas, &colour) != 0 && colour != nullptr &&
        r.colourType != PNG_COLOR_TYPE_PALETTE) {
        r.hasTransparent = true;
        r.transparent[0] = r.colourType == PNG_COLOR_TYPE_GRAY ? colour->gray : colour->red;
        r.transparent[1] = colour->green;
        r.transparent[2] = colour->blue;
    }
    if (r.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(r.png, r.info, &palette, &entries);
        r.paletteSize = uint32_t(entries);
        for (uint32_t i = 0; i < r.paletteSize; ++i) {
            uint32_t opacity = alpha != nullptr && int(i) < alphas ? alpha[i] : 255;
            r.classOf[i] =
                classifyColour(palette[i].red, palette[i].green, palette[i].blue, opacity, 255);
        }
    } else if (r.colourType == PNG_COLOR_TYPE_GRAY && r.bitDepth <= 8) {
        uint32_t largest = largestSample(r.bitDepth);
        for (uint32_t grey = 0; grey <= largest; ++grey) {
            bool clear = r.hasTransparent && r.transparent[0] == grey;
            r.classOf[grey] = classifyColour(grey, grey, grey, clear ? 0 : largest, largest);
        }
    }
    bool tabled = r.colourType == PNG_COLOR_TYPE_PALETTE ||
                  (r.colourType == PNG_COLOR_TYPE_GRAY && r.bitDepth <= 8);
    if (!tabled)
        r.form = r.bitDepth == 8 ? RowForm::Bytes : RowForm::Direct;
    else if (r.bitDepth != 1)
        r.form = RowForm::Table;
    else if (r.classOf[0] == 0 && r.classOf[1] == COLOUR_STAR)
        r.form = RowForm::AsTheyAre;
    else
        r.form = RowForm::OneBit;
}

BitmapStatus takeMemory(uint8_t*& memory, uint64_t size, bool zeroed)
{
    memory = size <= SIZE_MAX ? static_cast<uint8_t*>(zeroed ? std::calloc(size_t(size), 1)
                                                             : std::malloc(size_t(size)))
                              : nullptr;
    return memory != nullptr ? BitmapStatus::Ok : reportNoMemory(size);
}

BitmapStatus startImage(PngReader& r)
{
    if (!startLibpng(r))
        return r.png == nullptr ? reportNoMemory(r.wanted != 0 ? r.wanted : sizeof(PngReader))
                                : reportFailure(r);
    prepareClasses(r);
    r.rowsInFile = r.geometry.height;
    if (r.interlaced) {
        // libpng gives no row of a pass that is empty.
        r.rowsInFile = 0;
        for (uint32_t pass = 0; pass < ADAM7_PASSES; ++pass)
            if (PNG_PASS_COLS(r.geometry.width, pass) != 0)
                r.rowsInFile += PNG_PASS_ROWS(r.geometry.height, pass);
    }
    r.rowBytes = png_get_rowbytes(r.png, r.info);
    BitmapStatus status = takeMemory(r.row, r.rowBytes, false);
    if (status == BitmapStatus::Ok)
        status = takeMemory(r.stars, r.geometry.stride, false);
    if (status == BitmapStatus::Ok && r.interlaced)
        status = takeMemory(r.map, r.geometry.rasterSize, true);
    return status;
}

// The pixels.

// Sample `index` of a row of samples of `bitDepth` bits.
uint32_t sampleAt(const uint8_t* row, uint64_t index, uint32_t bitDepth)
{
    if (bitDepth == 16)
        return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
    if (bitDepth == 8)
        return row[index];
    uint64_t bit = index * bitDepth;
    return (uint32_t(row[bit / 8]) >> (8 - bitDepth - bit % 8)) & largestSample(bitDepth);
}

// The class of pixel `column` of a row of the file.
uint8_t pixelClass(const PngReader& r, const uint8_t* row, uint32_t column)
{
    uint32_t depth = r.bitDepth;
    uint32_t largest = largestSample(depth);
    uint64_t at = column;
    switch (r.colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        return r.classOf[sampleAt(row, at, depth)];
    case PNG_COLOR_TYPE_GRAY: {
        uint32_t grey = sampleAt(row, at, depth);
        if (depth <= 8)
            return r.classOf[grey];
        bool clear = r.hasTransparent && r.transparent[0] == grey;
        return classifyColour(grey, grey, grey, clear ? 0 : largest, largest);
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        uint32_t grey = sampleAt(row, 2 * at, depth);
        return classifyColour(grey, grey, grey, sampleAt(row, 2 * at + 1, depth), largest);
    }
    case PNG_COLOR_TYPE_RGB: {
        uint32_t red = sampleAt(row, 3 * at, depth);
        uint32_t green = sampleAt(row, 3 * at + 1, depth);
        uint32_t blue = sampleAt(row, 3 * at + 2, depth);
        bool clear = r.hasTransparent && r.transparent[0] == red && r.transparent[1] == green &&
                     r.transparent[2] == blue;
        return classifyColour(red, green, blue, clear ? 0 : largest, largest);
    }
    default: // PNG_COLOR_TYPE_RGB_ALPHA
        return classifyColour(sampleAt(row, 4 * at, depth), sampleAt(row, 4 * at + 1, depth),
                              sampleAt(row, 4 * at + 2, depth), sampleAt(row, 4 * at + 3, depth),
                              largest);
    }
}

BitmapStatus reportMissingColour(const PngReader& r, const uint8_t* row, uint32_t column,
                                 uint32_t passColumn, uint32_t rowFromTop)
{
    std::printf("Error: png palette has %u colours, but the pixel at column %u, row %u from the "
                "top has colour %u\n",
                r.paletteSize, column, rowFromTop, sampleAt(row, passColumn, r.bitDepth));
    return BitmapStatus::PngColourOutsidePalette;
}

// 1 bit per pixel, a byte at a time: each of the two values is a star or not, a midtone
// or not, or missing from the palette, as a whole.
BitmapStatus convertOneBitRow(const PngReader& r, uint32_t rowFromTop, uint64_t& midtones)
{
    const uint8_t zero = r.classOf[0];
    const uint8_t one = r.classOf[1];
    for (uint32_t i = 0; i < r.geometry.stride; ++i) {
        uint8_t ones = r.row[i];
        uint8_t zeros = uint8_t(~ones);
        uint8_t missing = uint8_t(((one & COLOUR_MISSING) != 0 ? ones : 0) |
                                  ((zero & COLOUR_MISSING) != 0 ? zeros : 0));
        if (missing != 0) {
            uint32_t column = i * 8 + uint32_t(std::countl_zero(missing));
            return reportMissingColour(r, r.row, column, column, rowFromTop);
        }
        r.stars[i] = uint8_t(((one & COLOUR_STAR) != 0 ? ones : 0) |
                             ((zero & COLOUR_STAR) != 0 ? zeros : 0));
        midtones += uint64_t((one & COLOUR_MIDTONE) != 0 ? std::popcount(ones) : 0) +
                    uint64_t((zero & COLOUR_MIDTONE) != 0 ? std::popcount(zeros) : 0);
    }
    return BitmapStatus::Ok;
}

// 8 bits a sample, CHANNELS samples a pixel (grey and alpha, RGB, RGBA), eight pixels
// (one byte of stars) at a time. Most of a map is white, and eight pixels whose every
// sample is 255 are opaque white (or, in RGB, maybe the tRNS colour: white all the
// same), neither star nor midtone: those are passed over without a look at each.
template <uint32_t CHANNELS> void convertByteRow(const PngReader& r, uint64_t& midtones)
{
    const uint32_t GROUP = 8 * CHANNELS;
    const uint8_t* pixel = r.row;
    for (uint32_t i = 0; i < r.geometry.stride; ++i, pixel += GROUP) {
        uint64_t all = ~uint64_t(0);
        for (uint32_t at = 0; at < GROUP; at += 8) {
            uint64_t word;
            std::memcpy(&word, pixel + at, 8);
            all &= word;
        }
        if (all == ~uint64_t(0)) {
            r.stars[i] = 0;
            continue;
        }
        uint8_t stars = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            const uint8_t* p = pixel + b * CHANNELS;
            uint8_t colourClass = 0;
            if (CHANNELS == 2) {
                colourClass = classifyColour(p[0], p[0], p[0], p[1], 255);
            } else if (CHANNELS == 4) {
                colourClass = classifyColour(p[0], p[1], p[2], p[3], 255);
            } else {
                bool clear = r.hasTransparent && r.transparent[0] == p[0] &&
                             r.transparent[1] == p[1] && r.transparent[2] == p[2];
                colourClass = classifyColour(p[0], p[1], p[2], clear ? 0 : 255, 255);
            }
            midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
            stars = uint8_t(stars | (colourClass & COLOUR_STAR) << (7 - b));
        }
        r.stars[i] = stars;
    }
}

// 8 bits of grey or palette, eight pixels (one byte of stars) at a time, each sample's
// class looked up; where 255 is white (or of no class at all), eight of it at once.
BitmapStatus convertTableRow(const PngReader& r, uint32_t rowFromTop, uint64_t& midtones)
{
    const bool skipWhite = r.classOf[255] == 0;
    for (uint32_t i = 0; i < r.geometry.stride; ++i) {
        const uint8_t* samples = r.row + 8 * uint64_t(i);
        uint64_t word;
        std::memcpy(&word, samples, 8);
        if (skipWhite && word == ~uint64_t(0)) {
            r.stars[i] = 0;
            continue;
        }
        uint8_t stars = 0;
        uint8_t classes = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            uint8_t colourClass = r.classOf[samples[b]];
            classes |= colourClass;
            midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
            stars = uint8_t(stars | (colourClass & COLOUR_STAR) << (7 - b));
        }
        if ((classes & COLOUR_MISSING) != 0)
            for (uint32_t b = 0; b < 8; ++b)
                if ((r.classOf[samples[b]] & COLOUR_MISSING) != 0)
                    return reportMissingColour(r, r.row, 8 * i + b, 8 * i + b, rowFromTop);
        r.stars[i] = stars;
    }
    return BitmapStatus::Ok;
}

// Any other form, a pixel at a time.
BitmapStatus convertRow(const PngReader& r, uint32_t rowFromTop, uint64_t& midtones)
{
    std::memset(r.stars, 0, r.geometry.stride);
    for (uint32_t column = 0; column < r.geometry.width; ++column) {
        uint8_t colourClass = r.form == RowForm::Table
                                  ? r.classOf[sampleAt(r.row, column, r.bitDepth)]
                                  : pixelClass(r, r.row, column);
        if ((colourClass & COLOUR_MISSING) != 0)
            return reportMissingColour(r, r.row, column, column, rowFromTop);
        midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
        if ((colourClass & COLOUR_STAR) != 0)
            r.stars[column / 8] |= pixelMask(column);
    }
    return BitmapStatus::Ok;
}

// The row libpng gave, a row of the file, into r.stars.
BitmapStatus convertFileRow(const PngReader& r, uint32_t rowFromTop, uint64_t& midtones)
{
    if (r.form == RowForm::OneBit)
        return convertOneBitRow(r, rowFromTop, midtones);
    if (r.form == RowForm::Table && r.bitDepth == 8)
        return convertTableRow(r, rowFromTop, midtones);
    if (r.form != RowForm::Bytes)
        return convertRow(r, rowFromTop, midtones);
    switch (r.colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        convertByteRow<2>(r, midtones);
        break;
    case PNG_COLOR_TYPE_RGB:
        convertByteRow<3>(r, midtones);
        break;
    default:
        convertByteRow<4>(r, midtones);
        break;
    }
    return BitmapStatus::Ok;
}

// An interlaced image: the seven passes' rows, each pixel's star set in its place in the
// map, which then gives the rows.
// For samples of fewer than 8 bits (grey or palette indices), a byte of pixels that are
// all empty space and no midtone, or -1 when no sample value is: most of a map is that
// byte, which the gathering of an interlaced map passes over a word at a time.
int emptyByteOf(const PngReader& r)
{
    bool packed = r.colourType == PNG_COLOR_TYPE_PALETTE || r.colourType == PNG_COLOR_TYPE_GRAY;
    if (!packed || r.bitDepth >= 8)
        return -1;
    for (uint32_t value = 0; value <= largestSample(r.bitDepth); ++value) {
        if (r.classOf[value] != 0)
            continue;
        uint32_t byte = 0;
        for (uint32_t bit = 0; bit < 8; bit += r.bitDepth)
            byte = byte << r.bitDepth | value;
        return int(byte);
    }
    return -1;
}

BitmapStatus gatherPasses(PngReader& r, uint64_t& midtones)
{
    int emptyByte = emptyByteOf(r);
    uint32_t perByte = 8 / r.bitDepth; // pixels in a byte, where emptyByte is one
    for (uint32_t pass = 0; pass < ADAM7_PASSES; ++pass) {
        uint32_t columns = PNG_PASS_COLS(r.geometry.width, pass);
        uint32_t rows = PNG_PASS_ROWS(r.geometry.height, pass);
        if (columns == 0)
            continue; // libpng gives no row of an empty pass
        for (uint32_t passRow = 0; passRow < rows; ++passRow) {
            if (!readLibpngRow(r))
                return reportFailure(r);
            uint32_t rowFromTop = PNG_ROW_FROM_PASS_ROW(passRow, pass);
            uint8_t* mapRow = r.map + pixelByte(r.geometry, rowFromTop, 0);
            for (uint32_t passColumn = 0; passColumn < columns; ++passColumn) {
                if (emptyByte >= 0 && passColumn % perByte == 0) {
                    uint64_t next = nextOtherThan(r.row, passColumn / perByte, columns / perByte,
                                                  uint8_t(emptyByte));
                    if (next * perByte > passColumn) {
                        passColumn = uint32_t(next * perByte) - 1;
                        continue;
                    }
                }
                uint32_t column = PNG_COL_FROM_PASS_COL(passColumn, pass);
                uint8_t colourClass = pixelClass(r, r.row, passColumn);
                if ((colourClass & COLOUR_MISSING) != 0)
                    return reportMissingColour(r, r.row, column, passColumn, rowFromTop);
                midtones += (colourClass & COLOUR_MIDTONE) != 0 ? 1 : 0;
                if ((colourClass & COLOUR_STAR) != 0)
                    mapRow[column / 8] |= pixelMask(column);
            }
        }
    }
    return BitmapStatus::Ok;
}

} // namespace

BitmapStatus openPngReader(std::FILE* stream, const MapGeometry& geometry, PngReader*& reader)
{
    reader = static_cast<PngReader*>(std::calloc(1, sizeof(PngReader)));
    if (reader == nullptr)
        return reportNoMemory(sizeof(PngReader));
    PngReader& r = *reader;
    r.stream = stream;
    r.geometry = geometry;
    BitmapStatus status = readHead(r);
    if (status == BitmapStatus::Ok)
        status = checkHeaderFields(r);
    if (status == BitmapStatus::Ok)
        status = startImage(r);
    return status;
}

BitmapStatus readPngRow(PngReader& r, const uint8_t*& stars, uint64_t& midtones)
{
    uint32_t rowFromTop = r.rowsGiven++;
    BitmapStatus status = BitmapStatus::Ok;
    if (r.interlaced) {
        if (rowFromTop == 0)
            status = gatherPasses(r, midtones);
        stars = r.map + pixelByte(r.geometry, rowFromTop, 0);
    } else if (!readLibpngRow(r)) {
        status = reportFailure(r);
    } else if (r.form == RowForm::AsTheyAre) {
        stars = r.row;
    } else {
        status = convertFileRow(r, rowFromTop, midtones);
        stars = r.stars;
    }
    if (status == BitmapStatus::Ok && r.rowsGiven == r.geometry.height)
        status = readAfterImage(r);
    return status;
}

void closePngReader(PngReader* reader)
{
    if (reader == nullptr)
        return;
    if (reader->png != nullptr)
        png_destroy_read_struct(&reader->png, reader->info != nullptr ? &reader->info : nullptr,
                                nullptr);
    std::free(reader->row);
    std::free(reader->stars);
    std::free(reader->map);
    std::free(reader);
}
