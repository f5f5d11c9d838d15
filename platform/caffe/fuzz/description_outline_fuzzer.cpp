// Network descriptions come from outside the plug-in: the outline reader must
// take any text without reading out of bounds or running the stack out.
#include "../description_outline.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    caffe::outlineLayers(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
