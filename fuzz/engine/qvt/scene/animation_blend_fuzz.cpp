// Stored blender and gluer bodies read from arbitrary bytes (the first byte
// picks the kind): source counts, mask sizes, source references with their
// names and playback fields. Damage goes to the serializer's hook (ignored
// here, so reading goes on with the error flag set); a name with an unknown
// extension is fatal (unwound here). Whatever was read is then played.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation_blend.h"
#include "engine/qvt/scene/raw_animation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct BlendFuzzFatal {};

void BlendFuzzIgnoreDamage(const char*) {}
void BlendFuzzUnwind(const char*) { throw BlendFuzzFatal{}; }

void BlendFuzzPlay(Animation_c& animation) {
    BoneTransform_t t;
    animation.GetName();
    animation.GetBox();
    for (float f : {0.0f, 2.5f, -1.0f}) {
        animation.SetFrame(f);
        for (std::int32_t b = -1; b < 4; ++b) animation.GetTransform(&t, b);
        animation.Advance(0.3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&BlendFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &BlendFuzzUnwind;
        SetFatalErrorHooks(hooks);
        AnimationInstallLoaders();  // no animation files exist: every named source is missing
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    constexpr std::uint32_t version = 0x00010000;
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &version, 4);
    bytes.insert(bytes.end(), data + 1, data + size);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.bin", version);
    if (!in.Open()) return 0;
    Serializer_c::ClearPointerTable();
    try {
        if (data[0] & 1) {
            AnimationBlender_c blender;
            blender.Serialize(in);
            BlendFuzzPlay(blender);
        } else {
            AnimationGluer_c gluer(true);
            gluer.Serialize(in);
            BlendFuzzPlay(gluer);
        }
    } catch (const BlendFuzzFatal&) {
    }
    return 0;
}
