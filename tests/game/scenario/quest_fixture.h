// Pieces the quest tests share: stored forms of quests, nodes and
// transitions made in memory, a game UI that records what the quests show,
// and a fixture with the core module, the game UI and an action that notes
// the quest and unit it ran for.
#pragma once

#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"

#include "tests/game/scenario/scenario_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace questtest {

using servlib::storage_folder_c;

// Stores each value as four bytes, lowest first, by shifting, so the result doesn't depend on the
// host's byte order: 258 becomes 2, 1, 0, 0. An empty list gives a file of size zero. The new
// object comes back as a raw pointer, which the builders below hand straight to a folder's add.
inline servlib::storage_file_c* u32_file(const char* name, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    return new servlib::storage_file_c(name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A condition that holds (an empty AND) or fails (an empty OR).
inline storage_folder_c* fixed_condition(bool holds) {
    auto* c = new storage_folder_c("COMPLEX");
    // Nothing but lf is stored, so it alone picks the result: 1 for the AND, true without
    // operands, 0 for the OR, false without them.
    c->add(new servlib::storage_int_c("lf", holds ? 1 : 0));
    return c;
}

// The label is written twice, as the folder's name and as its t text. A node without acts gets no
// STGACT folder at all, rather than one with a count of zero.
inline storage_folder_c* node_folder(const char* label, std::uint32_t flags, std::int32_t qe = 0,
                                     const std::vector<stage_act_s>& acts = {}) {
    auto* n = new storage_folder_c(label);
    if (!acts.empty()) {
        auto* stg = new storage_folder_c("STGACT");
        stg->add(new servlib::storage_uint_c("CNT", static_cast<std::uint32_t>(acts.size())));
        // Entries are named by position, and CNT must agree with how many there are. One act with
        // stage 5 and state 1 gives CNT 1 and a file "0" of eight bytes: 5, 0, 0, 0, 1, 0, 0, 0.
        for (std::size_t i = 0; i < acts.size(); ++i)
            stg->add(u32_file(std::to_string(i).c_str(), {acts[i].stage, acts[i].state}));
        n->add(stg);
    }
    n->add(new servlib::storage_int_c("qe", qe));
    n->add(new servlib::storage_uint_c("f", flags));
    n->add(new servlib::storage_str_c("t", label));
    return n;
}

// Target conditions: -1 none, 0 fails, 1 holds.
struct transition_spec_s {
    // The order of the arguments matters, as tests fill them in by position: {0, {0}, {1}, "", {},
    // -1, true} is flags 0, source 0, target 1, no choice text, no target conditions, no
    // condition, and a noted run.
    transition_spec_s(std::uint32_t f = 0, std::vector<std::uint32_t> s = {}, std::vector<std::uint32_t> t = {},
                      const char* e = "", std::vector<int> tc = {}, int c = -1, bool n = false)
        : flags(f), sources(std::move(s)), targets(std::move(t)), choice(e), target_conditions(std::move(tc)),
          condition(c), note(n) {}
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> sources;
    std::vector<std::uint32_t> targets;
    // Holds the pointer without copying the text, so the text must outlive the spec, as a string
    // literal does.
    const char* choice = "";
    std::vector<int> target_conditions;
    // Uses the codes of the target conditions; a negative value leaves the c folder out.
    int condition = -1;
    bool note = false;  // an action that notes the run
};

inline storage_folder_c* transition_folder(const transition_spec_s& spec) {
    auto* t = new storage_folder_c();
    t->add(new servlib::storage_uint_c("f", spec.flags));
    t->add(new servlib::storage_str_c("e", spec.choice));
    auto* ac = new storage_folder_c("ac");
    // A TIMER entry loads as whatever kind_timer is registered to make, so the run is noted only
    // while the fixture's replacement is in place.
    if (spec.note) ac->add(new storage_folder_c("TIMER"));
    t->add(ac);
    if (spec.condition >= 0) {
        auto* c = new storage_folder_c("c");
        c->add(fixed_condition(spec.condition == 1));
        t->add(c);
    }
    t->add(u32_file("fa", spec.sources));
    t->add(u32_file("ta", spec.targets));
    if (!spec.target_conditions.empty()) {
        auto* oc = new storage_folder_c("oc");
        // A -1 still writes a placeholder, so that later conditions keep their position: {-1, 1}
        // gives the placeholder at index 0 and the condition that holds at index 1.
        for (int tc : spec.target_conditions) {
            if (tc < 0)
                oc->add(new servlib::storage_uint_c("", 0u));
            else
                oc->add(fixed_condition(tc == 1));
        }
        t->add(oc);
    }
    return t;
}

// A quest folder: uid, state, flags, nodes (labels "n0", "n1", ... with the
// given flags) and transitions.
inline storage_folder_c* quest_folder(std::uint32_t uid, std::int32_t sta, std::uint32_t flags,
                                      const std::vector<std::uint32_t>& node_flags,
                                      const std::vector<transition_spec_s>& transitions) {
    auto* q = new storage_folder_c();
    q->add(new servlib::storage_uint_c("uid", uid));
    q->add(new servlib::storage_int_c("sta", sta));
    q->add(new servlib::storage_uint_c("flg", flags));
    auto* nodes = new storage_folder_c("nodes");
    // Names follow the position, so the second node can be reached as "n1". The nodes take the
    // default qe of 0 and have no acts.
    for (std::size_t i = 0; i < node_flags.size(); ++i)
        nodes->add(node_folder(("n" + std::to_string(i)).c_str(), node_flags[i]));
    q->add(nodes);
    auto* trans = new storage_folder_c("trans");
    for (const auto& spec : transitions) trans->add(transition_folder(spec));
    q->add(trans);
    return q;
}

// Bit i stands for node i, so nodes 0 and 2 active give 5. The shift is on a 32-bit value, which
// limits this to quests of at most 32 nodes.
inline std::uint32_t active_mask(const quest_c& quest) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < quest.nodes.size(); ++i)
        if ((quest.nodes[i]->flags & quest_node_c::kActive) != 0) mask |= 1u << i;
    return mask;
}

class quest_test_ui_c final : public game_ui_port_c {
public:
    // Stats with any other name read false, whatever the flag says.
    bool stat_get_bool(const char* name) const override { return std::string(name) == "qhs" && qhs; }
    bool show_map_message(const char16_t* text, float seconds) override {
        std::string narrow;
        // Keeps the low byte of each unit, which is enough for the plain ASCII texts the tests
        // compare.
        for (const char16_t* c = text; *c != 0; ++c) narrow.push_back(static_cast<char>(*c));
        messages.push_back(narrow);
        last_seconds = seconds;
        return true;
    }
    void set_tracked_quest(std::uint32_t uid) override {
        // The base still does its own tracking; the counter goes up on a repeated uid too, so
        // tests can see redundant calls.
        game_ui_port_c::set_tracked_quest(uid);
        ++tracked_calls;
    }

    bool qhs = false;
    std::vector<std::string> messages;
    float last_seconds = 0.0f;
    std::uint32_t tracked_calls = 0;
};

// Notes "<quest uid>:<self unit>" for every run.
inline std::vector<std::string>& noted_runs() {
    // One list for the whole process, which outlives a test; SetUp has to clear it.
    static std::vector<std::string> runs;
    return runs;
}

class quest_note_action_c final : public logic_action_c {
public:
    quest_note_action_c() : logic_action_c(kind_timer) {}
    void execute(la_execute_params_s& p) override {
        // A run for quest 2 with unit quest_2 is noted as "2:quest_2"; without a quest the uid is
        // 0, without a unit the name is "-".
        noted_runs().push_back(std::to_string(p.quest != nullptr ? p.quest->uid : 0u) + ":" +
                               (p.self != nullptr ? p.self->name().c_str() : "-"));
    }
};

class quest_test_c : public scenario_test_c {
protected:
    void SetUp() override {
        scenario_test_c::SetUp();
        core = ModuleCore_c::Instance();
        core->frame_dt = 0.0;
        // Has to come before a test loads its quests, since a TIMER action read earlier would not
        // be the noting one.
        logic_action_register_kind(logic_action_c::kind_timer,
                                   [] { return std::unique_ptr<logic_action_c>(new quest_note_action_c); });
        noted_runs().clear();
    }
    void TearDown() override {
        // The registrations and singletons are reached through free and static functions, so they
        // would outlast the test if left. The UI goes while the core that owns it still exists.
        logic_action_register_kind(logic_action_c::kind_timer, nullptr);
        without_ui();
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_quest_pool_factory(nullptr);
        ModuleCore_c::Destroy();
        scenario_test_c::TearDown();
    }
    // The core owns the UI; the returned pointer is for looking at what was recorded and is good
    // until without_ui.
    quest_test_ui_c* with_ui() {
        auto made = std::make_unique<quest_test_ui_c>();
        quest_test_ui_c* ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        return ui;
    }
    void without_ui() {
        // The reverse of with_ui: the flag drops before the object goes, so it is not up with no
        // UI behind it.
        SetGameUiExists(false);
        core->ui.reset();
    }
    // Takes over the folder and frees it on return, so callers must not use the folder afterwards.
    std::unique_ptr<quest_c> load_quest(storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> folder(owned);
        auto quest = std::make_unique<quest_c>();
        quest->load(*folder);
        return quest;
    }

    ModuleCore_c* core = nullptr;
};

}  // namespace questtest
