// A private service manager and a faceunlock_echo_service process serving
// EchoFaceUnlock under "default", started before each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <hidl/testing/ScopedServiceManager.h>

#include "echo_face_unlock.h"

namespace faceunlock_test {

using ::android::sp;
using ::android::hardware::testing::ScopedServiceManager;

inline std::unique_ptr<ChildProcess> startEchoService(const std::string& instance) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{ECHO_SERVICE_PROGRAM, instance});
}

class RemoteServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.ready());
        service = startEchoService("default");
        proxy = IFaceUnlockNativeService::getService("default");
        ASSERT_NE(proxy, nullptr);
    }

    ScopedServiceManager manager;
    std::unique_ptr<ChildProcess> service;
    sp<IFaceUnlockNativeService> proxy;
    // The same implementation in this process: what each remote call must give.
    sp<EchoFaceUnlock> local = new EchoFaceUnlock();
};

}  // namespace faceunlock_test
