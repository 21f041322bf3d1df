// Location files from an arbitrary storage tree: the type factory and the
// loaders (map root, "game_location_c", the landscape, water, light, atoms
// and the later sections) read it as a whole file would be read, then the
// "curloc" save record; the fatal inputs of the loaders (a damaged element
// list) unwind instead of ending the process, and whatever location was
// made is destroyed.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct LocationFuzzFatal {};
void LocationFuzzUnwind(const char*) { throw LocationFuzzFatal{}; }
void LocationFuzzIgnoreDamage(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ModuleCore_c::Instance();
        Serializer_c::SetFatalHook(&LocationFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &LocationFuzzUnwind;
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    std::unique_ptr<game_location_c> location;
    try {
        location.reset(game_location_c::create_from_folder(root, nullptr, "fuzz", LOCATION_LOAD_NO_PROGRESS));
    } catch (const LocationFuzzFatal&) {
    }
    try {
        (void)game_location_c::load_curloc(root);
    } catch (const LocationFuzzFatal&) {
    }
    location.reset();
    return 0;
}
