// Dialog trees ("chats"): a tree (chat_c) of nodes (chat_snap_c: one speech
// of a character with a condition and answers), each answer
// (chat_answer_c) with the player's text, the node it leads to, a
// condition, quest-node requirements and changes and an action list. The
// session reads every tree of the game into one list ordered by id; the
// dialog processor works on a running copy of a tree.
#pragma once

#include "game/scenario/condition.h"
#include "game/scenario/logic_action.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class lua_BaseValue;
class lua_funcset_c;
class quest_c;
struct item_use_ctx_s;

class chat_answer_c final : public action_container_c {
public:
    // "on" bits.
    static constexpr std::uint32_t kOncePerGame = 1;
    static constexpr std::uint32_t kOncePerConversation = 2;
    static constexpr std::uint32_t kAutoSave = 4;

    chat_answer_c() = default;

    void load(const servlib::storage_folder_c& folder);
    // An unnamed folder: "te", "he", "sn", "on", then "qm", "qc", "co" when
    // there is something in them, then "ac".
    std::unique_ptr<servlib::storage_folder_c> save() const;

    // Running the action list alone stays available beside the answer's own
    // execute.
    using action_container_c::execute;
    // Applies the quest changes (then steps an updated quest) and runs the
    // actions; true when it did something.
    bool execute(logic_unit_c* unit, quest_c* quest, item_use_ctx_s* item);
    // The quest requirements, then the condition.
    bool enabled(logic_unit_c* unit, quest_c* quest, item_use_ctx_s* item) const;
    // The next name unless it begins with "$", else empty.
    servlib::storage_name_t next_node() const;
    // The number after "$chat" (0 when it does not parse), else 0.
    std::uint32_t linked_tree() const;
    // True when every action, nested ones included, may run at once inside
    // the conversation (variables, quests, armies, embryos, items, events).
    bool is_immediate();

    servlib::storage_wstr_t text;   // "te"
    servlib::storage_wstr_t reply;  // "he"
    servlib::storage_name_t next{"$eod"};  // "sn"
    std::unique_ptr<condition_simple_c> condition;  // "co"
    std::map<std::string, std::uint32_t> quest_changes;       // "qm"
    std::map<std::string, std::uint32_t> quest_requirements;  // "qc"
    std::uint32_t flags = 0;  // "on"
};

class chat_snap_c {
public:
    // "f" bits.
    static constexpr std::uint32_t kAutomatic = 1;
    static constexpr std::uint32_t kOncePerGame = 2;
    static constexpr std::uint32_t kOncePerConversation = 4;

    chat_snap_c() = default;
    virtual ~chat_snap_c() = default;
    chat_snap_c(const chat_snap_c&) = delete;
    chat_snap_c& operator=(const chat_snap_c&) = delete;

    void load(const servlib::storage_folder_c& folder);
    // An unnamed folder: "f", "t", "r", "v", "g", then "c" with a condition,
    // then "a".
    std::unique_ptr<servlib::storage_folder_c> save() const;
    // True without a condition, else the condition with the unit as self.
    bool available(logic_unit_c* unit, item_use_ctx_s* item) const;

    servlib::storage_name_t name;   // "g"
    servlib::storage_name_t sound;  // "v"
    std::uint32_t speaker = 0;      // "r"
    servlib::storage_wstr_t text;   // "t"
    std::vector<std::unique_ptr<chat_answer_c>> answers;  // "a"
    std::uint32_t flags = 0;                              // "f"
    std::unique_ptr<condition_simple_c> condition;        // "c"
};

class chat_c {
public:
    // "f" bits.
    static constexpr std::uint32_t kQuestBound = 1;
    static constexpr std::uint32_t kReady = 2;

    chat_c() = default;
    chat_c(const chat_c&) = delete;
    chat_c& operator=(const chat_c&) = delete;

    // Reads a tree; a new tree's fields take the keys' values (absent: 0 or
    // empty). Nodes are rebuilt from "cs".
    void load(const servlib::storage_folder_c& folder);
    // A folder named by the decimal id: "uid", "st", "f", then "a", "q", "p"
    // when not 0, then "cs".
    std::unique_ptr<servlib::storage_folder_c> save() const;

    chat_snap_c* find_node(const char* name) const;
    // Questions on the current node's answers (an index past the answers
    // answers as for no current node).
    servlib::storage_wstr_t current_answer_text(std::size_t index) const;
    bool current_answer_acts(std::size_t index) const;
    bool current_answer_ends(std::size_t index) const;
    bool current_node_automatic() const;
    // True when an answer begins a quest the running pool does not hold;
    // otherwise adds each "$chat" link (once) to the list and answers false.
    bool offers_new_quest(std::vector<std::uint32_t>& trees) const;

    std::uint32_t id = 0;                 // "uid"
    servlib::storage_name_t start;        // "st"
    std::uint32_t quest = 0;              // "q"
    std::uint32_t actor = 0;              // "a"
    std::uint32_t priority = 10;          // "p"
    std::vector<std::unique_ptr<chat_snap_c>> nodes;  // "cs"
    chat_snap_c* current = nullptr;       // not owned; not stored
    std::uint32_t flags = 0;              // "f"
};

using chat_list_c = std::vector<std::unique_ptr<chat_c>>;

// Destroys the list's trees, then one tree per child of the folder (a
// child that is no folder is skipped and reported), ordered by id whatever
// the folder's order; of two trees with one id the first read is kept (the
// other reported with DAchtung).
void chat_list_load(chat_list_c& list, const servlib::storage_folder_c& folder);
// A folder holding every tree in list order.
std::unique_ptr<servlib::storage_folder_c> chat_list_save(const chat_list_c& list, const char* name);
chat_c* chat_list_find(const chat_list_c& list, std::uint32_t id);

// Calls the global Lua function with one text and captures its one result
// (or none). A failure is reported with DAchtung and gives none; the Lua
// stack is left as it was found.
std::unique_ptr<lua_BaseValue> lua_call_value(lua_funcset_c& lua, const char* function, const char* argument);
