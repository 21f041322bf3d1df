// One modifier record read from arbitrary bytes: a type id outside 1..52
// ends the record, and no parameter lands outside its twelve words.
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void PuFuzzIgnoreDamage(const char*) {}
// The module must be stopped before its singleton goes at exit.
void PuFuzzStop() { ModuleParticles_c::Instance()->Shutdown(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&PuFuzzIgnoreDamage);
        g_r_picmip = 1;
        if (!ModuleParticles_c::Instance()->Initialize()) return false;
        // Registered after the singleton was made, so it runs before it is destroyed.
        std::atexit(&PuFuzzStop);
        return true;
    }();
    if (!ready) return 0;
    Readable_c in(data, static_cast<std::uint32_t>(size), "fuzz.upd", kParticleFileVersion);
    if (in.Open()) {
        Update_t update;
        ParticleSerializeUpdate(in, update);
    }
    in.Close();
    return 0;
}
