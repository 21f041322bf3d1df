/*
 * Reads dialog trees from storage folders, writes them back, and answers the questions a running
 * conversation asks of them. Loading goes down from list to tree to node to answer, each level
 * building its children from a subfolder, and saving walks the same way with the same keys. An
 * answer's quest requirements and condition decide whether it is enabled; executing it changes
 * quest nodes first and runs its actions afterwards. Finding a tree by id depends on the order
 * that chat_list_load establishes.
 */
#include "game/scenario/chat.h"

#include "game/scenario/quest.h"
#include "game/scenario/quest_actions.h"
#include "game/scenario/quest_pool.h"

#include "game/core/achtung.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace chat_detail {

// The folder takes over the bare pointer given to add, which is why the save code here releases
// each unique_ptr into it.
void chat_put_uint(storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}
void chat_put_str(storage_folder_c& folder, const char* key, const storage_name_t& value) {
    folder.add(new servlib::storage_str_c(key, value));
}
void chat_put_wstr(storage_folder_c& folder, const char* key, const servlib::storage_wstr_t& value) {
    folder.add(new servlib::storage_wstr_c(key, value));
}

// The condition held in a "c"/"co" folder: its first child, which must be a
// folder (anything else is the fatal data stop).
std::unique_ptr<condition_simple_c> chat_load_condition(const storage_folder_c& owner, const char* key, int line) {
    const storage_folder_c* holder = owner.find_folder(key);
    // A missing or empty holder gives no condition, which enabled and available both take as met.
    if (holder == nullptr || holder->count() == 0) return nullptr;
    const storage_folder_c* folder = scenario_folder_cast(holder->get(0), "chat", line);
    return folder != nullptr ? condition_create(*folder) : nullptr;
}

void chat_save_condition(storage_folder_c& owner, const char* key, const condition_simple_c* condition) {
    if (condition == nullptr) return;
    auto holder = std::make_unique<storage_folder_c>(key);
    // If the condition saves to nothing, the holder is still added, empty, and chat_load_condition
    // reads that back as no condition.
    if (auto saved = condition->save()) holder->add(saved.release());
    owner.add(holder.release());
}

// "qm"/"qc": one unsigned per node name; a repeated name keeps the last.
void chat_load_map(const storage_folder_c& owner, const char* key, std::map<std::string, std::uint32_t>& map) {
    // Cleared before the look-up, so a missing folder leaves the map empty; chat_save_map counts
    // on this when it writes no folder for an empty map.
    map.clear();
    const storage_folder_c* folder = owner.find_folder(key);
    if (folder == nullptr) return;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const storage_item_base_c* item = folder->get(i);
        map[item->name().c_str()] = item->get_uint();
    }
}

void chat_save_map(storage_folder_c& owner, const char* key, const std::map<std::string, std::uint32_t>& map) {
    if (map.empty()) return;
    auto folder = std::make_unique<storage_folder_c>(key);
    for (const auto& [name, value] : map) chat_put_uint(*folder, name.c_str(), value);
    owner.add(folder.release());
}

constexpr const char* kChatLink = "$chat";
// Must equal the length of kChatLink without its terminator: it bounds the prefix comparison and
// is also the offset at which the tree number starts.
constexpr std::size_t kChatLinkLength = 5;

// Kinds an answer may run at once inside the conversation.
constexpr std::uint32_t kImmediateKinds =
    (1u << logic_action_c::kind_multiaction) | (1u << logic_action_c::kind_modify_var) |
    (1u << logic_action_c::kind_expression) | (1u << logic_action_c::kind_quest) |
    (1u << logic_action_c::kind_change_army) | (1u << logic_action_c::kind_embryo_switch) |
    (1u << logic_action_c::kind_aggressive) | (1u << logic_action_c::kind_assort) |
    (1u << logic_action_c::kind_flush_embryo) | (1u << logic_action_c::kind_remove_item) |
    (1u << logic_action_c::kind_begin_quest) | (1u << logic_action_c::kind_custom_event);

// Refuses whatever action it is handed. is_immediate pairs it with a mask of the kinds that are
// not allowed, so being called at all means the answer is no.
bool chat_refuse_any(logic_action_c*, void*) { return false; }

}  // namespace chat_detail

using namespace chat_detail;

// ---- answers -------------------------------------------------------------------------------

void chat_answer_c::load(const storage_folder_c& folder) {
    text = folder.get_wstr("te");
    reply = folder.get_wstr("he");
    next = folder.get_str("sn");
    flags = folder.get_uint("on");
    chat_load_map(folder, "qm", quest_changes);
    chat_load_map(folder, "qc", quest_requirements);
    condition = chat_load_condition(folder, "co", __LINE__);
    // An absent or empty "ac" empties the action list, so loading over a used answer keeps none of
    // its old actions.
    const storage_folder_c* actions = folder.find_folder("ac");
    if (actions != nullptr && actions->count() != 0)
        action_container_c::load(actions);
    else
        clear();
}

std::unique_ptr<storage_folder_c> chat_answer_c::save() const {
    auto folder = std::make_unique<storage_folder_c>();
    chat_put_wstr(*folder, "te", text);
    chat_put_wstr(*folder, "he", reply);
    chat_put_str(*folder, "sn", next);
    chat_put_uint(*folder, "on", flags);
    chat_save_map(*folder, "qm", quest_changes);
    chat_save_map(*folder, "qc", quest_requirements);
    chat_save_condition(*folder, "co", condition.get());
    folder->add(action_container_c::save("ac").release());
    return folder;
}

bool chat_answer_c::execute(logic_unit_c* unit, quest_c* quest, item_use_ctx_s* item) {
    bool did = false;
    if (quest != nullptr) {
        for (const auto& [name, value] : quest_changes) {
            // 1 and 2 both switch the node on, 3 flips it, and other values do nothing: {"a": 2,
            // "b": 3} activates a and toggles b.
            if (value == 1 || value == 2)
                quest->set_node_active(name.c_str(), true);
            else if (value == 3)
                quest->toggle_node(name.c_str());
        }
        // Only an active quest carrying either mark is stepped. kRestep is cleared first, so a
        // request for another step raised inside step stays set.
        if ((quest->flags & (quest_c::kUpdated | quest_c::kRestep)) != 0 && quest->sta == quest_c::kActive) {
            quest->flags &= ~quest_c::kRestep;
            quest->step();
        }
        // Having entries is what counts, whatever their values did; with no quest the changes are
        // skipped and do not count.
        did = !quest_changes.empty();
    }
    // Runs after the quest changes and the step, so the actions meet the quest in its new state,
    // with the unit as both self and target.
    if (action_count() != 0) {
        la_execute_params_s params;
        params.self = unit;
        params.target = unit;
        params.quest = quest;
        params.item = item;
        params.factor = 1;
        params.from_dialog = 1;
        action_container_c::execute(params);
        did = true;
    }
    return did;
}

bool chat_answer_c::enabled(logic_unit_c* unit, quest_c* quest, item_use_ctx_s* item) const {
    // 1 asks for an active node, 2 for an inactive one, other values ask nothing: {"a": 1, "b": 2}
    // holds while a is on and b is off. Without a quest these are skipped and the condition alone
    // decides.
    if (quest != nullptr)
        for (const auto& [name, value] : quest_requirements) {
            if (value == 1 && !quest->is_node_active(name.c_str())) return false;
            if (value == 2 && quest->is_node_active(name.c_str())) return false;
        }
    if (!condition) return true;
    condition_ctx_s context;
    context.self = unit;
    context.quest = quest;
    context.item = item;
    return condition->check(context);
}

// Names beginning with "$" are commands, not nodes: "n3" comes back as it is, while "$eod" and
// "$chat12" give an empty name.
storage_name_t chat_answer_c::next_node() const { return next.c_str()[0] == '$' ? storage_name_t() : next; }

std::uint32_t chat_answer_c::linked_tree() const {
    // "$chat12" gives 12. A failed parse and a name that is no link both give 0, so the result
    // alone does not tell them apart.
    if (std::strncmp(next.c_str(), kChatLink, kChatLinkLength) != 0) return 0;
    std::uint32_t id = 0;
    if (!servlib::str_to_uint(next.c_str() + kChatLinkLength, id)) return 0;
    return id;
}

bool chat_answer_c::is_immediate() {
    // Each kind is one bit, so the kinds listed in kImmediateKinds must stay below 32. A kind left
    // out of that list falls into this complement and makes the answer not immediate.
    const std::uint32_t others = ~kImmediateKinds;
    return visit(&chat_refuse_any, nullptr, &others);
}

// ---- nodes ---------------------------------------------------------------------------------

void chat_snap_c::load(const storage_folder_c& folder) {
    flags = folder.get_uint("f");
    text = folder.get_wstr("t");
    speaker = folder.get_uint("r");
    sound = folder.get_str("v");
    name = folder.get_str("g");
    condition = chat_load_condition(folder, "c", __LINE__);
    // The old answers are destroyed even when the folder has no "a" list, so pointers to them end
    // here.
    answers.clear();
    if (const storage_folder_c* list = folder.find_folder("a"))
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            const storage_folder_c* child = scenario_folder_cast(list->get(i), "chat", __LINE__);
            auto answer = std::make_unique<chat_answer_c>();
            answer->load(*child);
            answers.push_back(std::move(answer));
        }
}

std::unique_ptr<storage_folder_c> chat_snap_c::save() const {
    auto folder = std::make_unique<storage_folder_c>();
    chat_put_uint(*folder, "f", flags);
    chat_put_wstr(*folder, "t", text);
    chat_put_uint(*folder, "r", speaker);
    chat_put_str(*folder, "v", sound);
    chat_put_str(*folder, "g", name);
    chat_save_condition(*folder, "c", condition.get());
    auto list = std::make_unique<storage_folder_c>("a");
    for (const auto& answer : answers) list->add(answer->save().release());
    folder->add(list.release());
    return folder;
}

bool chat_snap_c::available(logic_unit_c* unit, item_use_ctx_s* item) const {
    if (!condition) return true;
    condition_ctx_s context;
    // No quest is put into this context, unlike the one chat_answer_c::enabled fills.
    context.self = unit;
    context.item = item;
    return condition->check(context);
}

// ---- trees ---------------------------------------------------------------------------------

void chat_c::load(const storage_folder_c& folder) {
    id = folder.get_uint("uid");
    start = folder.get_str("st");
    flags = folder.get_uint("f");
    actor = folder.get_uint("a");
    quest = folder.get_uint("q");
    // Replaces the member default of 10 even when the key is absent, giving 0. That is why save
    // can leave out a zero priority and a reload still yields 0.
    priority = folder.get_uint("p");
    // It points into nodes, so it must be dropped before they are destroyed.
    current = nullptr;
    nodes.clear();
    if (const storage_folder_c* list = folder.find_folder("cs"))
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            const storage_folder_c* child = scenario_folder_cast(list->get(i), "chat", __LINE__);
            // Nodes are held by pointer, so the growing vector does not move them: current and
            // results of find_node stay good until nodes is cleared.
            auto node = std::make_unique<chat_snap_c>();
            node->load(*child);
            nodes.push_back(std::move(node));
        }
}

std::unique_ptr<storage_folder_c> chat_c::save() const {
    auto folder = std::make_unique<storage_folder_c>(std::to_string(id).c_str());
    chat_put_uint(*folder, "uid", id);
    chat_put_str(*folder, "st", start);
    chat_put_uint(*folder, "f", flags);
    if (actor != 0) chat_put_uint(*folder, "a", actor);
    if (quest != 0) chat_put_uint(*folder, "q", quest);
    if (priority != 0) chat_put_uint(*folder, "p", priority);
    auto list = std::make_unique<storage_folder_c>("cs");
    for (const auto& node : nodes) list->add(node->save().release());
    folder->add(list.release());
    return folder;
}

chat_snap_c* chat_c::find_node(const char* name) const {
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    // The first of several nodes with one name wins. Lengths are compared first, so "n1" does not
    // match "n10" and memcmp stays within both texts.
    for (const auto& node : nodes)
        if (node->name.length() == length && std::memcmp(node->name.c_str(), name, length) == 0) return node.get();
    return nullptr;
}

servlib::storage_wstr_t chat_c::current_answer_text(std::size_t index) const {
    if (current == nullptr || index >= current->answers.size()) return {};
    return current->answers[index]->text;
}

bool chat_c::current_answer_acts(std::size_t index) const {
    if (current == nullptr || index >= current->answers.size()) return false;
    const chat_answer_c& answer = *current->answers[index];
    // The same test by which execute reports that it did something when it is given a quest;
    // without one, quest changes alone do not count there.
    return answer.action_count() != 0 || !answer.quest_changes.empty();
}

bool chat_c::current_answer_ends(std::size_t index) const {
    if (current == nullptr || index >= current->answers.size()) return false;
    // Only the exact name "$eod" ends the conversation; a link such as "$chat12" does not, though
    // next_node is empty for both.
    return std::strcmp(current->answers[index]->next.c_str(), "$eod") == 0;
}

bool chat_c::current_node_automatic() const {
    return current != nullptr && (current->flags & chat_snap_c::kAutomatic) != 0;
}

// Adds to trees without clearing it, so one list can be carried across several trees. A true
// answer returns at once, leaving only the links met so far in the list.
bool chat_c::offers_new_quest(std::vector<std::uint32_t>& trees) const {
    quest_pool_c* pool = running_quest_pool();
    for (const auto& node : nodes)
        for (const auto& answer : node->answers) {
            logic_action_c* found = nullptr;
            for (std::size_t i = 0; i < answer->action_count() && found == nullptr; ++i)
                found = answer->action(i)->find(logic_action_c::kind_begin_quest);
            if (found != nullptr) {
                // The search asked for exactly this kind, which is what makes the downcast valid.
                const std::uint32_t quest_id = static_cast<logic_action_begin_quest_c*>(found)->quest;
                // With no running pool no quest counts as held, so any begin-quest action found
                // here answers true.
                if (pool == nullptr || pool->find(quest_id) == nullptr) return true;
            }
            if (std::strncmp(answer->next.c_str(), kChatLink, kChatLinkLength) == 0) {
                const std::uint32_t linked = answer->linked_tree();
                // With 7 already listed, "$chat7" adds nothing and "$chat12" adds 12.
                if (std::find(trees.begin(), trees.end(), linked) == trees.end()) trees.push_back(linked);
            }
        }
    return false;
}

// ---- the session's list ---------------------------------------------------------------------

void chat_list_load(chat_list_c& list, const storage_folder_c& folder) {
    list.clear();
    list.reserve(folder.count());
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* item = folder.get(i);
        // The static_cast below relies on this test.
        if (item->kind() != servlib::storage_kind_folder) {
            DAchtung("Dialog tree is no folder: %s", item->name().c_str());
            continue;
        }
        auto tree = std::make_unique<chat_c>();
        tree->load(static_cast<const storage_folder_c&>(*item));
        list.push_back(std::move(tree));
    }
    // Look-ups are binary searches by id, while folders list their trees by
    // name ("10" before "9"): order by id, keeping the first of equal ids.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    // The index stays put after an erase because the next tree has moved into its place: for ids
    // 5, 5, 5, 9 two erases happen at index 1, then 9 is compared and kept. The stable sort
    // ensures that the survivor is the one read first.
    for (std::size_t i = 1; i < list.size();) {
        if (list[i]->id == list[i - 1]->id) {
            DAchtung("Dialog tree %u defined twice: the first is kept", list[i]->id);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

std::unique_ptr<storage_folder_c> chat_list_save(const chat_list_c& list, const char* name) {
    auto folder = std::make_unique<storage_folder_c>(name);
    for (const auto& tree : list) folder->add(tree->save().release());
    return folder;
}

chat_c* chat_list_find(const chat_list_c& list, std::uint32_t id) {
    // Each comparison reads a tree of its own, so probes are dear. Dialog
    // ids run nearly dense: a guess from the range's end ids lands on the
    // tree, or close to it, in one or two probes; the binary search of what
    // the probes leave does the rest. Before lo every id is below the one
    // sought, from hi on none is.
    std::size_t lo = 0;
    std::size_t hi = list.size();
    for (int probe = 0; probe < 2 && lo < hi; ++probe) {
        const std::uint32_t low = list[lo]->id;
        const std::uint32_t high = list[hi - 1]->id;
        // Empties the range at lo, so lower_bound returns lo and the final comparison decides: a
        // match if the id equals low, nothing if it is smaller.
        if (id <= low) {
            hi = lo;
            break;
        }
        if (id > high) {
            lo = hi;
            break;
        }
        // Here low < id <= high, so the divisor is not 0 and the guess stays within lo to hi - 1.
        // The product is taken in 64 bits because it can exceed 32. For ids 10, 11, 12, 14, 15 and
        // a wanted 14, 4 * 4 / 5 gives index 3, a hit at once.
        const std::size_t guess =
            lo + static_cast<std::size_t>(static_cast<std::uint64_t>(id - low) * (hi - 1 - lo) / (high - low));
        const std::uint32_t at = list[guess]->id;
        if (at == id) return list[guess].get();
        if (at < id)
            lo = guess + 1;
        else
            hi = guess;
    }
    // For ids 1, 2, 3, 50 and a wanted 3, the probes hit index 0 and then 1, leaving lo at 2 and
    // hi at 4 for this search, which finds index 2.
    const auto it = std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                     list.begin() + static_cast<std::ptrdiff_t>(hi), id,
                                     [](const auto& tree, std::uint32_t key) { return tree->id < key; });
    // The result may be the range's own end, which is still a valid element when hi was lowered,
    // so it is tested against the end of the whole list and then by id.
    return it != list.end() && (*it)->id == id ? it->get() : nullptr;
}

// ---- Lua -----------------------------------------------------------------------------------

std::unique_ptr<lua_BaseValue> lua_call_value(lua_funcset_c& lua, const char* function, const char* argument) {
    lua_State* state = lua.GetLuaStateMachine();
    // Remembered so that the one lua_settop below can drop whatever the call left, on success and
    // on failure alike.
    const int top = lua_gettop(state);
    lua_getglobal(state, function != nullptr ? function : "");
    lua_pushstring(state, argument != nullptr ? argument : "");
    std::unique_ptr<lua_BaseValue> value;
    // The call consumes the function and its argument and leaves exactly one value: the result,
    // nil if the function returned none, or the error.
    if (lua_pcall(state, 1, 1, 0) != 0) {
        // Null when the error value is neither a string nor a number. The text belongs to Lua, so
        // it is reported before the stack is cut back.
        const char* error = lua_tostring(state, -1);
        DAchtung("Error executing lua function '%s':\n%s", function != nullptr ? function : "",
                 error != nullptr ? error : "");
    } else {
        // Must be captured before lua_settop takes the result off the stack.
        value = lua_BaseValue::from_stack(state, -1);
    }
    lua_settop(state, top);
    return value;
}
