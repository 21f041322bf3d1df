// Camera sets read from arbitrary bytes: damage goes to the serializer's
// hook (ignored here, so reading goes on with the error flag set), a
// duplicated camera name is fatal (unwound here); nothing may leak, be
// shared by two owners or be used as the wrong class. Loaded sets are then
// advanced and composed.
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct CameraSetFuzzFatal {};

void CameraSetFuzzIgnoreDamage(const char*) {}
void CameraSetFuzzUnwind(const char*) { throw CameraSetFuzzFatal{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&CameraSetFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &CameraSetFuzzUnwind;
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    constexpr std::uint32_t version = 0x00010000;
    std::vector<std::uint8_t> bytes(8);
    const std::uint32_t label = Serializeable_c::LabelHash("Serializer_c");
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, &label, 4);
    bytes.insert(bytes.end(), data, data + size);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.bin", version);
    if (!in.Open()) return 0;
    Serializer_c::SerializeGraphHeader(in, false);
    try {
        CameraSerialize(in);
    } catch (const CameraSetFuzzFatal&) {
    }
    // Stored function pointers are only ever registered ones (none here).
    CameraUpdate(0.25);
    CameraComposeFrame();
    CameraResetAll();
    return 0;
}
