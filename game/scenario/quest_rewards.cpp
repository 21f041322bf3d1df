// Quest rewards (records of the embryo world handed to the hero at reward
// points and at completion), their journal text, contracts (quests about
// beating an enemy hero, confirmed in a box before the rewards come) and the
// hero titles the completed quests earn.
#include "game/scenario/quest.h"
#include "game/scenario/quest_info.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"
#include "engine/servlib/text/servlang.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;

namespace {

// Null when there is no game UI or no core, so callers have a single pointer to test.
game_ui_port_c* quest_rewards_ui() {
    if (!GameUiExists() || g_core == nullptr) return nullptr;
    return g_core->ui.get();
}

// Without a server there is no world; rewards are then neither handed out nor described.
embryo_world_if_c* quest_rewards_world() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr ? server->embryo_world() : nullptr;
}

// The box that answers a contract's completion message: it reaches the
// quest's listener by hook, so a quest deleted while the box is up leaves
// an answer that does nothing.
class quest_box_answer_c final : public gui_listener_c {
public:
    explicit quest_box_answer_c(quest_c::kontrakt_ok_flush_reward_c* listener) : listener_(listener) {}
    bool answer() override {
        auto* listener = listener_.get<quest_c::kontrakt_ok_flush_reward_c>();
        return listener != nullptr ? listener->answer() : true;
    }

private:
    servlib::hook_s listener_;
};

// The quests whose completion earns titles, by table index.
constexpr std::uint32_t kTitleQuests[17] = {
    0x4F151AAC, 0x1D7FCB53, 0x59AF5826, 0x1A5E62C1, 0x08734A32, 0x65021210, 0x0658706E, 0x50447508, 0x66865CC9,
    0x08868F8D, 0x1278D9B3, 0x71FD9911, 0x4743F5EB, 0x75A94F66, 0x71D00A67, 0x284746D9, 0x34E5BA18,
};

// A title rule: every quest of `all` completed, or any quest of `any`.
struct title_rule_s {
    // A rule uses one of the two masks and leaves the other 0, which hero_title takes as not in
    // use.
    std::uint32_t all;  // bit k: table index k
    std::uint32_t any;
    const char* title;
};
// Packs table indexes into a mask: 9 and 10 give 512 + 1024 = 1536.
constexpr std::uint32_t title_bits(std::initializer_list<int> ks) {
    std::uint32_t bits = 0;
    for (int k : ks) bits |= 1u << k;
    return bits;
}
// The first rule that holds gives the title.
const title_rule_s kTitleRules[] = {
    {title_bits({9, 10, 11, 2, 13, 1, 12, 5, 6, 3, 4}), 0, "lord_of_netan"},
    {title_bits({9, 10, 11, 2, 13, 1, 12}), 0, "dark_lord_seven_kingdoms"},
    {title_bits({5, 6, 3, 4, 9, 10}), 0, "idol_orcs_demons_vampires"},
    {title_bits({9, 10}), 0, "nightmare"},
    {title_bits({2, 13}), 0, "conqueror_elves_lands"},
    {title_bits({1, 12}), 0, "horror_undeground_kingdoms"},
    {title_bits({5, 6}), 0, "big_lord_demon"},
    {title_bits({3, 4}), 0, "grand_chief_all_orcs"},
    {0, title_bits({14, 15, 16}), "danger_of_seas"},
    {title_bits({7}), 0, "friend_of_conung"},
    {title_bits({8}), 0, "land_collector"},
    {title_bits({2}), 0, "friend_of_dark_elves"},
    {title_bits({1}), 0, "dwarves_danger"},
    {title_bits({0}), 0, "last_hope_of_darkness"},
};

servlib::storage_wstr_t quest_rewards_wide(const char16_t* text, std::uint32_t length) {
    return servlib::storage_wstr_t(std::u16string(text, length).c_str());
}

}  // namespace

// ---- placing -------------------------------------------------------------------------------

void quest_c::place_rewards(const char* prefix, embryo_world_if_c& world) {
    // Ties each reward slot to a world record with a name built from prefix, uid and slot
    // position: prefix a, quest 7, slot 2 gives a_7_2. The name depends on the slot order, so
    // reordering the rewards would tie slots to the wrong existing records.
    for (std::size_t i = 0; i < rewards.size(); ++i) {
        quest_reward_slot_s& slot = rewards[i];
        const std::string name =
            std::string(prefix != nullptr ? prefix : "") + "_" + std::to_string(uid) + "_" + std::to_string(i);
        // A record already in the world is taken over, so placing the rewards again makes no
        // second one.
        if (embryo_world_record_s* found = world.find(name.c_str())) {
            slot.record.set_target(found);
            continue;
        }
        if (!slot.reward) continue;  // nothing a box could be made of
        // The check only reports; the record is still made with the quest's own difficulty.
        if (game_ui_port_c* ui = quest_rewards_ui(); ui != nullptr && dif > ui->highest_difficulty())
            DAchtung("Anomalous quest difficulty: %i (quest [%u])", static_cast<int>(dif), uid);
        // The world takes a reward in stored form, so it is first saved into a temporary folder.
        storage_folder_c box("reward");
        slot.reward->save(box);
        slot.record.set_target(
            world.add_box_record(name.c_str(), dif + 1024, embryo_world_if_c::kRecordReward, box));
    }
}

void quest_pool_c::place_rewards(const char* prefix, embryo_world_if_c& world) {
    for (const auto& quest : quests_) quest->place_rewards(prefix, world);
}

// ---- reward points and hand-out ------------------------------------------------------------

void quest_c::select_reward_point(std::uint32_t node_index, bool reward_point) {
    // A node that is no reward point merely records its index in cpi, and only if some slot names
    // it. A reward point hands out its own slots or, having none, those of the recorded point.
    // With slots for nodes 3 and 5, passing node 5 sets cpi to 5, and a later reward point at node
    // 8 hands out the slots of 5.
    for (const quest_reward_slot_s& slot : rewards) {
        if (slot.qrcpi != static_cast<std::int32_t>(node_index)) continue;
        if (reward_point)
            hand_out_rewards(static_cast<std::int32_t>(node_index));
        else
            cpi = static_cast<std::int32_t>(node_index);
        // One matching slot is enough, since hand_out_rewards itself goes through all slots of the
        // point.
        return;
    }
    if (reward_point) hand_out_rewards(cpi);
}

void quest_c::hand_out_rewards(std::int32_t point) {
    if (embryo_world_if_c* world = quest_rewards_world()) {
        for (const quest_reward_slot_s& slot : rewards) {
            embryo_world_record_s* record = slot.record_ptr();
            // Slots of other points are skipped, as are those that place_rewards has not tied to a
            // record.
            if (slot.qrcpi != point || record == nullptr) continue;
            if (world->can_hand_out(*record, embryo_world_if_c::kFlushReward))
                world->flush(*record, nullptr, embryo_world_if_c::kFlushReward);
        }
    }
    // Runs even when there was no world or no matching slot, since the title depends on completed
    // quests and not on rewards.
    update_hero_title();
}

void quest_c::handle_completion() {
    // Generating the text runs the generator scripts once, as showing it would.
    (void)reward_text();
    // A listener exists from show_completion_message until its box is answered. While it does, a
    // contract's rewards wait: the point is stored and done set to 0, which lets the answer hand
    // them out. With no box pending they come at once.
    if (tkact != 0 && listener_) {
        listener_->point = cpi;
        listener_->done = 0;
        return;
    }
    hand_out_rewards(cpi);
}

// Joins the configured label and the text of each record at the current point. Without a world or
// fitting records just the label is left.
servlib::storage_wstr_t quest_c::reward_text() const {
    servlib::lang_str_t text;
    const servlib::block_par_c& config = game_config().config_table();
    if (const servlib::block_par_c* labels = config.get_block(u"labels"))
        if (const servlib::bp_str_t* label = labels->get_par(u"reward")) text = *label;
    // The generator's name is configured in wide characters but passed on as a narrow string, so
    // it is converted one character at a time.
    std::string generator;
    if (const servlib::bp_str_t* name = config.get_par(u"reward_text_generator"))
        for (std::uint32_t i = 0; i < name->length(); ++i) generator += zv::wideCharToAnsi((*name)[i]);
    embryo_world_if_c* world = quest_rewards_world();
    if (world != nullptr) {
        for (const quest_reward_slot_s& slot : rewards) {
            const embryo_world_record_s* record = slot.record_ptr();
            if (record == nullptr || slot.effective_point() != cpi) continue;
            const servlib::storage_wstr_t part = world->reward_text(*record, generator.c_str());
            // Empty parts are dropped, or the list would show a stray comma.
            if (part.length() == 0) continue;
            text += part.c_str();
            text += u", ";
        }
    }
    const std::uint32_t n = text.length();
    // Each part leaves a comma and a space behind it, and the last pair becomes a full stop: parts
    // A and B give "A, B, " of length 6, cut to 4 and ended as "A, B."
    if (n >= 2 && text[n - 2] == u',' && text[n - 1] == u' ') {
        servlib::lang_str_t cut(std::u16string(text.c_str(), n - 2).c_str());
        cut += u".";
        text = cut;
    }
    return quest_rewards_wide(text.c_str(), text.length());
}

// ---- contracts -----------------------------------------------------------------------------

bool quest_c::kontrakt_ok_flush_reward_c::answer() {
    // Copied to a local because the reset below destroys this object; no member may be used after
    // it.
    quest_c* quest = quest_;
    // done is 0 once handle_completion has stored the point. If the box is answered before that,
    // nothing is handed out here; the listener goes, and the later completion hands out directly.
    if (done == 0) {
        (void)quest->reward_text();
        quest->hand_out_rewards(point);
    }
    quest->listener_.reset();  // deletes this listener
    return true;
}

void quest_c::show_completion_message() {
    game_ui_port_c* ui = quest_rewards_ui();
    if (ui == nullptr) return;
    // Lets the pool's next step_updated step this quest if it is active, unless clear_updated runs
    // before it.
    flags |= kUpdated;
    // The plain completion text is the fallback when the template or the language is missing.
    servlib::lang_str_t text(done.c_str());
    if (const servlib::block_par_c* templates = game_config().config_table().get_block(u"templates"))
        if (const servlib::block_par_c* quest_templates = templates->get_block(u"quest"))
            if (const servlib::bp_str_t* frame = quest_templates->get_par(u"donemsg");
                frame != nullptr && g_core != nullptr && g_core->language) {
                servlib::lang_str_t built;
                g_core->language->build_text(built, *frame, servlib::lang_str_t(done.c_str()), true);
                text = built;
            }
    // Registered before the box opens, so that qst tags in its text can be answered from this
    // quest.
    auto* info = new quest_info_c(uid);
    ui->register_info_container("qst", info);
    info->release();  // the registry keeps its own reference
    // A listener still waiting is kept, so a second message does not lose a point already stored
    // in it.
    if (!listener_) listener_ = std::make_unique<kontrakt_ok_flush_reward_c>(this);
    ui->message_box("amb", std::u16string(text.c_str(), text.length()).c_str(), 256,
                    std::make_unique<quest_box_answer_c>(listener_.get()), nullptr, nullptr, true, false);
}

void quest_pool_c::on_enemy_hero_defeated(std::uint32_t actor_id) {
    if (quest_rewards_ui() == nullptr) return;
    // This pass comes before contracts are taken from the library, so those closed below show no
    // box.
    for (std::size_t i = 0; i < quests_.size(); ++i)
        if (quests_[i]->tkact == actor_id) quests_[i]->show_completion_message();
    const quest_pool_c* library = scenario_port().quest_library();
    if (library == nullptr) return;
    for (std::size_t i = 0; i < library->count(); ++i) {
        const quest_c* contract = library->at(i);
        // contains also sees quests added by this very loop, so a uid occurring twice in the
        // library is taken once.
        if (contract->tkact != actor_id || contains(contract->uid)) continue;
        // Its target is gone: the contract can never be offered again.
        if (quest_c* taken = add(*contract)) taken->set_state(quest_c::kClosed);
    }
}

// ---- hero titles ---------------------------------------------------------------------------

const char* quest_c::hero_title() {
    // Without a pool no bit is set, no rule holds and the title is empty.
    const quest_pool_c* pool = running_quest_pool();
    std::uint32_t done_bits = 0;
    if (pool != nullptr)
        for (int k = 0; k < 17; ++k) {
            const quest_c* quest = pool->find(kTitleQuests[k]);
            if (quest != nullptr && quest->sta == kCompleted) done_bits |= 1u << k;
        }
    // Order matters, as wide rules stand before the narrower ones they include. With only index 2
    // completed the mask is 4: the rule for 2 and 13 needs 8196 and fails, and the later rule for
    // 2 alone gives friend_of_dark_elves.
    for (const title_rule_s& rule : kTitleRules) {
        // The test for 0 is needed: an empty mask would match any progress, and the rule that uses
        // any would hold from the start.
        if (rule.all != 0 && (done_bits & rule.all) == rule.all) return rule.title;
        if (rule.any != 0 && (done_bits & rule.any) != 0) return rule.title;
    }
    return "";
}

void quest_c::update_hero_title() {
    if (ModuleLogicServer_c::existing() == nullptr) return;
    const char* title = hero_title();
    if (*title == '\0') return;
    logic_unit_c* hero = scenario_port().hero_unit();
    // A variable named after the title marks it as already given, so repeated hand-outs do not
    // call the script again.
    if (hero == nullptr || hero->vars().find(title) != nullptr) return;
    if (lua_funcset_c* lua = logic_game_lua()) {
        lua->push_logic_context(hero);
        lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
        const lua_StringValue argument(title);
        lua_call_global(*lua, "hero_change_title", {&argument});
    }
    // Set after the script call, and also when there is no Lua state to call.
    hero->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t(title), 0));
}
