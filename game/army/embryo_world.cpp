/*
 * Keeps the world's embryo records in one list sorted by name, rolls their contents and hands them
 * to units. load_index, add_location and insert fill index_.records and keep names_ as a copy of
 * the names at the same positions; searches run on names_ and use the position in the record list,
 * so the two must change together. pregenerate_world rolls contents into each chosen record's
 * pregen, flush hands them out or rolls them on demand, and the location passes carry record state
 * to the objects in play. Rolls in a pass share one random state, so their order decides the
 * results.
 */
#include "game/army/embryo_world.h"
#include "game/army/boxgen.h"
#include "game/army/pregen.h"

#include "game/army/embryo_army.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {


// Request bit: the contents stay in the record after the hand-out.
constexpr std::uint32_t kKeepContents = 0x10000;
// Request bit: contents rolled for the flush count as made on request.
constexpr std::uint32_t kFlushOnRequest = 0x40000;

// The first unit of the registry on that location whose map object has that
// uid: the uid it holds while unbound by id, else its client's.
logic_unit_c* live_object_unit(const lu_storage_c& registry, const std::string& location, std::uint32_t uid) {
    // The first match in registry order wins. A unit on another location is dropped before its uid
    // is looked at, so an equal uid elsewhere is no match.
    for (std::uint32_t i = 0; i < registry.count(); ++i) {
        logic_unit_c* unit = registry.at(i);
        if (unit == nullptr || location != unit->location().c_str()) continue;
        std::uint32_t object = 0;
        if ((unit->flags() & logic_unit_c::kClientUid) != 0)
            object = unit->stored_uid();
        else if (!logic_client_uid(unit->client(), &object))
            continue;
        if (object == uid) return unit;
    }
    return nullptr;
}


}  // namespace

// Position of the first name not less than key, or names_.size() when all are less. The order is
// strcmp's, the same as in the sorts; a different comparison in either place would make the binary
// search miss records.
std::size_t army_embryo_world_c::lower_name(const char* key) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), key, [](const std::string& name, const char* k) {
        return std::strcmp(name.c_str(), k) < 0;
    });
    return static_cast<std::size_t>(it - names_.begin());
}

// Has to follow any bulk load or sort of the records; insert keeps the copy in step by itself.
void army_embryo_world_c::rebuild_names() {
    names_.clear();
    names_.reserve(index_.records.size());
    for (const auto& record : index_.records) names_.emplace_back(record->name.c_str());
}

// When several records share the name, the lower bound lands on the first of them. The list keeps
// ownership; a null name or no exact match gives null.
embryo_world_record_s* army_embryo_world_c::find(const char* name) {
    if (name == nullptr) return nullptr;
    const std::size_t at = lower_name(name);
    return at < names_.size() && names_[at] == name ? index_.records[at].get() : nullptr;
}

// Smallest id from 1 up that no record's embryo holds, found by walking the sorted uids. With 1,
// 2, 2, 4 in use the candidate goes to 2, then 3, the second 2 is skipped, and 4 ends the walk, so
// 3 comes back.
std::uint32_t army_embryo_world_c::free_embryo_id() const {
    std::vector<std::uint32_t> used;
    used.reserve(index_.records.size());
    for (const auto& record : index_.records)
        if (record->embryo) used.push_back(record->embryo->uid);
    std::sort(used.begin(), used.end());
    std::uint32_t id = 1;
    for (std::uint32_t u : used) {
        // Passes over 0 and repeated uids; without this a repeat would push the candidate past an
        // id that is free.
        if (u < id) continue;
        if (u > id) break;
        ++id;
    }
    return id;
}

// Puts a new box embryo, read from the folder, into the index. The returned pointer is not the
// caller's to free; it stays good while the record is in the list, since later inserts move only
// the owning pointers.
embryo_world_record_s* army_embryo_world_c::add_box_record(const char* name, std::uint32_t difficulty,
                                                           std::uint32_t flags,
                                                           const servlib::storage_folder_c& box) {
    auto record = std::make_unique<army_embryo_record_s>();
    record->name = name != nullptr ? name : "";
    record->difficulty = difficulty;
    record->flags = army_embryo_record_s::kNotIndexed | army_embryo_record_s::kIndexRecord;
    auto made = std::make_unique<embryo_box_c>();
    made->init(box);
    // Set after init, so the chance and the uid stand whatever the folder holds. The record is not
    // in the list yet, so the id search sees only the others.
    made->chance = 100;
    made->uid = free_embryo_id();
    record->embryo = std::move(made);
    record->flags |= flags;
    army_embryo_record_s* kept = record.get();
    // insert clears kNotIndexed, so neither the bit set above nor one passed in flags survives.
    insert(std::move(record));
    return kept;
}

void army_embryo_world_c::load_index(const servlib::storage_folder_c& folder) {
    index_.load(folder, true);
    // In name order; records of one name keep their saved order.
    for (auto& record : index_.records) record->flags &= ~army_embryo_record_s::kNotIndexed;
    std::stable_sort(index_.records.begin(), index_.records.end(), [](const auto& a, const auto& b) {
        return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    rebuild_names();
}

void army_embryo_world_c::insert(std::unique_ptr<army_embryo_record_s> record) {
    record->flags &= ~army_embryo_record_s::kNotIndexed;
    // After every record of the same name: the sort is stable.
    const char* key = record->name.c_str();
    // With names a, b, b, c a new b gets position 3, behind the last b.
    const auto at = std::upper_bound(names_.begin(), names_.end(), key, [](const char* k, const std::string& name) {
        return std::strcmp(k, name.c_str()) < 0;
    });
    // Kept as a number because inserting into names_ invalidates the iterator, and the record list
    // needs the same position.
    const auto position = at - names_.begin();
    names_.insert(at, key);
    index_.records.insert(index_.records.begin() + position, std::move(record));
}

// A record that is not an army_embryo_record_s, or has no embryo, cannot be handed out; otherwise
// the embryo itself judges the flags.
bool army_embryo_world_c::can_hand_out(const embryo_world_record_s& record, std::uint32_t flags) {
    const auto* own = dynamic_cast<const army_embryo_record_s*>(&record);
    return own != nullptr && own->embryo && own->embryo->accepts(flags);
}

// Fills the unit in one of two ways: by copying variables of the live map object, or by flushing
// rolled contents, which are rolled first if the record has none. False means the embryo refused,
// the roll gave nothing or there was no unit; otherwise the second way returns flush_to_lu's
// answer.
bool army_embryo_world_c::flush(embryo_world_record_s& record, logic_unit_c* unit, std::uint32_t flags) {
    auto* own = dynamic_cast<army_embryo_record_s*>(&record);
    // The keep bit only concerns what becomes of the record afterwards, so it is masked out of the
    // question to the embryo.
    if (own == nullptr || !own->embryo || !own->embryo->accepts(flags & ~kKeepContents)) return false;
    const char* name = record.name.c_str();
    const char* dot = std::strchr(name, '.');
    // The location is the part before the first dot: "town.guard" gives "town". A name without a
    // dot or with a leading one gives no location, and gauid 0 no object, so both go on to the
    // rolled contents.
    if (unit != nullptr && unit->registry() != nullptr && record.gauid != 0 && dot != nullptr && dot != name) {
        const std::string location(name, dot);
        if (const logic_unit_c* object = live_object_unit(*unit->registry(), location, record.gauid)) {
            if (const logic_var_c* army = object->vars().find(".army"))
                unit->vars().put(std::make_unique<logic_var_c>(*army), army->name());
            // Without a hero on the object the unit loses its own, so an earlier hero does not
            // stay beside the copied army.
            if (const logic_var_c* hero = object->vars().find(".ehero"))
                unit->vars().put(std::make_unique<logic_var_c>(*hero), hero->name());
            else
                unit->vars().remove(".ehero");
            // This way leaves pregen and shop alone: nothing is rolled and the keep bit has no
            // effect.
            return true;
        }
    }
    // Contents already rolled, by the world pass or a flush with the keep bit, are reused as they
    // are.
    if (!own->pregen) {
        std::uint32_t request = kEmbryoApplyChance | (own->flags & army_embryo_record_s::kTakesPart);
        if ((flags & kFlushOnRequest) != 0) request |= kEmbryoOnRequest;
        std::unique_ptr<pregen_c> made;
        {
            embryo_generation_name_scope_c naming(name);
            made = own->embryo->pregenerate({embryo_generation_state(), own->difficulty}, index_.general, request, name);
        }
        // Cleared even when the roll gave nothing, so goods of earlier contents do not outlive
        // them.
        own->shop.reset();
        if (!made) return false;
        own->embryo->init_assortment(own->shop, made.get());
        // Kept in the record (with the keep bit it stays there).
        own->pregen = std::move(made);
    }
    // Comes after the roll: with no unit and no hero the call fails, but the rolled contents stay
    // in the record for a later flush.
    if (unit == nullptr && g_core != nullptr && g_core->session) unit = g_core->session->get_hero_lu();
    if (unit == nullptr) return false;
    const bool result = own->pregen->flush_to_lu(own->embryo.get(), unit, flags);
    // Dropped even when flush_to_lu returned false, so the next flush rolls anew.
    if ((flags & kKeepContents) == 0) own->pregen.reset();
    return result;
}

// Rolls nothing to answer: the text is empty unless the record holds contents now and they derive
// from embpg_base_pregen_s.
servlib::storage_wstr_t army_embryo_world_c::reward_text(const embryo_world_record_s& record, const char* generator) {
    const auto* own = dynamic_cast<const army_embryo_record_s*>(&record);
    const auto* box = own != nullptr ? dynamic_cast<const embpg_base_pregen_s*>(own->pregen.get()) : nullptr;
    if (box == nullptr) return {};
    return servlib::storage_wstr_t(box->reward_text(generator).c_str());
}

bool army_embryo_world_c::open_box(logic_unit_c& unit, const servlib::storage_folder_c& embox,
                                   std::uint32_t difficulty) {
    army_open_box(unit, embox, difficulty);
    return true;
}

// Works on a temporary box that does not join the index: the script fills one variant, the box
// rolls it and box_fill_unit passes the result on. False comes only from a variant that offers
// nothing; a roll without a usable record still returns true and leaves the unit as it was.
bool army_embryo_world_c::fill_arena_box(logic_unit_c& unit, atom_c* atom, std::uint32_t* state, std::uint32_t value,
                                         const char* script, const char* box_name, std::uint32_t difficulty) {
    // Replaces a missing caller state, so script and roll then start from 0 and nothing carries
    // over to the next call.
    std::uint32_t fallback = 0;
    if (state == nullptr) state = &fallback;
    embryo_box_c box;
    auto variant = std::make_unique<box_variant_s>();
    exec_genbox_script(*variant, state, script != nullptr ? script : "", value);
    if (box_variant_offers_nothing(*variant)) return false;
    box.variants.push_back(std::move(variant));
    const std::string name = std::string("init4arena:") + (box_name != nullptr ? box_name : "");
    embryo_generation_name_scope_c scope(name.c_str());
    std::unique_ptr<pregen_c> rolled = box.pregenerate({state, difficulty}, index_.general, 1, name.c_str());
    if (auto* record = dynamic_cast<embpg_base_pregen_s*>(rolled.get())) box_fill_unit(*record, box, atom, unit);
    return true;
}

// Finds an amount by rolling a temporary box whose only variant has box_name as the text of
// resource slot 1. No unit receives anything, but the roll works on the shared generation state,
// so this is no pure query. Gives 0 when the roll yields no embpg_bpregen_s.
std::int32_t army_embryo_world_c::roll_arena_loot(const char* box_name, std::uint32_t difficulty) {
    static constexpr std::size_t kMoneySlot = 1;
    embryo_box_c box;
    auto variant = std::make_unique<box_variant_s>();
    variant->resources[kMoneySlot] = box_name != nullptr ? box_name : "";
    box.variants.push_back(std::move(variant));
    static constexpr const char* kLootName = "init4arena:tag";
    embryo_generation_name_scope_c scope(kLootName);
    std::unique_ptr<pregen_c> rolled =
        box.pregenerate({embryo_generation_state(), difficulty}, index_.general, 1, kLootName);
    const auto* record = dynamic_cast<const embpg_bpregen_s*>(rolled.get());
    return record != nullptr ? record->amount : 0;
}

// Treats each sub-folder of embox as an embryo of its own, rolled and handed to the unit in folder
// order. All share one state, so reordering the folders changes the goods. Other items and folders
// that give no embryo are skipped, and the answer is true even if nothing was added.
bool army_embryo_world_c::prepare_castle_goods(logic_unit_c& unit, const servlib::storage_folder_c& embox,
                                               std::uint32_t difficulty) {
    const std::string tag = std::string(unit.name().c_str()) + ".prepare_castle";
    std::uint32_t* state = embryo_generation_state();
    for (std::uint32_t i = 0; i < embox.count(); ++i) {
        const servlib::storage_item_base_c* child = embox.get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        std::unique_ptr<embryo_c> embryo =
            embryo_create_from_storage(static_cast<const servlib::storage_folder_c&>(*child), 0, 0);
        if (!embryo) continue;
        const embryo_generation_context_s context{state, difficulty};
        std::unique_ptr<pregen_c> rolled = embryo->pregenerate(context, index_.general, 2, tag.c_str());
        // Flushed inside the loop because flush_to_lu takes the embryo, which lives only for this
        // pass. Contents of another kind are dropped.
        if (auto* common = dynamic_cast<embpg_bcommon_pregen_s*>(rolled.get())) common->flush_to_lu(embryo.get(), &unit, 1);
    }
    return true;
}

// Each call of the factory yields a new, separate world, owned by whoever called it.
void army_install_embryo_world() {
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<army_embryo_world_c>(); });
}

// ---- generation ------------------------------------------------------------------------------

std::uint32_t* embryo_generation_state() {
    // Static, so without a session the rolls continue from one call to the next instead of
    // restarting at 0.
    static std::uint32_t fallback = 0;
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server != nullptr && server->session_data() != nullptr)
        if (std::uint32_t* state = server->session_data()->embryo_generation_state()) return state;
    return &fallback;
}

std::uint32_t embryo_world_seed() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr && server->session_data() != nullptr ? server->session_data()->world_seed() : 0;
}

// Unsigned arithmetic wraps modulo 2^32, which the step relies on: 0 gives 1013904223 and 1 gives
// 1015568748.
std::uint32_t embryo_lcg(std::uint32_t x) { return x * 1664525u + 1013904223u; }

// The subtraction may go below zero and wraps modulo 2^32, so the type must stay unsigned 32-bit.
// For x = 2 the first term is 25658 >> 14 = 1, the next two are 0, and the result is 3445124070.
std::uint32_t embryo_seed(std::uint32_t x) {
    return ((((x >> 1) & 0x7FFFu) * 25658u) >> 14) + (((x >> 17) * 24097u) >> 14) + (x >> 16) * 51316u -
           x * 931873725u + 1013904223u;
}

namespace {

// The k-th remaining position of a set of n positions, with removal, in
// O(log n) each: a Fenwick tree of ones. The order of the rest is kept.
class world_round_c {
public:
    // Builds the tree in linear time: each node, complete once reached, adds its sum to the next
    // node covering it. i & (~i + 1) is the lowest set bit of i.
    explicit world_round_c(std::size_t n) : tree_(n + 1, 0), remaining_(n) {
        for (std::size_t i = 1; i <= n; ++i) {
            tree_[i] += 1;
            const std::size_t up = i + (i & (~i + 1));
            if (up <= n) tree_[up] += tree_[i];
        }
        // Largest power of two not above n, the first step of the descent in take; 4 for n = 5.
        for (top_ = 1; top_ * 2 <= n;) top_ *= 2;
    }
    std::size_t remaining() const { return remaining_; }
    // Takes the position of the k-th (from 0) remaining element out.
    std::size_t take(std::size_t k) {
        // Descends to the last node whose prefix holds fewer than k + 1 elements; k must be below
        // remaining(). With n = 5, take(2) skips the two elements under node 2 and returns 2. A
        // second take(2) also passes the emptied node 3 and returns 3.
        std::size_t at = 0;
        std::size_t rest = k + 1;
        for (std::size_t step = top_; step != 0; step /= 2) {
            if (at + step < tree_.size() && tree_[at + step] < rest) {
                at += step;
                rest -= tree_[at];
            }
        }
        // Tree nodes count from 1, so position at is node at + 1; every node covering it loses
        // one.
        for (std::size_t i = at + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
        --remaining_;
        return at;
    }

private:
    std::vector<std::size_t> tree_;
    std::size_t remaining_;
    std::size_t top_ = 1;
};

}  // namespace

// Adds a location's embryos under "location.name", so a record "chest" of "town" becomes
// "town.chest". Calling it again for the same location adds the records a second time.
void army_embryo_world_c::add_location(const servlib::storage_folder_c& embs, const char* location,
                                       std::uint32_t difficulty) {
    const servlib::storage_folder_c* list = pregen_child_folder(embs, "els");
    // The records may sit in an "els" sub-folder or directly in the given one.
    if (list == nullptr) list = &embs;
    const std::string prefix = std::string(location != nullptr ? location : "") + ".";
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const servlib::storage_item_base_c* child = list->get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        auto record = std::make_unique<army_embryo_record_s>(difficulty, true);
        if (!record->load(static_cast<const servlib::storage_folder_c&>(*child), false)) continue;
        // Set after load, so the caller's difficulty wins over a loaded one.
        record->difficulty = difficulty;
        record->name = (prefix + record->name.c_str()).c_str();
        record->flags &= ~army_embryo_record_s::kNotIndexed;
        index_.records.push_back(std::move(record));
    }
    // Sorted once after all are appended; until rebuild_names runs, positions in names_ do not fit
    // the records.
    std::stable_sort(index_.records.begin(), index_.records.end(), [](const auto& a, const auto& b) {
        return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    rebuild_names();
}

// First position whose name starts with prefix, or -1. Such names sort at or after the prefix
// itself and side by side, so checking the lower bound is enough.
std::int32_t army_embryo_world_c::find_prefix(const char* prefix) const {
    if (prefix == nullptr) return -1;
    const std::size_t length = std::strlen(prefix);
    const std::size_t at = lower_name(prefix);
    if (at == names_.size() || names_[at].compare(0, length, prefix) != 0) return -1;
    return static_cast<std::int32_t>(at);
}

// Rolls one record afresh: contents, then for a kTakesPart record its spawn instance, then the
// shop. pregen stays null until the end, so the embryo's calls get the new contents as an
// argument.
void army_embryo_world_c::pregenerate_record(army_embryo_record_s& record, std::uint32_t* state,
                                             std::uint32_t world_seed, bool a, bool b, bool c) {
    embryo_generation_name_scope_c naming(record.name.c_str());
    record.pregen.reset();
    if (!record.embryo) {
        record.flags |= army_embryo_record_s::kNoGeneration;
        return;
    }
    std::uint32_t flags = kEmbryoApplyChance | (record.flags & army_embryo_record_s::kTakesPart);
    if (a) flags |= 4;
    if (b) flags |= 8;
    if (c) flags |= 16;
    std::unique_ptr<pregen_c> made =
        record.embryo->pregenerate({state, record.difficulty}, index_.general, flags, record.name.c_str());
    record.shop.reset();
    if (!made) {
        record.flags |= army_embryo_record_s::kNoGeneration;
        return;
    }
    // The instance is picked by mixing the record's rndid, one mix_next of the shared state and
    // the world seed, so records with different rndid can differ under the same seed. The draws
    // after that run on local and leave the shared state alone.
    if ((record.flags & army_embryo_record_s::kTakesPart) != 0) {
        const std::uint32_t h1 = servlib::mix_draw(embryo_lcg(embryo_seed(record.rndid)));
        const std::uint32_t h2 = servlib::mix_draw(embryo_lcg(embryo_seed(servlib::mix_next(state) ^ h1)));
        const std::uint32_t h3 = servlib::mix_draw(world_seed);
        std::uint32_t local = embryo_seed(h2 ^ h3);
        const std::uint32_t index = servlib::rand_below(&local, record.instances.size());
        made->iin = static_cast<std::int32_t>(index);
        made->pgr = static_cast<std::int32_t>(servlib::mix_draw(embryo_lcg(local)));
        // Without instances the index has nothing to point at, so binding is skipped while iin and
        // pgr stay set.
        if (index < record.instances.size()) record.embryo->bind_spawn_point(record, made.get(), *record.instances[index]);
    }
    record.embryo->init_assortment(record.shop, made.get());
    record.pregen = std::move(made);
}

void army_embryo_world_c::pregenerate_world() { pregenerate_world(embryo_generation_state(), embryo_world_seed()); }

// Rolls in two rounds: the kFirstRound records, then the rest except those with kNoSecondRound.
// That bit does not hold back a record of the first round.
void army_embryo_world_c::pregenerate_world(std::uint32_t* state, std::uint32_t world_seed) {
    // Cleared once before both rounds, so the second still sees the counts of the first.
    if (GameUiExists() && g_core != nullptr && g_core->ui) g_core->ui->unit_pick_counters().clear();
    const auto run_round = [&](bool first) {
        std::vector<army_embryo_record_s*> round;
        for (const auto& record : index_.records) {
            const bool in_first = (record->flags & army_embryo_record_s::kFirstRound) != 0;
            const bool held = (record->flags & army_embryo_record_s::kNoSecondRound) != 0;
            if (first ? in_first : (!in_first && !held)) round.push_back(record.get());
        }
        world_round_c order(round.size());
        while (order.remaining() != 0) {
            // The pick and the record's own roll draw from the same state in turn, so an extra
            // draw in one record changes the order and results of those after it.
            const std::uint32_t k = servlib::rand_below(state, order.remaining());
            army_embryo_record_s* record = round[order.take(k)];
            pregenerate_record(*record, state, world_seed, first, false, first);
        }
    };
    run_round(true);
    run_round(false);
    embryo_set_current_name(nullptr);
}

// ---- the passes of a location switch ----------------------------------------------------------------

template <class Visit>
void army_embryo_world_c::walk_placed(const char* location, Visit visit) {
    // Visits the location's records that take part, have a uid and whose object is found in play.
    // The visitor must not add or rename records, as the walk relies on positions in the sorted
    // list.
    if (location == nullptr) return;
    // The dot keeps "town" from matching records of "town2".
    const std::string prefix = std::string(location) + ".";
    const std::int32_t first = find_prefix(prefix.c_str());
    if (first < 0) return;
    for (std::size_t i = static_cast<std::size_t>(first); i < index_.records.size(); ++i) {
        army_embryo_record_s& record = *index_.records[i];
        // Names with the prefix stand together, so the first other name ends the walk.
        if (std::strncmp(record.name.c_str(), prefix.c_str(), prefix.size()) != 0) break;
        if ((record.flags & army_embryo_record_s::kTakesPart) == 0 || record.gauid == 0) continue;
        std::int32_t kind = -1;
        logic_unit_c* unit = nullptr;
        if (logic_world_port().current_object(record.gauid, kind, unit)) visit(record, kind, unit);
    }
}

namespace {
bool world_castle_or_character(std::int32_t kind) { return kind == embryo_c::kCastle || kind == embryo_c::kNpc; }
}  // namespace

// Passes the switch both ways, so a record no longer switched off has its object shown again.
void army_embryo_world_c::apply_switches(const char* location) {
    walk_placed(location, [](army_embryo_record_s& record, std::int32_t kind, logic_unit_c*) {
        if (kind == embryo_c::kArmy || kind == embryo_c::kBox || world_castle_or_character(kind))
            logic_world_port().hide_current_object(record.gauid, (record.flags & army_embryo_record_s::kSwitchedOff) != 0);
    });
}

// Touches castles and characters only; the unit may be null even when the object was found.
void army_embryo_world_c::apply_aggressive(const char* location) {
    walk_placed(location, [](army_embryo_record_s& record, std::int32_t kind, logic_unit_c* unit) {
        if (world_castle_or_character(kind) && unit != nullptr) unit->set_flags(32, (record.flags & army_embryo_record_s::kAggressive) != 0);
    });
}

void army_embryo_world_c::apply_assortments(const char* location) {
    walk_placed(location, [this](army_embryo_record_s& record, std::int32_t kind, logic_unit_c* unit) {
        // A record whose object is of another kind keeps its shop_name, as does one the walk does
        // not reach, so its update stays pending.
        if (record.shop_name.length() == 0 || !world_castle_or_character(kind)) return;
        update_assortment(record, unit);
        // Emptied after the update, so a later pass does not repeat it.
        record.shop_name = "";
    });
}
