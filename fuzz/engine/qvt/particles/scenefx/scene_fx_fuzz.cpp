// Stored scene effects read from arbitrary bytes: damage goes to the
// serializer's hook, a record naming no template is read into a scratch
// effect and dropped, fatal errors unwind, and whatever effect is made goes
// back to its pool.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/scenefx/scene_fx.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/scene_light.h"

#include <cstddef>
#include <cstdint>

namespace {

struct SceneFxFuzzFatal {};
void SceneFxFuzzIgnoreDamage(const char*) {}
void SceneFxFuzzUnwind(const char*) { throw SceneFxFuzzFatal{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneFxRegisterTemplateClass();
        SceneParticlePoolCreate();
        SceneFxCreatePools();
        SceneFx_NewTemplate("fuzz");
        SceneFx_NewTemplate("stored");
        Serializer_c::SetFatalHook(&SceneFxFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &SceneFxFuzzUnwind;
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.bin", 0x00010000);
    if (!in.Open()) return 0;
    Serializer_c::SerializeGraphHeader(in, false);
    SceneFx_c* fx = nullptr;
    try {
        SceneFx_c::SerializeBody(in, &fx);
    } catch (const SceneFxFuzzFatal&) {
    }
    if (fx != nullptr) fx->ReleaseRef();
    return 0;
}
