// Dialog trees from an arbitrary storage tree: the session's list is read,
// saved, read again and saved again (the two saves must agree), and every
// node and answer is asked what the dialog processor asks. A non-folder
// child where a folder must be is the fatal data stop; here it unwinds so
// the input ends cleanly.
#include "game/scenario/chat.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct chat_fuzz_stop_s {};

void chat_fuzz_run(const servlib::storage_folder_c& root) {
    chat_list_c list;
    chat_list_load(list, root);
    auto once = chat_list_save(list, "chats");
    chat_list_c again;
    chat_list_load(again, *once);
    auto twice = chat_list_save(again, "chats");
    if (!once->equals(*twice)) std::abort();
    std::vector<std::uint32_t> links;
    for (const auto& tree : again) {
        if (chat_list_find(again, tree->id) == nullptr) std::abort();
        tree->offers_new_quest(links);
        tree->current = tree->find_node(tree->start.c_str());
        for (const auto& node : tree->nodes) {
            node->available(nullptr, nullptr);
            tree->current = node.get();
            tree->current_node_automatic();
            for (std::size_t i = 0; i <= node->answers.size(); ++i) {
                tree->current_answer_text(i);
                tree->current_answer_acts(i);
                tree->current_answer_ends(i);
            }
            for (const auto& answer : node->answers) {
                answer->is_immediate();
                answer->linked_tree();
                answer->next_node();
                answer->enabled(nullptr, nullptr, nullptr);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    static bool ready = [] {
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw chat_fuzz_stop_s{}; };
        SetFatalErrorHooks(hooks);
        return true;
    }();
    (void)ready;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    try {
        chat_fuzz_run(root);
    } catch (const chat_fuzz_stop_s&) {
    }
    return 0;
}
