// Action lists of every tag the action library fills, from an arbitrary
// storage tree: loaded, saved, loaded from that save and saved again, and
// the two saves must be the same bytes. A non-folder child where a folder
// must be is the fatal data stop; here it unwinds so the input ends cleanly.
#include "game/actions/actions_install.h"
#include "game/scenario/logic_action.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct action_list_fuzz_stop_s {};

std::vector<std::uint8_t> action_list_fuzz_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    static bool ready = [] {
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw action_list_fuzz_stop_s{}; };
        SetFatalErrorHooks(hooks);
        actions_install();
        return true;
    }();
    (void)ready;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    try {
        action_container_c first;
        first.load(&root);
        auto once = first.save("actions");
        action_container_c second;
        second.load(once.get());
        auto twice = second.save("actions");
        if (action_list_fuzz_bytes(*once) != action_list_fuzz_bytes(*twice)) std::abort();
    } catch (const action_list_fuzz_stop_s&) {
    }
    return 0;
}
