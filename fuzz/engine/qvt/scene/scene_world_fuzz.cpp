// Stored scene worlds read from arbitrary bytes: damage must be refused
// through the serializer's hook without crashes, leaks or objects of the
// wrong kind in the lists.
#include "tests/engine/qvt/scene/test_world.h"

#include <cstddef>
#include <cstdint>

using namespace scene_test;

namespace {
void IgnoreDamage(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        RegisterTestClasses();
        Serializer_c::SetFatalHook(&IgnoreDamage);
        return true;
    }();
    (void)ready;
    TestWorld world(8, 512, 256);
    world.Setup(16, 2, 16);
    CurrentWorld() = &world;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.bin", 0x00010000);
    if (in.Open()) {
        Serializer_c::SerializeGraphHeader(in, false);
        world.Serialize(in);
    }
    CurrentWorld() = nullptr;
    return 0;
}
