/*
 * Keeps a quest as a graph of nodes and transitions, converts it to and from storage folders, and
 * advances it while it is active. load or copy_of builds the graph, begin enters the initial nodes
 * and queues a first step, and update decides on each pass whether step runs again. A step picks
 * the enabled transitions, leaves their sources, runs their actions and then fires them. Firing
 * goes through enter_processing, which also applies stage changes, reward points and a node's
 * quest state. The flags word ties these together: kUpdated records that a node was entered, and
 * kRestep asks for another step.
 */
#include "game/scenario/quest.h"

#include "game/scenario/chat.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace {

// Passed with the line number to scenario_folder_cast, so a bad folder can be traced to the quest
// loader.
const char* const kQuestSource = "quest";

// The game UI when it exists (the quests skip journal stages, reward points
// and notifications without it).
game_ui_port_c* quest_game_ui() {
    if (!GameUiExists() || g_core == nullptr) return nullptr;
    return g_core->ui.get();
}

void quest_put_uint(storage_folder_c& f, const char* key, std::uint32_t v) {
    f.add(new servlib::storage_uint_c(key, v));
}
void quest_put_int(storage_folder_c& f, const char* key, std::int32_t v) {
    f.add(new servlib::storage_int_c(key, v));
}

// A file item of little-endian u32 values; its count is size / 4 (trailing
// bytes ignored). Anything but a file reads as no values.
std::vector<std::uint32_t> quest_read_u32s(const storage_item_base_c* item) {
    std::vector<std::uint32_t> values;
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return values;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    if (bytes == nullptr) return values;
    values.reserve(size / 4);
    // The bound i + 4 <= size drops an incomplete last value: a 10-byte file gives two values,
    // read at 0 and 4, and bytes 8 and 9 are ignored.
    for (std::uint32_t i = 0; i + 4 <= size; i += 4)
        values.push_back(static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                         static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                         static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    return values;
}

// The inverse of quest_read_u32s. Shifting makes the low byte come first whatever the host's byte
// order: 0x01020304 is stored as 04 03 02 01.
servlib::storage_file_c* quest_u32_file(const char* name, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
    return new servlib::storage_file_c(name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A condition cloned through its storage form (null stays null).
std::unique_ptr<condition_simple_c> quest_clone_condition(const condition_simple_c* condition) {
    // The round trip through a folder gives the copy its own condition objects, so no state is
    // shared with the source. A condition whose save yields no folder also clones to null.
    if (condition == nullptr) return nullptr;
    const std::unique_ptr<storage_folder_c> stored = condition->save();
    if (!stored) return nullptr;
    return condition_create(*stored);
}

// May be null; the callers check for it, so without a registry notices are dropped and choice
// texts stay unresolved.
lu_storage_c* quest_registry() { return scenario_port().session_registry(); }

// Calls f with every folder child of the named folder (other children are
// skipped); nothing when the folder is absent.
template <class F>
void quest_each_folder(const storage_folder_c& parent, const char* key, F&& f) {
    const storage_folder_c* list = parent.find_folder(key);
    if (list == nullptr) return;
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const storage_item_base_c* item = list->get(i);
        if (item->kind() == servlib::storage_kind_folder) f(static_cast<const storage_folder_c&>(*item));
    }
}

// Lengths are compared first, so a label that merely starts with the text does not match, and
// memcmp stays within both strings.
bool quest_label_is(const quest_node_c& node, const char* label, std::size_t length) {
    return node.label.length() == length && std::memcmp(node.label.c_str(), label, length) == 0;
}

}  // namespace

// Counts every month as 31 days and every year as 12 such months, so later dates give larger
// values before the wrap, but differences are not true seconds. Day 30 of month 4 counts as 30 +
// 31 * 4 = 154 days and day 1 of month 5 as 156, two days apart.
std::uint32_t quest_change_time(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                std::uint32_t minute, std::uint32_t second) {
    // Signed 64-bit arithmetic lets the year difference and the final subtraction go below zero
    // without disturbing the other terms.
    const std::int64_t t =
        static_cast<std::int64_t>(second) +
        60 * (static_cast<std::int64_t>(minute) +
              60 * (static_cast<std::int64_t>(hour) +
                    24 * (static_cast<std::int64_t>(day) +
                          31 * (static_cast<std::int64_t>(month) +
                                12 * (static_cast<std::int64_t>(year) - 2007))))) -
        23325146;
    // A negative total wraps modulo 2^32, so -1 becomes 0xFFFFFFFF.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t));
}

// ---- nodes ----------------------------------------------------------------------------------

std::unique_ptr<storage_folder_c> quest_node_c::save() const {
    auto folder = std::make_unique<storage_folder_c>(label);
    if (!acts.empty()) {
        auto* stgact = new storage_folder_c("STGACT");
        // Written for the format only: load skips this item because it is not a file and counts
        // the acts itself.
        quest_put_uint(*stgact, "CNT", static_cast<std::uint32_t>(acts.size()));
        for (std::size_t i = 0; i < acts.size(); ++i) {
            std::uint8_t bytes[8];
            // Each act is two little-endian words: the stage uid in bytes 0 to 3 and the new state
            // in bytes 4 to 7.
            for (int b = 0; b < 4; ++b) {
                bytes[b] = static_cast<std::uint8_t>(acts[i].stage >> (8 * b));
                bytes[4 + b] = static_cast<std::uint8_t>(acts[i].state >> (8 * b));
            }
            stgact->add(new servlib::storage_file_c(std::to_string(i).c_str(), bytes, 8));
        }
        folder->add(stgact);
    }
    quest_put_int(*folder, "qe", qe);
    quest_put_int(*folder, "x", x);
    quest_put_int(*folder, "y", y);
    // The mask keeps kInitial, kActive and kRewardPoint. kActive is among them, so the saved graph
    // remembers which nodes are active.
    quest_put_uint(*folder, "f", flags & 7u);
    // The label is also the folder's name; load prefers this item when both are there.
    folder->add(new servlib::storage_str_c("t", label));
    return folder;
}

void quest_node_c::load(const storage_folder_c& folder) {
    acts.clear();
    if (const storage_folder_c* stgact = folder.find_folder("STGACT")) {
        // "CNT" is not trusted: every 8-byte file item is one act.
        for (std::uint32_t i = 0; i < stgact->count(); ++i) {
            const storage_item_base_c* item = stgact->get(i);
            if (item->kind() != servlib::storage_kind_file) continue;
            if (static_cast<const servlib::storage_file_c*>(item)->size() != 8) continue;
            const std::vector<std::uint32_t> v = quest_read_u32s(item);
            acts.push_back({v[0], v[1]});
        }
    }
    qe = folder.get_int("qe", 0);
    x = folder.get_int("x", 0);
    y = folder.get_int("y", 0);
    flags = folder.get_uint("f", 0);
    // Without "t" the node keeps the label it was constructed with, which quest_c::load takes from
    // the folder's name.
    if (folder.find_item("t") != nullptr) label = folder.get_str("t");
}

// ---- transitions ---------------------------------------------------------------------------

std::unique_ptr<storage_folder_c> quest_transition_c::save() const {
    auto folder = std::make_unique<storage_folder_c>();
    quest_put_int(*folder, "x", x);
    quest_put_int(*folder, "y", y);
    quest_put_uint(*folder, "f", flags & 15u);
    folder->add(new servlib::storage_str_c("e", choice));
    // release hands the folder over to its new parent, which owns it from here on.
    folder->add(action_container_c::save("ac").release());
    if (condition) {
        // The condition's folder is wrapped as the only child of "c", where load looks for it. A
        // condition that gives no stored form writes no "c" and reads back as null.
        if (std::unique_ptr<storage_folder_c> stored = condition->save()) {
            auto* c = new storage_folder_c("c");
            c->add(stored.release());
            folder->add(c);
        }
    }
    folder->add(quest_u32_file("fa", sources));
    folder->add(quest_u32_file("ta", targets));
    // "oc" is written only when some target has a condition; without it load leaves the list
    // empty, which means the same.
    bool any = false;
    for (const auto& tc : target_conditions) any = any || tc != nullptr;
    if (any) {
        auto* oc = new storage_folder_c("oc");
        // One entry per target keeps the positions parallel. With two targets and a condition only
        // on the second, "oc" holds an unsigned 0 and then a folder; leaving out the first entry
        // would move the condition to the wrong target.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            std::unique_ptr<storage_folder_c> stored;
            if (i < target_conditions.size() && target_conditions[i]) stored = target_conditions[i]->save();
            if (stored)
                oc->add(stored.release());
            else
                oc->add(new servlib::storage_uint_c("", 0u));
        }
        folder->add(oc);
    }
    return folder;
}

void quest_transition_c::load(const storage_folder_c& folder) {
    condition.reset();
    target_conditions.clear();
    // Empties the inherited action list. The load below is skipped when "ac" is absent or empty,
    // so old actions would otherwise survive a reload.
    clear();
    x = folder.get_int("x", 0);
    y = folder.get_int("y", 0);
    flags = folder.get_uint("f", 0);
    choice = folder.get_str("e");
    if (const storage_folder_c* ac = folder.find_folder("ac"); ac != nullptr && ac->count() > 0)
        action_container_c::load(ac);
    if (const storage_item_base_c* c_item = folder.find_item("c")) {
        const storage_folder_c* c = scenario_folder_cast(c_item, kQuestSource, __LINE__);
        if (c->count() > 0) {
            const storage_folder_c* stored = scenario_folder_cast(c->get(0), kQuestSource, __LINE__);
            condition = condition_create(*stored);
        }
    }
    // The node indexes are taken as read and may lie past the node array; node_at turns such an
    // index into null when it is used.
    sources = quest_read_u32s(folder.find_item("fa"));
    targets = quest_read_u32s(folder.find_item("ta"));
    if (const storage_item_base_c* oc_item = folder.find_item("oc")) {
        const storage_folder_c* oc = scenario_folder_cast(oc_item, kQuestSource, __LINE__);
        for (std::uint32_t i = 0; i < oc->count(); ++i) {
            const storage_item_base_c* entry = oc->get(i);
            // An empty unsigned item stands for a target without a condition.
            if (entry->kind() == servlib::storage_kind_uint) {
                target_conditions.emplace_back();
                continue;
            }
            const storage_folder_c* stored = scenario_folder_cast(entry, kQuestSource, __LINE__);
            target_conditions.push_back(condition_create(*stored));
        }
    }
}

void quest_transition_c::copy_from(const quest_transition_c& other) {
    flags = other.flags & 15u;
    choice = other.choice;
    sources = other.sources;
    targets = other.targets;
    condition = quest_clone_condition(other.condition.get());
    target_conditions.clear();
    for (const auto& tc : other.target_conditions) target_conditions.push_back(quest_clone_condition(tc.get()));
    // The base's save and load are named explicitly because this class has its own, which handle
    // the whole transition. Going through a folder gives the copy its own action objects.
    const std::unique_ptr<storage_folder_c> actions = other.action_container_c::save("ac");
    action_container_c::load(actions.get());
}

// A missing or null condition never fails, which is what allows target_conditions to be shorter
// than targets.
bool quest_transition_c::target_condition_fails(std::size_t index, const condition_ctx_s& context) const {
    if (index >= target_conditions.size() || !target_conditions[index]) return false;
    return !target_conditions[index]->check(context);
}

bool quest_transition_c::is_enabled(quest_c& quest) {
    const condition_ctx_s context = quest.condition_context();
    if (condition && !condition->check(context)) return false;
    // An index past the node array counts as inactive, so in a transition that needs all its
    // sources it blocks the transition.
    auto active = [&quest](std::uint32_t index) {
        const quest_node_c* node = quest.node_at(index);
        return node != nullptr && (node->flags & quest_node_c::kActive) != 0;
    };
    // With kAnySource one active source is enough, and an empty source list never passes. Without
    // it every source must be active, and an empty list passes.
    if ((flags & kAnySource) != 0) {
        bool any = false;
        for (std::uint32_t s : sources) any = any || active(s);
        if (!any) return false;
    } else {
        for (std::uint32_t s : sources)
            if (!active(s)) return false;
    }
    // Choice transitions do not look at their targets' state, because fire may switch some targets
    // on and others off in the same pass.
    if ((flags & (kChoiceModulo | kChoiceFallback)) != 0) return true;
    // A plain transition is enabled only while all its targets are inactive, which keeps it from
    // firing again into a node already active. With kInverted one inactive target suffices.
    // Without targets the plain form is enabled and the inverted one is not.
    if ((flags & kInverted) == 0) {
        for (std::uint32_t t : targets)
            if (active(t)) return false;
        return true;
    }
    for (std::uint32_t t : targets)
        if (!active(t)) return true;
    return false;
}

bool quest_transition_c::fire(quest_c& quest) {
    // kUpdated is cleared for the duration of the call so that the end can tell whether this
    // transition entered a node; the earlier value is put back afterwards.
    const std::uint32_t remembered = quest.flags & quest_c::kUpdated;
    quest.flags &= ~quest_c::kUpdated;
    const condition_ctx_s context = quest.condition_context();
    if ((flags & (kChoiceModulo | kChoiceFallback)) == 0) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // A target whose own condition fails is passed over and the remaining targets are
            // still entered.
            if (target_condition_fails(i, context)) continue;
            quest.enter_node(targets[i]);
        }
    } else {
        storage_name_t text = choice;
        // The choice text may be a reference, resolved against the quest's unit; without a
        // registry the raw text is read as a number.
        if (lu_storage_c* registry = quest_registry()) text = registry->resolve_reference(quest.unit(), choice);
        // In the default rounding mode halves go to the even neighbour, so 2.5 selects 2 and 3.5
        // selects 4.
        const double rounded = std::nearbyint(static_cast<double>(text.to_float()));
        std::int64_t r = static_cast<std::int64_t>(rounded);
        std::int64_t n = static_cast<std::int64_t>(targets.size());
        bool fallback = false;
        if ((flags & kChoiceFallback) != 0) {
            // With four targets n becomes 3: r from 0 to 2 selects one of the first three, while r
            // = -1 or r = 3 picks the last one.
            --n;  // the last target is the fallback (none without targets)
            fallback = n >= 0 && (r < 0 || r >= n);
        }
        // Runs after the fallback decision, so that decision uses the unreduced r. With n = 3, r =
        // 7 becomes 1. A negative r keeps its sign (-1 % 3 is -1), so it matches no index. The n >
        // 0 test prevents a division by zero.
        if ((flags & kChoiceModulo) != 0 && n > 0) r %= n;
        const bool inverted = (flags & kInverted) != 0;
        for (std::int64_t i = 0; i < n; ++i) {
            // A target that fails its condition keeps its present active bit and gets no notice.
            if (target_condition_fails(static_cast<std::size_t>(i), context)) continue;
            const std::uint32_t index = targets[static_cast<std::size_t>(i)];
            quest_node_c* node = quest.node_at(index);
            if (node == nullptr) continue;
            // Normally target r is switched on and the others off; inverted, target r is switched
            // off and the others on.
            const bool on = inverted ? i != r : i == r;
            if (on) {
                node->flags |= quest_node_c::kActive;
                // enter_processing is called rather than enter_node because the notice for both
                // outcomes is given once below.
                quest.enter_processing(index);
            } else {
                node->flags &= ~quest_node_c::kActive;
            }
            quest.notice(*node, on);
        }
        // n was lowered by one, so here it is the index of the last target.
        if (fallback && !target_condition_fails(static_cast<std::size_t>(n), context))
            quest.enter_node(targets[static_cast<std::size_t>(n)]);
    }
    // enter_processing sets kUpdated, so a call that only switched targets off reports false.
    const bool entered = (quest.flags & quest_c::kUpdated) != 0;
    quest.flags |= remembered;
    return entered;
}

// ---- rewards ---------------------------------------------------------------------------------

void quest_reward_c::save(storage_folder_c& folder) const {
    quest_put_int(folder, "qcpi", qcpi);
    // The box items go into the same folder as "qcpi", as clones, so the reward keeps its own.
    for (std::uint32_t i = 0; i < box.count(); ++i) folder.add(box.get(i)->clone());
}

void quest_reward_c::load(const storage_folder_c& folder) {
    qcpi = folder.get_int("qcpi", -1);
    box.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const storage_item_base_c* item = folder.get(i);
        const char* key = item->name().c_str();
        // Both points have their own fields. Keeping them in the box as well would write the keys
        // twice at the next save.
        if (std::strcmp(key, "qcpi") == 0 || std::strcmp(key, "qrcpi") == 0) continue;
        box.add(item->clone());
    }
}

// ---- the quest ---------------------------------------------------------------------------------

quest_c::quest_c() = default;

quest_c::~quest_c() = default;

// load and copy_of create nodes and transitions through these virtual functions, so a derived
// quest can supply its own types when it loads.
std::unique_ptr<quest_node_c> quest_c::create_node(const storage_name_t& label) {
    return std::make_unique<quest_node_c>(label);
}

std::unique_ptr<quest_transition_c> quest_c::create_transition() { return std::make_unique<quest_transition_c>(); }

std::unique_ptr<quest_c> quest_c::copy_of(const quest_c& library) {
    auto quest = std::make_unique<quest_c>();
    quest->uid = library.uid;
    quest->etm = library.etm;
    quest->prd = library.prd;
    quest->dif = library.dif;
    quest->tick = library.tick;
    quest->tkact = library.tkact;
    quest->name = library.name;
    quest->task = library.task;
    quest->done = library.done;
    // Drops the run-time bits, so a copy never starts with a pending step.
    quest->flags = library.flags & kStoredFlags;
    quest->stages = library.stages;
    for (const quest_reward_slot_s& slot : library.rewards) {
        quest_reward_slot_s copy;
        copy.record = slot.record;
        // The copy gets no reward object, so the point that object would have supplied is stored
        // in the slot itself.
        copy.qrcpi = slot.effective_point();
        quest->rewards.push_back(std::move(copy));
    }
    for (const auto& node : library.nodes) {
        auto copy = quest->create_node(node->label);
        copy->flags = node->flags & 7u;
        copy->acts = node->acts;
        copy->qe = node->qe;
        quest->nodes.push_back(std::move(copy));
    }
    for (const auto& transition : library.transitions) {
        auto copy = quest->create_transition();
        copy->copy_from(*transition);
        quest->transitions.push_back(std::move(copy));
    }
    // The copy rests in a state that step ignores until begin makes it active.
    quest->sta = kFailed;
    quest->cpi = library.cpi;
    quest->changed = 0;
    // The library quest's unit is reused when it has one; the registry is searched by name only
    // when it does not.
    if (logic_unit_c* unit = library.unit())
        quest->unit_.set_target(unit);
    else
        quest->bind_unit();
    return quest;
}

std::unique_ptr<storage_folder_c> quest_c::save() const {
    auto folder = std::make_unique<storage_folder_c>();
    quest_put_uint(*folder, "uid", uid);
    quest_put_uint(*folder, "prd", prd);
    quest_put_uint(*folder, "dif", dif);
    folder->add(new servlib::storage_double_c("tick", tick));
    quest_put_int(*folder, "sta", sta);
    quest_put_uint(*folder, "flg", flags & kStoredFlags);
    folder->add(new servlib::storage_wstr_c("name", name));
    folder->add(new servlib::storage_wstr_c("task", task));
    folder->add(new servlib::storage_wstr_c("done", done));
    quest_put_uint(*folder, "tkact", tkact);
    quest_put_int(*folder, "cpi", cpi);
    quest_put_uint(*folder, "etm", etm);
    if (!rewards.empty()) {
        auto* list = new storage_folder_c("rewards");
        for (const quest_reward_slot_s& slot : rewards) {
            auto* f = new storage_folder_c();
            // The slot's point and the reward's own keys share one folder; load tells them apart
            // by name and by the number of items.
            quest_put_int(*f, "qrcpi", slot.qrcpi);
            if (slot.reward) slot.reward->save(*f);
            list->add(f);
        }
        folder->add(list);
    }
    // The order of these folders is the node numbering that the transitions' source and target
    // lists refer to, so it must be kept.
    auto* node_list = new storage_folder_c("nodes");
    for (const auto& node : nodes) node_list->add(node->save().release());
    folder->add(node_list);
    auto* trans = new storage_folder_c("trans");
    for (const auto& transition : transitions) trans->add(transition->save().release());
    folder->add(trans);
    if (!stages.empty()) {
        auto* qsl = new storage_folder_c("QSL");
        for (const quest_stage_s& stage : stages) {
            auto* f = new storage_folder_c();
            f->add(new servlib::storage_wstr_c("label", stage.label));
            quest_put_uint(*f, "uid", stage.uid);
            quest_put_int(*f, "state", stage.state);
            if (!stage.acts.empty()) f->add(quest_u32_file("acts", stage.acts));
            qsl->add(f);
        }
        folder->add(qsl);
    }
    return folder;
}

void quest_c::load(const storage_folder_c& folder) {
    uid = folder.get_uint("uid", 0);
    prd = folder.get_uint("prd", 0);
    dif = folder.get_uint("dif", 0);
    const storage_item_base_c* tick_item = folder.find_item("tick");
    tick = tick_item != nullptr ? tick_item->get_double() : 0.0;
    sta = folder.get_int("sta", 0);
    // The whole word is replaced: run-time bits are cleared.
    flags = folder.get_uint("flg", 0) & kStoredFlags;
    name = folder.get_wstr("name");
    task = folder.get_wstr("task");
    done = folder.get_wstr("done");
    tkact = folder.get_uint("tkact", 0);
    cpi = folder.get_int("cpi", -1);
    etm = folder.get_uint("etm", 0);

    rewards.clear();
    quest_each_folder(folder, "rewards", [this](const storage_folder_c& f) {
        quest_reward_slot_s slot;
        const bool has_point = f.find_item("qrcpi") != nullptr;
        if (has_point) slot.qrcpi = f.get_int("qrcpi", -1);
        // Anything besides "qrcpi" means a reward object was stored. A folder with just "qrcpi"
        // has count 1 and gives an empty slot; one with "qrcpi" and "qcpi" has count 2 and gives a
        // reward.
        if (f.count() > (has_point ? 1u : 0u)) {
            slot.reward = std::make_unique<quest_reward_c>();
            slot.reward->load(f);
        }
        rewards.push_back(std::move(slot));
    });
    // Must follow the reading of uid, since the unit is looked up by it.
    bind_unit();

    nodes.clear();
    quest_each_folder(folder, "nodes", [this](const storage_folder_c& f) {
        // The folder's name serves as the label until the node's load finds a "t" item.
        auto node = create_node(f.name());
        node->load(f);
        nodes.push_back(std::move(node));
    });
    transitions.clear();
    quest_each_folder(folder, "trans", [this](const storage_folder_c& f) {
        auto transition = create_transition();
        transition->load(f);
        transitions.push_back(std::move(transition));
    });
    stages.clear();
    quest_each_folder(folder, "QSL", [this](const storage_folder_c& f) {
        quest_stage_s stage;
        stage.label = f.get_wstr("label");
        stage.uid = f.get_uint("uid", 0);
        stage.state = f.get_int("state", 0);
        stage.acts = quest_read_u32s(f.find_item("acts"));
        stages.push_back(std::move(stage));
    });
}

void quest_c::bind_unit() {
    const std::string id = "quest_" + std::to_string(uid);
    lu_storage_c* registry = quest_registry();
    logic_unit_c* unit = registry != nullptr ? registry->find_by_id(id.c_str(), false) : nullptr;
    // For uid 12 the name sought is "quest_12". When it is missing, the hook is left as it was. A
    // quest without a unit still moves through its nodes, but step skips the transitions' actions.
    if (unit == nullptr) {
        DAchtung("quest [%u] has no logic unit", uid);
        return;
    }
    unit_.set_target(unit);
}

logic_unit_c* quest_c::unit() const { return unit_.get<logic_unit_c>(); }

quest_node_c* quest_c::find_node(const char* label) const {
    // A null label is treated as one of length 0.
    const std::size_t length = label != nullptr ? std::strlen(label) : 0;
    for (const auto& node : nodes)
        if (quest_label_is(*node, label, length)) return node.get();
    return nullptr;
}

quest_node_c* quest_c::node_at(std::uint32_t index) const {
    return index < nodes.size() ? nodes[index].get() : nullptr;
}

std::int32_t quest_c::find_stage(std::uint32_t stage_uid) const {
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].uid == stage_uid) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t quest_c::stage_state(std::int32_t index) const {
    // Negative indexes are covered too, so the -1 of find_stage can be passed on directly and
    // yields 4.
    if (index < 0 || static_cast<std::size_t>(index) >= stages.size()) return 4;
    return stages[static_cast<std::size_t>(index)].state;
}

condition_ctx_s quest_c::condition_context() {
    condition_ctx_s context;
    // Null when the quest has no unit, so self is not guaranteed to a condition.
    context.self = unit();
    context.quest = this;
    return context;
}

// ---- progress ------------------------------------------------------------------------------

void quest_c::notice(const quest_node_c& node, bool on) const {
    // Nodes without a label are not announced, as the registry is told of a change by quest uid
    // and label.
    if (node.label.length() == 0) return;
    if (lu_storage_c* registry = quest_registry()) registry->mark_quest_changed(uid, node.label.c_str(), on);
}

void quest_c::enter_processing(std::uint32_t index) {
    quest_node_c* node = node_at(index);
    if (node == nullptr) return;
    node->flags |= quest_node_c::kActive;
    flags |= kUpdated;
    if (quest_game_ui() != nullptr) {
        // The reward point is settled before the node's state is set below, because completion
        // hands out the rewards of cpi, which this call may just have moved.
        select_reward_point(index, (node->flags & quest_node_c::kRewardPoint) != 0);
        apply_stage_acts(*node);
    }
    // Comes last: a node that closes the quest must still change its stages, and apply_stage_acts
    // does nothing once the state is kClosed. It stands outside the UI test, so the state changes
    // without a UI as well.
    if (node->qe != 0) set_state(static_cast<std::uint32_t>(node->qe));
}

void quest_c::enter_node(std::uint32_t index) {
    quest_node_c* node = node_at(index);
    if (node == nullptr) return;
    enter_processing(index);
    notice(*node, true);
}

// Unlike entering, leaving does not set kUpdated and so does not ask for a step by itself.
void quest_c::leave_node(std::uint32_t index) {
    quest_node_c* node = node_at(index);
    if (node == nullptr) return;
    node->flags &= ~quest_node_c::kActive;
    notice(*node, false);
}

void quest_c::apply_stage_acts(const quest_node_c& node) {
    // Stages stay as they are in an unlisted or closed quest.
    if ((flags & kListed) == 0 || sta == kClosed) return;
    for (const stage_act_s& act : node.acts) {
        const std::int32_t index = find_stage(act.stage);
        if (index < 0) continue;
        quest_stage_s& stage = stages[static_cast<std::size_t>(index)];
        // An act that repeats the current state causes neither a UI request nor a notification.
        if (stage.state == static_cast<std::int32_t>(act.state)) continue;
        stage.state = static_cast<std::int32_t>(act.state);
        if (game_ui_port_c* ui = quest_game_ui()) ui->request(0x4);
        // Makes the next update show the journal message. Several stage changes before then share
        // one message.
        changed = 1;
    }
}

void quest_c::flag_actors_changed() const { scenario_port().flag_actors_changed(); }

void quest_c::assign_dialogs(bool give) const {
    chat_list_c* chats = scenario_port().chats();
    actor_list_c* actors = g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
    if (chats == nullptr || actors == nullptr) return;
    for (const auto& tree : *chats) {
        if (tree->quest != uid || (tree->flags & chat_c::kQuestBound) == 0) continue;
        actor_c* actor = actor_c::find_by_id(*actors, tree->actor);
        if (actor == nullptr) continue;
        // The edit is made on a separate list, which set_chats then puts in place.
        std::vector<std::uint32_t> list = actor->chats();
        const auto at = std::find(list.begin(), list.end(), tree->id);
        // Nothing to do when the dialog is already there on giving or already gone on taking. This
        // prevents duplicates and guarantees that erase gets a valid position.
        if (give == (at != list.end())) continue;
        if (give)
            list.push_back(tree->id);
        else
            list.erase(at);
        actor->set_chats(std::move(list));
        actor->set_flags(actor->flags() | actor_c::kReevaluate);
    }
}

void quest_c::begin() {
    for (quest_stage_s& stage : stages) stage.state = 0;
    tick = 0.0;
    // State and cpi are set before any node is entered, because an initial node may change either
    // of them, and stage acts would be refused if the quest were still closed.
    sta = kActive;
    cpi = -1;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        quest_node_c* node = nodes[i].get();
        const bool initial = (node->flags & quest_node_c::kInitial) != 0;
        if (initial)
            enter_processing(i);
        else
            node->flags &= ~quest_node_c::kActive;
        if (node->label.length() != 0) notice(*node, (node->flags & quest_node_c::kActive) != 0);
    }
    // Comes after the nodes: an initial node with a non-zero qe calls set_state, which takes the
    // dialogs away.
    assign_dialogs(true);
    // The first step runs from the core's queue and not inside begin, so the caller finishes
    // first.
    if (g_core != nullptr) g_core->post_deferred(&step_);
    flag_actors_changed();
}

void quest_c::step() {
    if (sta != kActive) return;
    // A local list: an action may step quests again (the quest action).
    std::vector<quest_transition_c*> fired;
    // All transitions are tested before anything changes, so they judge the same state and their
    // order does not decide which are enabled. Two transitions sharing a source can both be
    // picked.
    for (const auto& transition : transitions)
        if (transition->is_enabled(*this)) fired.push_back(transition.get());
    // Sources are left before any transition fires, so a node that is both source and target ends
    // up active again.
    for (quest_transition_c* transition : fired)
        for (std::uint32_t source : transition->sources) leave_node(source);
    bool again = false;
    std::vector<quest_transition_c*> remembered;
    for (quest_transition_c* transition : fired) {
        // Actions may change what the conditions test, so a transition with actions asks for
        // another step even if it enters no node.
        if (transition->action_count() > 0) again = true;
        if (logic_unit_c* own = unit()) {
            la_execute_params_s params;
            params.self = own;
            params.target = own;
            params.quest = this;
            transition->execute(params);
        }
        if (remembered.size() < kMaxFired) remembered.push_back(transition);
    }
    // Targets move only after the actions of all picked transitions have run, so no action sees a
    // node entered by this loop.
    for (quest_transition_c* transition : remembered)
        if (transition->fire(*this)) again = true;
    if (again) flags |= kRestep;
}

bool quest_c::update() {
    if (changed != 0) {
        if ((flags & kListed) != 0 && sta != kClosed) {
            if (game_ui_port_c* ui = quest_game_ui()) {
                const char* label =
                    sta == kCompleted ? "questcomplete" : sta == kFailed ? "questfailed" : "questsupdated";
                const servlib::wstr_c text = ModuleCore_c::make_label(label);
                ui->show_map_message(text.c_str(), 5.0f);
                // A quest that is no longer active is not made the tracked one when this stat is
                // set.
                if (!ui->stat_get_bool("qhs") || sta == kActive) ui->set_tracked_quest(uid);
            }
        }
        // Cleared even if nothing was shown, so a change made without a UI does not produce a late
        // message.
        changed = 0;
    }
    if (sta != kActive) return false;
    if ((flags & kPeriodic) != 0) {
        // A NaN would never compare below zero and stop the quest for good, while minus infinity
        // would use up the full step limit on every update.
        if (!std::isfinite(tick)) {
            DAchtung("quest [%u]: bad periodic tick, restarted at 0", uid);
            tick = 0.0;
        }
        const double frame = g_core != nullptr ? g_core->frame_dt : 0.0;
        // tick counts down in thousandths of frame_dt's unit. With tick 10 and a frame of 0.016 it
        // falls to -6; a prd of 1111 then raises it to 1105 and one step runs.
        tick -= frame * 1000.0;
        if (prd == 0) {
            // No period: one step per update, never a catch-up without end.
            if (tick >= 0.0) return false;
            tick = 0.0;
            step();
            return true;
        }
        int steps = 0;
        // The limit bounds the work after a long frame. A tick still below zero is kept, so the
        // remaining steps follow in later updates.
        while (tick < 0.0 && steps < kMaxPeriodicSteps) {
            tick += static_cast<double>(prd);
            step();
            ++steps;
        }
        return steps > 0;
    }
    if ((flags & (kUpdated | kRestep)) != 0) {
        // Cleared before the step, since step may set it again for the next update. kUpdated is
        // left set, so an active quest that has entered a node is stepped on each update and its
        // conditions are tested again.
        flags &= ~kRestep;
        step();
        return true;
    }
    return false;
}

void quest_c::set_state(std::uint32_t state) {
    const bool differs = static_cast<std::int32_t>(state) != sta;
    // A request of 0 closes the quest; it does not mean kActive, although that constant is 0. A
    // quest is therefore activated through begin and not here. This path leaves etm unchanged.
    if (state == 0) {
        sta = kClosed;
    } else {
        sta = static_cast<std::int32_t>(state);
        // Not tied to a change of state: a repeated request for state 2 runs the completion again.
        if (state == 2 && quest_game_ui() != nullptr) handle_completion();
        // A repeated request for the same state keeps the time of the first change.
        if (differs) {
            platform::SYSTEMTIME now{};
            platform::GetSystemTime(&now);
            etm = quest_change_time(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
        }
    }
    assign_dialogs(false);
    if (differs) flag_actors_changed();
}

// Acts on every node with the label, whereas find_node and is_node_active look at the first one
// only.
void quest_c::set_node_active(const char* label, bool on) {
    const std::size_t length = label != nullptr ? std::strlen(label) : 0;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        quest_node_c* node = nodes[i].get();
        if (!quest_label_is(*node, label, length)) continue;
        if (on)
            enter_processing(i);
        else
            node->flags &= ~quest_node_c::kActive;
        notice(*node, on);
    }
}

void quest_c::toggle_node(const char* label) {
    const std::size_t length = label != nullptr ? std::strlen(label) : 0;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        quest_node_c* node = nodes[i].get();
        if (!quest_label_is(*node, label, length)) continue;
        // Set for both directions, so switching a node off here also leads to a step, unlike
        // set_node_active with on false.
        flags |= kUpdated;
        node->flags ^= quest_node_c::kActive;
        const bool now_active = (node->flags & quest_node_c::kActive) != 0;
        // The bit is already flipped; this adds the stage acts, reward point and quest state that
        // go with entering a node.
        if (now_active) enter_processing(i);
        notice(*node, now_active);
    }
}

bool quest_c::is_node_active(const char* label) const {
    const quest_node_c* node = find_node(label);
    return node != nullptr && (node->flags & quest_node_c::kActive) != 0;
}

void quest_c::count_tasks() const {
    if (sta == kClosed) return;
    scenario_port_c& port = scenario_port();
    for (const quest_stage_s& stage : stages) {
        if (stage.state != 1) continue;
        // An actor listed in two stages of state 1 is counted twice.
        for (std::uint32_t id : stage.acts) port.add_actor_task(id);
    }
}
