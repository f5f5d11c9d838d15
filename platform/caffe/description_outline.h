// Stands for the phone's neural-network framework behind the caffe:: API; backed here by OpenCV's dnn module.
//
// The outline of a text network description: each layer's name, type and
// output blobs, in file order. OpenCV reads the description itself but keeps
// neither the framework's layer names nor its blob names, which the network
// needs to hand out layers and blobs by name.
#pragma once

#include <string>
#include <vector>

namespace caffe {

struct LayerOutline {
    std::string name;
    std::string type;
    std::vector<std::string> tops;
};

// The "layer" entries of a description in protocol-buffer text form, read by
// protobuf's text parser over network_file.proto; other entries and the
// layers' other fields are skipped. Text that is not a well-formed
// description gives the layers read before the fault: the caller checks the
// description with OpenCV first.
std::vector<LayerOutline> outlineLayers(const std::string& description);

}  // namespace caffe
