// Stored particle objects read from arbitrary bytes: damage goes to the
// serializer's hook, a definition that is not loaded is a fatal error (which
// the target unwinds), and whatever object is made goes back to its pool.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"

#include <cstddef>
#include <cstdint>

namespace {

struct ScenefxFuzzFatal {};
void ScenefxFuzzIgnoreDamage(const char*) {}
void ScenefxFuzzUnwind(const char*) { throw ScenefxFuzzFatal{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        static Effect_t smoke;
        ParticleInsertRecord("smoke.ptc", &smoke, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        SceneParticlePoolCreate();
        Serializer_c::SetFatalHook(&ScenefxFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &ScenefxFuzzUnwind;
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.bin", 0x00010000);
    if (!in.Open()) return 0;
    Serializer_c::SerializeGraphHeader(in, false);
    SceneParticleSystem_c* particles = nullptr;
    try {
        SceneParticleSystem_c::SerializeBody(in, &particles);
    } catch (const ScenefxFuzzFatal&) {
    }
    if (particles != nullptr) particles->Release();
    return 0;
}
