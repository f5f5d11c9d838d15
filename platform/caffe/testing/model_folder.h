// Small real models for tests: network descriptions written as text and
// weights files encoded from their text form by protoc.
#pragma once

#include "temp_folder.h"

#include <string>

namespace caffe_testing {

// A fresh temporary folder, removed with everything in it when the instance
// goes.
class ModelFolder {
public:
    std::string path(const std::string& name) const;
    // Writes text into the file name; returns its path.
    std::string writeText(const std::string& name, const std::string& text) const;
    // Encodes weightsText, a network in protocol-buffer text form, into the
    // binary weights file name; returns its path. Throws std::runtime_error
    // when protoc fails.
    std::string encodeWeights(const std::string& name, const std::string& weightsText) const;

private:
    TempFolder folder_;
};

// Text of one blob: its shape and its values.
std::string blobText(const std::string& shape, const std::string& values);

}  // namespace caffe_testing
