// An object of the base interface served by this process under a test
// descriptor, and proxies that reach it through its endpoint as another
// process would.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include <android/hidl/base/1.0/BnHwBase.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/testing/ScopedServiceManager.h>

#include "../ServiceManagerProtocol.h"

namespace hidl_runtime_test {

using ::android::sp;
using ::android::hardware::BpHwBinder;
using ::android::hardware::Parcel;
using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;

constexpr char kTestDescriptor[] = "hidl_runtime.test@1.0::IServed";

// getDebugInfo answers the calling connection (as ptr) and the serving thread.
struct Served : IBase {
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb cb) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            servingThread = std::this_thread::get_id();
        }
        cb(DebugInfo{0, ::android::hardware::getCallingConnection(), DebugInfo::Architecture::IS_64BIT});
        return {};
    }
    std::mutex mutex;
    std::thread::id servingThread;
};

// What the manager answers for a name: the endpoint of the object, or "".
inline std::string endpointFromManager(const std::string& descriptor, const std::string& instance) {
    namespace protocol = ::android::hardware::manager_protocol;
    Parcel request;
    request.writeInterfaceToken(protocol::kToken);
    request.writeCString(descriptor.c_str());
    request.writeCString(instance.c_str());
    sp<BpHwBinder> manager = new BpHwBinder(::android::hardware::serviceManagerSocketPath());
    Parcel reply;
    if (manager->transact(protocol::kGet, request, &reply) != ::android::OK) return "";
    ::android::hardware::Status status;
    const char* endpoint = nullptr;
    if (readFromParcel(status, reply) == ::android::OK && status.isOk()) endpoint = reply.readCString();
    return endpoint ? endpoint : "";
}

class ServedObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.ready());
        ::android::hardware::details::getBnConstructorMap().set(
            kTestDescriptor, [](void* impl) { return new BnHwBase(static_cast<IBase*>(impl)); });
        ASSERT_EQ(::android::hardware::details::registerAsServiceInternal(served, kTestDescriptor, "default"),
                  ::android::OK);
        endpoint = endpointFromManager(kTestDescriptor, "default");
        ASSERT_FALSE(endpoint.empty());
    }

    // A new connection to the served object, as a client process holds it.
    sp<IBase> connect() const { return new BpHwBase(new BpHwBinder(endpoint)); }

    // The id the serving side gives the calls of `client`.
    static uint64_t connectionOf(const sp<IBase>& client) {
        uint64_t id = 0;
        EXPECT_TRUE(client->getDebugInfo([&](const DebugInfo& info) { id = info.ptr; }).isOk());
        return id;
    }

    ::android::hardware::testing::ScopedServiceManager manager;
    sp<Served> served = new Served();
    std::string endpoint;
};

}  // namespace hidl_runtime_test
