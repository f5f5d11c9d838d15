#include "host_picture.h"

#include <opencv2/imgcodecs.hpp>

#include "host_file.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, whose settings say which messages there are.
#include <jerror.h>

namespace camera_host {
namespace {

// A 16384-pixel square picture, the largest the library takes, is under
// 1 GiB as an uncompressed 24-bit file; a larger file (or a device that never
// ends) is not read to its end.
constexpr size_t kLargestPictureFile = size_t(1) << 30;

struct JpegFailure {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    jmp_buf stop;
    char firstLoss[JMSG_LENGTH_MAX];
    const unsigned char* fileStart;
};

void keepFirstLoss(j_common_ptr decoder)
{
    auto* failure = reinterpret_cast<JpegFailure*>(decoder->err);
    if (failure->firstLoss[0] == '\0')
        decoder->err->format_message(decoder, failure->firstLoss);
}

void stopDecoding(j_common_ptr decoder)
{
    keepFirstLoss(decoder);
    longjmp(reinterpret_cast<JpegFailure*>(decoder->err)->stop, 1);
}

// Whether the bytes the decoder skipped before a marker held no pixels.
// Before the first scan they lie between header segments. After it they
// follow the coded pixels of a scan or of a restart interval, and are the
// unread rest of those when the decoder lost its place in them (made-up
// pixels); padding there is zero bytes, as cameras write it (0xFF fill bytes
// are legal and never reported). The skipped bytes end where the decoder
// stands, at the marker.
bool skippedOnlyPadding(j_common_ptr common)
{
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
    if (decoder->input_scan_number == 0)
        return true;
    const unsigned char* marker = decoder->src->next_input_byte;
    const unsigned char* fileStart = reinterpret_cast<JpegFailure*>(common->err)->fileStart;
    const size_t skipped = std::min(size_t(common->err->msg_parm.i[0]), size_t(marker - fileStart));
    return std::all_of(marker - skipped, marker, [](unsigned char byte) { return byte == 0; });
}

// The decoder goes on past these warnings with pixels it makes up; the
// others (an unknown JFIF version, padding) lose none.
void noteWarning(j_common_ptr decoder, int level)
{
    if (level != -1)
        return;
    switch (decoder->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        keepFirstLoss(decoder);
        break;
    case JWRN_EXTRANEOUS_DATA:
        if (!skippedOnlyPadding(decoder))
            keepFirstLoss(decoder);
        break;
    default:
        break;
    }
}

// Decodes a JPEG file through to its end; what the decoder said of the first
// pixels it could not read, empty when it read them all. No object with a
// destructor lives here, so the decoder's fatal errors may jump out.
std::string jpegLoss(const std::vector<unsigned char>& bytes)
{
    jpeg_decompress_struct decoder{};
    JpegFailure failure{};
    decoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = stopDecoding;
    failure.manager.emit_message = noteWarning;
    failure.fileStart = bytes.data();
    if (setjmp(failure.stop) == 0) {
        jpeg_create_decompress(&decoder);
        jpeg_mem_src(&decoder, bytes.data(), bytes.size());
        jpeg_read_header(&decoder, TRUE);
        jpeg_start_decompress(&decoder);
        JSAMPARRAY row = (*decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
                                                      decoder.output_width * decoder.output_components, 1);
        while (decoder.output_scanline < decoder.output_height && failure.firstLoss[0] == '\0')
            jpeg_read_scanlines(&decoder, row, 1);
        if (failure.firstLoss[0] == '\0')
            jpeg_finish_decompress(&decoder);
    }
    jpeg_destroy_decompress(&decoder);
    return failure.firstLoss;
}

bool isJpeg(const std::vector<unsigned char>& bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const std::vector<unsigned char>& bytes)
{
    return bytes.size() >= sizeof kPngSignature && memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

uint32_t bigEndianAt(const std::vector<unsigned char>& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           uint32_t(bytes[at + 3]);
}

// The orientation an EXIF block (a TIFF header, then its first list of tags)
// gives: 2 to 8 say how a viewer turns or mirrors the stored pixels; 1 for
// none, or for a value no viewer applies.
int exifOrientation(const unsigned char* block, size_t size)
{
    if (size < 8 || (memcmp(block, "II*\0", 4) != 0 && memcmp(block, "MM\0*", 4) != 0))
        return 1;
    const bool bigEndian = block[0] == 'M';
    auto number = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; i++)
            value |= uint32_t(block[at + i]) << 8 * (bigEndian ? bytes - 1 - i : i);
        return value;
    };
    const size_t list = number(4, 4);
    if (list > size - 2)
        return 1;
    const size_t listEnd = list + 2 + 12 * size_t(number(list, 2));
    for (size_t entry = list + 2; entry < listEnd && entry + 12 <= size; entry += 12) {
        // The orientation tag, a short number held in its entry.
        if (number(entry, 2) == 0x0112 && number(entry + 2, 2) == 3) {
            const uint32_t orientation = number(entry + 8, 2);
            return orientation >= 2 && orientation <= 8 ? int(orientation) : 1;
        }
    }
    return 1;
}

// The EXIF orientation of a JPEG file: that of its first APP1 segment
// holding an EXIF block, among the segments before its first scan. Bytes
// between segments are passed over, as the decoder passes over them.
int jpegOrientation(const std::vector<unsigned char>& bytes)
{
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        const unsigned char marker = bytes[at + 1];
        if (bytes[at] != 0xFF || marker == 0xFF) {
            at++;
            continue;
        }
        // The first scan, or the end.
        if (marker == 0xDA || marker == 0xD9)
            break;
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size())
            break;
        if (marker == 0xE1 && length >= 8 && memcmp(&bytes[at + 4], "Exif\0\0", 6) == 0)
            return exifOrientation(&bytes[at + 10], length - 8);
        at += 2 + length;
    }
    return 1;
}

enum class PngChunks { Whole, CutShort, Damaged };

// Whether a PNG file holds its chunks (length, type, data, check) whole up to
// the closing IEND, each matching its check. The decoder refuses a file cut
// short or damaged anyway, but says so on standard error in its own words.
// The EXIF orientation of its eXIf chunk, wherever it stands, goes to
// `orientation`.
PngChunks pngChunks(const std::vector<unsigned char>& bytes, std::string* damagedChunk, int* orientation)
{
    size_t at = sizeof kPngSignature;
    while (at + 12 <= bytes.size()) {
        const size_t length = bigEndianAt(bytes, at);
        const size_t end = at + 12 + length;
        if (end > bytes.size())
            return PngChunks::CutShort;
        // The check covers the type and the data.
        if (crc32(crc32(0, nullptr, 0), &bytes[at + 4], uInt(length + 4)) != bigEndianAt(bytes, end - 4)) {
            const bool named = std::all_of(&bytes[at + 4], &bytes[at + 8], [](unsigned char c) { return isalpha(c); });
            *damagedChunk = named ? std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4)
                                  : "at byte " + std::to_string(at);
            return PngChunks::Damaged;
        }
        if (memcmp(&bytes[at + 4], "IEND", 4) == 0)
            return PngChunks::Whole;
        if (memcmp(&bytes[at + 4], "eXIf", 4) == 0)
            *orientation = exifOrientation(&bytes[at + 8], length);
        at = end;
    }
    return PngChunks::CutShort;
}

// The width and height a JPEG file's header gives, read by the decoder
// without decoding; none when the header does not end within `bytes` or
// gives no size.
std::optional<cv::Size> jpegHeaderSize(const std::vector<unsigned char>& bytes)
{
    jpeg_decompress_struct decoder{};
    JpegFailure failure{};
    decoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = stopDecoding;
    failure.manager.emit_message = [](j_common_ptr, int) {};
    bool complete = false;
    if (setjmp(failure.stop) == 0) {
        jpeg_create_decompress(&decoder);
        jpeg_mem_src(&decoder, bytes.data(), bytes.size());
        // Past the bytes given, the decoder reads a made-up end marker; a
        // size read from it is no size.
        complete = jpeg_read_header(&decoder, TRUE) == JPEG_HEADER_OK;
    }
    // A size too large for the decoder stops it once read.
    const bool sizeRead = decoder.image_width > 0 && decoder.image_height > 0 &&
                          (complete || decoder.err->msg_code == JERR_IMAGE_TOO_BIG);
    const cv::Size size(int(std::min(decoder.image_width, JDIMENSION(INT_MAX))),
                        int(std::min(decoder.image_height, JDIMENSION(INT_MAX))));
    jpeg_destroy_decompress(&decoder);
    return sizeRead ? std::optional(size) : std::nullopt;
}

// The width and height in a PNG file's first chunk.
std::optional<cv::Size> pngHeaderSize(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 24 || memcmp(&bytes[12], "IHDR", 4) != 0)
        return std::nullopt;
    return cv::Size(int(std::min(bigEndianAt(bytes, 16), uint32_t(INT_MAX))),
                    int(std::min(bigEndianAt(bytes, 20), uint32_t(INT_MAX))));
}

// Enough of a file to hold the header of nearly every picture.
constexpr size_t kFirstLook = size_t(1) << 16;

// Reads a picture file whole, after a look at its first bytes: a file that
// holds no picture, or one whose header says it is larger than
// `largestSide` a side, is refused before the rest is read or anything
// decoded.
bool readPictureFile(const std::string& path, int largestSide, std::vector<unsigned char>* bytes, std::string* error)
{
    UserFile file;
    if (!file.open(path, "picture file", error))
        return false;
    if (file.statedSize() > kLargestPictureFile) {
        *error = path + " holds " + std::to_string(file.statedSize()) +
                 " bytes, more than any picture the library takes (" + std::to_string(kLargestPictureFile) +
                 " at most)";
        return false;
    }
    bytes->clear();
    if (!file.readUpTo(kFirstLook, bytes, error))
        return false;
    if (bytes->empty()) {
        *error = path + " is empty";
        return false;
    }
    const bool jpeg = isJpeg(*bytes), png = isPng(*bytes);
    if (!jpeg && !png && !cv::haveImageReader(path)) {
        *error = "cannot read " + path + " as a picture";
        return false;
    }
    auto tooLarge = [&] {
        const std::optional<cv::Size> size = jpeg ? jpegHeaderSize(*bytes) : png ? pngHeaderSize(*bytes) : std::nullopt;
        if (!size || (size->width <= largestSide && size->height <= largestSide))
            return false;
        *error = path + " is " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                 " by its header; the library takes at most " + std::to_string(largestSide) + " pixels a side";
        return true;
    };
    if (tooLarge() || !file.readUpTo(kLargestPictureFile + 1, bytes, error))
        return false;
    if (bytes->size() > kLargestPictureFile) {
        *error = path + " is larger than any picture the library takes (" + std::to_string(kLargestPictureFile) +
                 " bytes at most)";
        return false;
    }
    // A JPEG header may run past the first look (large metadata segments).
    return !(jpeg && tooLarge());
}

}  // namespace

bool readPicture(const std::string& path, int largestSide, cv::Mat* picture, int* orientation, std::string* error)
{
    std::vector<unsigned char> bytes;
    if (!readPictureFile(path, largestSide, &bytes, error))
        return false;
    *orientation = 1;
    if (isJpeg(bytes)) {
        const std::string loss = jpegLoss(bytes);
        if (!loss.empty()) {
            *error = path + " is cut short or damaged: the JPEG decoder says \"" + loss + "\"";
            return false;
        }
        *orientation = jpegOrientation(bytes);
    }
    std::string damagedChunk;
    switch (isPng(bytes) ? pngChunks(bytes, &damagedChunk, orientation) : PngChunks::Whole) {
    case PngChunks::Whole:
        break;
    case PngChunks::CutShort:
        *error = path + " is cut short: its PNG chunks end before the closing IEND";
        return false;
    case PngChunks::Damaged:
        *error = path + " is damaged: its PNG chunk " + damagedChunk + " does not match its check";
        return false;
    }
    // The calibration speaks of the sensor's pixels, as stored.
    *picture = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (picture->empty()) {
        *error = "cannot read " + path + " as a picture";
        return false;
    }
    return true;
}

}  // namespace camera_host
