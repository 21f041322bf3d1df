/*
 * Runs a declaration script through the console and writes the effects it declares as one particle
 * file. While the script runs, an event listener notes the declared names; afterwards they are
 * looked up, gathered into a group with the bounds and the main effect, and serialised. The list
 * of names is static and shared between calls, so calls must not overlap.
 */
#include "tools/ptcmake/ptcmake_tool.h"

#include "engine/qvt/kernel/console/console_script.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/particles/particle_commands.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstring>
#include <vector>

namespace {

std::vector<std::string>& declared_names() {
    static std::vector<std::string> names;
    return names;
}
void keep_declared(const char* name) { declared_names().emplace_back(name); }

}  // namespace

bool PtcBuildFromScript(const std::string& script, const char* script_name, const char* main_effect,
                        const PtcBounds_t& bounds, const std::string& out_path, std::string& error) {
    if (!ModuleParticles_c::Instance()->IsInitialized()) {
        error = "the particle module is not running";
        return false;
    }
    // The list outlives a call, so the names of an earlier one must go.
    declared_names().clear();
    ParticleSetNamePrefix(nullptr);
    // Added just before the run and removed right after it, so declarations made at other times do
    // not enter the list.
    ParticleEffectDeclaredEvent().Add(&keep_declared);
    ConsoleRunText(script.data(), static_cast<std::uint32_t>(script.size()), script_name, nullptr);
    ParticleEffectDeclaredEvent().Remove(&keep_declared);

    ParticleEffectGroup_t group;
    for (int i = 0; i < 3; ++i) {
        group.boundsMin[i] = bounds.min[i];
        group.boundsMax[i] = bounds.max[i];
    }
    for (const std::string& name : declared_names()) {
        // Tested before the store below, so the group cannot grow past the limit.
        if (group.count == kParticleFileMaxDeclarations) {
            error = std::string(script_name) + ": more than " + std::to_string(kParticleFileMaxDeclarations) +
                    " declarations";
            return false;
        }
        Effect_t* d = ParticleDeclaration_Find(name.c_str());
        // A noted name that can no longer be found is passed over; if none is left, the count of 0
        // fails below.
        if (d == nullptr) continue;
        group.effects[group.count++] = d;
        if (std::strcmp(d->name, main_effect) == 0) group.mainEffect = d;
    }
    if (group.count == 0) {
        error = std::string(script_name) + ": no declaration made";
        return false;
    }
    if (group.mainEffect == nullptr) {
        error = std::string(script_name) + ": no declaration \"" + main_effect + "\"";
        return false;
    }
    Writeable_c out(out_path.c_str(), kParticleFileVersion);
    if (!out.Open()) {
        error = "cannot write " + out_path;
        return false;
    }
    ParticleSerializeEffectGroup(out, group);
    // Closing comes first so that an error showing up only then still counts as a failed write.
    if (!out.Close() || out.HasError()) {
        error = "cannot write " + out_path;
        return false;
    }
    return true;
}
