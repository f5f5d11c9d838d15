// Stands for the phone's neural-network framework behind the caffe:: API; backed here by OpenCV's dnn module.
#include "description_outline.h"

#include "network_file.pb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

namespace caffe {
namespace {

// Fields the format file leaves out are expected, and malformed text is
// reported by OpenCV: the parser's own messages would only be noise.
class IgnoreParseMessages : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int, int, const std::string&) override {}
    void AddWarning(int, int, const std::string&) override {}
};

}  // namespace

std::vector<LayerOutline> outlineLayers(const std::string& description)
{
    NetParameter network;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowUnknownField(true);
    // Unbounded by default, and skipping an unknown field recurses once per
    // level: hostile nesting would run the stack out. Descriptions nest a
    // few levels deep.
    parser.SetRecursionLimit(100);
    IgnoreParseMessages ignore;
    parser.RecordErrorsTo(&ignore);
    // A parse that fails keeps what it read before the fault.
    parser.ParseFromString(description, &network);

    std::vector<LayerOutline> layers;
    for (const LayerParameter& layer : network.layer())
        layers.push_back({layer.name(), layer.type(), {layer.top().begin(), layer.top().end()}});
    return layers;
}

}  // namespace caffe
