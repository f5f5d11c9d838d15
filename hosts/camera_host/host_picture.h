// The user's pictures, read whole or refused: a decoder that runs out of a
// file, or finds its data damaged, still gives a picture whose lost part is
// made up, which the library would take as it is.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace camera_host {

// Reads `path` as 8-bit BGR, its pixels as they are stored (as the camera
// wrote them): the EXIF orientation of a JPEG or PNG file, which asks a
// viewer to turn or mirror them, is not applied but given in `orientation`
// (2 to 8; 1 for none). On failure returns false and one line saying why:
// the file cannot be read, is empty, a FIFO or a device, holds no picture
// OpenCV decodes, is a JPEG or PNG file whose header says it is larger than
// `largestSide` a side (refused before it is decoded), or is a JPEG file cut
// short or damaged (the decoder's own words) or a PNG file cut short or
// damaged.
bool readPicture(const std::string& path, int largestSide, cv::Mat* picture, int* orientation, std::string* error);

}  // namespace camera_host
