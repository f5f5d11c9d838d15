// A registration of this process lasts as long as the object that made it.
#include "served_object.h"

namespace hidl_runtime_test {
namespace {

using ::android::wp;
using ::android::hardware::details::getRawServiceInternal;
using ::android::hardware::details::registerAsServiceInternal;

using LocalRegistrationTest = ServedObjectTest;

TEST_F(LocalRegistrationTest, GoesWithTheObjectThatMadeIt) {
    sp<Served> object = new Served();
    ASSERT_EQ(registerAsServiceInternal(object, kTestDescriptor, "passing"), ::android::OK);
    EXPECT_EQ(getRawServiceInternal(kTestDescriptor, "passing", false, true), object);

    const wp<Served> weak = object;
    object.clear();
    EXPECT_EQ(weak.promote(), nullptr) << "the runtime keeps the object alive";
    EXPECT_EQ(getRawServiceInternal(kTestDescriptor, "passing", false, true), nullptr);
    // The fixture's own object, still held, is still found.
    EXPECT_EQ(getRawServiceInternal(kTestDescriptor, "default", false, true), served);
}

TEST_F(LocalRegistrationTest, AnOpenConnectionKeepsTheObjectServed) {
    sp<Served> object = new Served();
    ASSERT_EQ(registerAsServiceInternal(object, kTestDescriptor, "held"), ::android::OK);
    sp<IBase> client = new BpHwBase(new BpHwBinder(endpointFromManager(kTestDescriptor, "held")));
    ASSERT_TRUE(client->ping().isOk());
    object.clear();
    EXPECT_TRUE(client->ping().isOk());
}

}  // namespace
}  // namespace hidl_runtime_test
