// Particle files read from arbitrary bytes as "fuzz.ptc": damage goes to
// the serializer's hook, refused counts and type ids end the read, and
// every declaration the file made is deleted again before the next input.
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void PfFuzzIgnoreDamage(const char*) {}
// The module must be stopped before its singleton goes at exit.
void PfFuzzStop() { ModuleParticles_c::Instance()->Shutdown(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&PfFuzzIgnoreDamage);
        g_r_picmip = 1;
        if (!ModuleParticles_c::Instance()->Initialize()) return false;
        // Registered after the singleton was made, so it runs before it is destroyed.
        std::atexit(&PfFuzzStop);
        return true;
    }();
    if (!ready) return 0;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.ptc", kParticleFileVersion);
    if (in.Open()) {
        ParticleEffectGroup_t group;
        ParticleSetNamePrefix("fuzz.ptc");
        ParticleSerializeEffectGroup(in, group);
        ParticleSetNamePrefix(nullptr);
    }
    in.Close();
    ParticleDeclaration_DeleteAll();
    return 0;
}
