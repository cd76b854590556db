// Attribute objects: every setter and getter against its range and the
// lookup rules (null variable, object not on the list, destroyed object).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "unusable_pointers/unusable_pointers.h"

namespace dovo4::runtime {
namespace {

// Tests thread attribute objects through the variable that refers to them. The fixture gives each
// of its tests a fresh object and destroys it afterwards, so the range and default checks start
// from a known state. The setter test applies a list of calls to one object in order and then
// reads it back, while the lookup test works with variables that refer to no live object. Native
// calls report errors as 0x80020000 plus a number, and the posix_ calls return the number alone.
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);

struct AttrFixture : ::testing::Test {
    AttrVariable attr = nullptr;
    void SetUp() override { ASSERT_EQ(attr_init(&attr), 0); }
    void TearDown() override {
        // A successful attr_destroy sets the variable to null, so a null here means there is
        // nothing left to release.
        if (attr) attr_destroy(&attr);
    }
};

TEST_F(AttrFixture, DefaultsOfANewObject) {
    // The start values differ from the expected defaults, so a getter that reports success without
    // writing is caught. The second element of param also shows whether the getter writes past the
    // first word.
    int32_t detach = -1, param[2] = {-1, -1};
    uint64_t stack = 0, affinity = 0;
    EXPECT_EQ(attr_get_detachstate(&attr, &detach), 0);
    EXPECT_EQ(attr_get_stacksize(&attr, &stack), 0);
    EXPECT_EQ(attr_get_schedparam(&attr, param), 0);
    EXPECT_EQ(attr_get_affinity(&attr, &affinity), 0);
    EXPECT_EQ(detach, 0);
    EXPECT_EQ(stack, 0x100000u);
    EXPECT_EQ(param[0], 700);
    EXPECT_EQ(param[1], -1);  // only the first word is written
    EXPECT_EQ(affinity, 0x7Fu);
}

struct SetterCase {
    const char* name;
    // A std::function is used instead of a plain function pointer because one of the cases
    // captures a local variable.
    std::function<int32_t(AttrVariable*)> call;
    int32_t expected;
};

TEST_F(AttrFixture, SettersCheckTheirRanges) {
    // A negative priority shows that the value is stored without a range check; only a null
    // pointer is refused.
    const int32_t prio = -5;
    // All cases act on the same object, so their order decides the final state. For the stack,
    // 0x3FFF is refused, 0x4000 is accepted as the smallest size, and the posix_ call with 0x3FFF
    // near the end is refused again, which must leave 0x4000 in place. For the detach state, 0 and
    // then 1 are accepted, and 2, -1 and 7 must not disturb the 1.
    const SetterCase cases[] = {
        {"stack 0x3FFF", [](AttrVariable* a) { return attr_set_stacksize(a, 0x3FFF); }, kInval},
        {"stack 0x4000", [](AttrVariable* a) { return attr_set_stacksize(a, 0x4000); }, 0},
        {"detach 0", [](AttrVariable* a) { return attr_set_detachstate(a, 0); }, 0},
        {"detach 1", [](AttrVariable* a) { return attr_set_detachstate(a, 1); }, 0},
        {"detach 2", [](AttrVariable* a) { return attr_set_detachstate(a, 2); }, kInval},
        {"detach -1", [](AttrVariable* a) { return attr_set_detachstate(a, -1); }, kInval},
        {"policy 0", [](AttrVariable* a) { return attr_set_schedpolicy(a, 0); }, kInval},
        {"policy 1", [](AttrVariable* a) { return attr_set_schedpolicy(a, 1); }, 0},
        {"policy 3", [](AttrVariable* a) { return attr_set_schedpolicy(a, 3); }, 0},
        {"policy 4", [](AttrVariable* a) { return attr_set_schedpolicy(a, 4); }, kInval},
        {"inherit 0", [](AttrVariable* a) { return attr_set_inheritsched(a, 0); }, 0},
        {"inherit 4", [](AttrVariable* a) { return attr_set_inheritsched(a, 4); }, 0},
        {"inherit 1", [](AttrVariable* a) { return attr_set_inheritsched(a, 1); }, kInval},
        {"param null", [](AttrVariable* a) { return attr_set_schedparam(a, nullptr); }, kInval},
        {"param any", [&](AttrVariable* a) { return attr_set_schedparam(a, &prio); }, 0},
        {"guard any", [](AttrVariable* a) { return attr_set_guardsize(a, 0x123); }, 0},
        {"affinity any", [](AttrVariable* a) { return attr_set_affinity(a, ~0ull); }, 0},
        {"get detach null", [](AttrVariable* a) { return attr_get_detachstate(a, nullptr); }, kInval},
        {"get stack null", [](AttrVariable* a) { return attr_get_stacksize(a, nullptr); }, kInval},
        {"get param null", [](AttrVariable* a) { return attr_get_schedparam(a, nullptr); }, kInval},
        {"get affinity null", [](AttrVariable* a) { return attr_get_affinity(a, nullptr); }, kInval},
        {"posix stack 0x3FFF", [](AttrVariable* a) { return posix_attr_set_stacksize(a, 0x3FFF); }, 22},
        {"posix detach 7", [](AttrVariable* a) { return posix_attr_set_detachstate(a, 7); }, 22},
    };
    for (const SetterCase& c : cases) EXPECT_EQ(c.call(&attr), c.expected) << c.name;

    // The accepted values stuck; the refused ones changed nothing.
    int32_t detach = -1, param = 0;
    // The getters' return codes are not checked below, but each variable starts with a value other
    // than the expected one, so a failed read still shows.
    uint64_t stack = 0, affinity = 0;
    attr_get_detachstate(&attr, &detach);
    attr_get_stacksize(&attr, &stack);
    attr_get_schedparam(&attr, &param);
    attr_get_affinity(&attr, &affinity);
    EXPECT_EQ(detach, 1);
    EXPECT_EQ(stack, 0x4000u);
    EXPECT_EQ(param, -5);
    EXPECT_EQ(affinity, ~0ull);
}

TEST(AttrLookup, OnlyLiveTaggedObjectsAreAttributes) {
    uint64_t size = 0;
    AttrVariable null_object = nullptr;
    // An address that holds the tag but is not on the list.
    uint32_t forged[16] = {0x41545452, 0, 1, 700, 4};
    // The tag in the first word matches, so only the search of the list can tell this address from
    // a real object.
    AttrVariable forged_variable = forged;
    EXPECT_EQ(attr_get_stacksize(nullptr, &size), kInval);
    EXPECT_EQ(attr_get_stacksize(&null_object, &size), kInval);
    EXPECT_EQ(attr_get_stacksize(&forged_variable, &size), kInval);
    EXPECT_EQ(attr_init(nullptr), kInval);
    EXPECT_EQ(posix_attr_init(nullptr), 22);

    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    // The destroy clears the variable it is given, so a copy is needed to try the old address
    // afterwards. Setting or destroying through that copy must fail, because the address has left
    // the list.
    AttrVariable stale = attr;
    ASSERT_EQ(attr_destroy(&attr), 0);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(attr_set_stacksize(&stale, 0x8000), kInval);
    EXPECT_EQ(attr_destroy(&stale), kInval);
    EXPECT_EQ(posix_attr_destroy(&stale), 22);
}

// The getters and the key call the game's imports do not reach (the
// hostile-pointer title covers the rest): an out pointer naming no memory, or
// read-only memory the value is copied into, gets EFAULT's code.
TEST_F(AttrFixture, UnusableOutPointersGetTheFaultCode) {
    const ks::test::UnusablePointers unusable;
    constexpr int32_t kFault = static_cast<int32_t>(0x8002000Eu);
    for (void* p : unusable.for_call(true)) {
        // The attribute itself is valid, so the error can only come from the out pointer. A null
        // out pointer gets the invalid-argument code instead, as the setter cases show.
        EXPECT_EQ(attr_get_detachstate(&attr, static_cast<int32_t*>(p)), kFault) << p;
        EXPECT_EQ(attr_get_stacksize(&attr, static_cast<uint64_t*>(p)), kFault) << p;
        EXPECT_EQ(attr_get_affinity(&attr, static_cast<uint64_t*>(p)), kFault) << p;
    }
    // The posix_ form returns the bare 14, which is the 0x0E at the end of kFault.
    for (void* p : unusable.for_call(false))
        EXPECT_EQ(posix_key_create(static_cast<uint32_t*>(p), nullptr), 14) << p;
}

}  // namespace
}  // namespace dovo4::runtime
