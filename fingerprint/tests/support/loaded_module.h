// A fingerprint module as the host sees it: loaded from the build's module
// folder by id through the platform loader, and its simulated vendor
// libraries and extension service started afresh.
#pragma once

#include "fp_ext_ops.h"
#include "log_capture.h"

#include <string>
#include <vector>

namespace fingerprint_test {

// The id of every module, for the tests that run on each.
inline constexpr const char* kEveryModuleId[] = {"ostrel.fod", "brennic.fingerprint", "brennic.fod",
                                                 "fingerprint"};

// A module id as part of a test name: "brennic.fod" gives "brennic_fod".
std::string testNameOf(std::string id);

class LoadedModule {
public:
    // Loads "<id>.sdm845.so"; record() is null when that fails.
    explicit LoadedModule(const std::string& id);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const hw_module_t* record() const { return record_; }
    std::string fileName() const { return id_ + ".sdm845.so"; }

    // The module's open; device is left untouched on failure.
    int open(fingerprint_device_t** device) const;
    static int close(fingerprint_device_t* device);

    // The extension records registered since the module was loaded.
    static std::vector<fp_ext_ops_t*> extensionRecords();

    twinbokeh_test::LogCapture log;

private:
    std::string id_;
    const hw_module_t* record_ = nullptr;
};

}  // namespace fingerprint_test
