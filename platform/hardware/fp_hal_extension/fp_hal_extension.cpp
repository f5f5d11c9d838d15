// Stands for the phone's fingerprint extension library fp_hal_extension; simulated here: it keeps every record handed to it and records each call.
#include "fp_hal_extension.h"

#include "fp_vendor_sim.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex recordsMutex;
std::vector<fp_ext_ops_t*> records;

void forgetRecords()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    for (fp_ext_ops_t* ops : records)
        std::free(ops);
    records.clear();
}

const fpsim::ResetHook resetHook(forgetRecords);

}  // namespace

int add_fingerprint_ext_service(fp_ext_ops_t* ops)
{
    fpsim::record("add_fingerprint_ext_service", ops);
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records.push_back(ops);
    }
    return static_cast<int>(fpsim::result("add_fingerprint_ext_service"));
}

namespace fpsim {
std::vector<fp_ext_ops_t*> extensionRecords()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return records;
}
}  // namespace fpsim
