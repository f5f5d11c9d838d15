// Pictures as cameras write them: the pixels as the sensor gave them, and an
// EXIF orientation that tells a viewer how to turn them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

inline void appendBigEndian(std::string* bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *bytes += char(value >> shift);
}

inline std::string pngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    appendBigEndian(&chunk, uint32_t(data.size()));
    const std::string checked = type + data;
    chunk += checked;
    const auto* checkedBytes = reinterpret_cast<const Bytef*>(checked.data());
    appendBigEndian(&chunk, uint32_t(crc32(0, checkedBytes, uInt(checked.size()))));
    return chunk;
}

// An EXIF block (a TIFF header and one list of tags) that holds the
// orientation alone, in either byte order.
inline std::string exifBlock(int orientation, bool bigEndian)
{
    std::string block = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    auto number = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            block += char(value >> 8 * (bigEndian ? bytes - 1 - i : i));
    };
    number(8, 4);  // where the list starts
    number(1, 2);  // its entries
    number(0x0112, 2);  // orientation: a short number, one of them
    number(3, 2);
    number(1, 4);
    number(uint32_t(orientation), 2);
    number(0, 2);
    number(0, 4);  // no further list
    return block;
}

// A JPEG file with an EXIF segment (APP1) right after its start, as cameras
// write it.
inline std::string jpegWithOrientation(const std::string& jpeg, int orientation, bool bigEndian = false)
{
    const std::string data = std::string("Exif\0\0", 6) + exifBlock(orientation, bigEndian);
    std::string segment = "\xFF\xE1";
    segment += char((data.size() + 2) >> 8);
    segment += char((data.size() + 2) & 0xFF);
    return jpeg.substr(0, 2) + segment + data + jpeg.substr(2);
}

// A PNG file with an eXIf chunk before its pixels.
inline std::string pngWithOrientation(const std::string& png, int orientation, bool bigEndian = true)
{
    const size_t pixels = png.find("IDAT") - 4;
    return png.substr(0, pixels) + pngChunk("eXIf", exifBlock(orientation, bigEndian)) + png.substr(pixels);
}
