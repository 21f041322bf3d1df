// A unit's parameter block through a snapshot stream. One routine serves
// both directions (the stream's mode), so writing and reading cannot drift
// apart. Modificator nodes may be linked from several slots: each node is
// written once, and every link, chain head included, as the node's position
// in the block's modificator list.
//
// Reading reuses the block's nodes and spell entries that nobody else holds,
// so a restore that runs every round allocates nothing once the block has
// reached its size. Reference counts are rebuilt from the holders the read
// restores (the list and every chain that reaches a node), never taken from
// the stream: a count written while some other holder existed would leak the
// node or free it twice.

#include "game/arena/arena_attack.h"
#include "game/arena/arena_snapshot.h"
#include "game/arena/arena_unit_params.h"

#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

template <class T>
void snap_field(snapshot_stream_s& stream, T& value) {
    stream.transfer_value(value);
}

// A count as far as the stream can hold it: every entry takes at least one
// byte, so a count larger than the stream's bytes is no count of this run
// (a stream never written that far reads zeros anyway).
std::uint32_t snap_count_limit(const snapshot_stream_s& stream) {
    return static_cast<std::uint32_t>(snapshot_stream_s::kChunk * stream.chunks.size());
}

void snap_posthit(snapshot_stream_s& stream, posthit_entry_s& entry) {
    snap_field(stream, entry.removal_mark);
    snap_field(stream, entry.duration);
    stream.transfer_text(entry.function);
    stream.transfer_text(entry.parameter);
}

// A stored count that differs from the list's length is reported; the
// stored entries fill the list's entries from the front and the surplus is
// read and dropped, so the stream stays in step. The list never grows or
// shrinks here.
void snap_posthits(snapshot_stream_s& stream, std::vector<posthit_entry_s>& list, const char* failure) {
    std::uint32_t count = static_cast<std::uint32_t>(list.size());
    snap_field(stream, count);
    if (stream.writing) {
        for (posthit_entry_s& entry : list) snap_posthit(stream, entry);
        return;
    }
    if (count != list.size()) DAchtung("%s", failure);
    if (count > snap_count_limit(stream)) count = 0;
    posthit_entry_s dropped;
    for (std::uint32_t i = 0; i < count; ++i) snap_posthit(stream, i < list.size() ? list[i] : dropped);
}

// Each node's position in the block's list, for the links a write stores:
// noted in the nodes once per write, and taken only when the list holds the
// node there (a node outside the list is not part of the record).
struct snap_positions_s {
    const std::vector<param_modificator_s*>* list = nullptr;

    void index(const std::vector<param_modificator_s*>& nodes) {
        list = &nodes;
        for (std::size_t i = nodes.size(); i-- > 0;) nodes[i]->snap_position = static_cast<std::int32_t>(i);
    }
    // The first position of the node; -1 for none or for a node outside
    // the list.
    std::int32_t of(const param_modificator_s* node) const {
        if (node == nullptr || list == nullptr) return -1;
        const std::int32_t at = node->snap_position;
        return at >= 0 && static_cast<std::size_t>(at) < list->size() && (*list)[static_cast<std::size_t>(at)] == node
                   ? at
                   : -1;
    }
};

snap_positions_s& snap_positions() {
    static thread_local snap_positions_s positions;
    return positions;
}

param_modificator_s* snap_node_at(const std::vector<param_modificator_s*>& list, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

// A slot's base and chain head; the head is set without references (they
// are counted once every chain is back). A write finds the head's position
// in the positions the write indexed.
void snap_slot(snapshot_stream_s& stream, param_slot_s& slot, const std::vector<param_modificator_s*>& list) {
    snap_field(stream, slot.base);
    std::int32_t head = stream.writing ? snap_positions().of(slot.chain) : -1;
    snap_field(stream, head);
    if (!stream.writing) slot.chain = snap_node_at(list, head);
}

// One reference for every node the slot's chain reaches. A walk is bounded
// by the list's size: restored links never form a cycle, and a corrupt one
// must not hang the game.
void snap_count_chain(const param_slot_s& slot, std::size_t limit) {
    std::size_t steps = 0;
    for (param_modificator_s* g = slot.chain; g != nullptr && steps <= limit; g = g->next_group)
        for (param_modificator_s* n = g; n != nullptr && steps <= limit; n = n->next_in_group, ++steps)
            n->add_ref();
}

// What a node holds besides its description, in one piece.
struct snap_node_state_s {
    std::uint32_t references = 0;  // informative only: reading recounts
    std::int32_t next_in_group = -1;
    std::int32_t next_group = -1;
    std::uint16_t stamp = 0;
    std::uint8_t attached = 0;
};

// A node as two plain copies (its description, then its state), straight
// from and into the node: a block holds dozens of nodes, and every round
// start writes them all.
void snap_node(snapshot_stream_s& stream, param_modificator_s& node, std::int32_t& next_in_group,
               std::int32_t& next_group) {
    static_assert(std::is_trivially_copyable_v<param_modificator_desc_s>);
    auto& desc = static_cast<param_modificator_desc_s&>(node);
    snap_node_state_s state;
    if (stream.writing) {
        state.references = node.references;
        state.next_in_group = next_in_group;
        state.next_group = next_group;
        state.stamp = node.stamp;
        state.attached = node.attached ? 1 : 0;
    }
    stream.transfer(&desc, sizeof desc);
    snap_field(stream, state);
    if (stream.writing) return;
    desc.name[sizeof desc.name - 1] = 0;
    node.stamp = state.stamp;
    node.attached = (state.attached & 1) != 0;
    next_in_group = state.next_in_group;
    next_group = state.next_group;
}

}  // namespace

void arena_actor_logic_params_s::serialize(snapshot_stream_s& stream) {
    // 1. The counters.
    snap_field(stream, top_health);
    snap_field(stream, count);
    snap_field(stream, movement_left);
    snap_field(stream, current_attack);
    snap_field(stream, hit_counter);
    snap_field(stream, knockouts);
    snap_field(stream, unit_flags);
    snap_field(stream, script_health);

    // 2. Spells: the record's own reference, duration, dod, parameters.
    std::uint32_t spell_count = static_cast<std::uint32_t>(spells.size());
    snap_field(stream, spell_count);
    if (!stream.writing) {
        // The entries are replaced without announcing any end and without
        // touching the owner's bonus and penalty counters.
        if (spell_count > snap_count_limit(stream)) spell_count = 0;
        if (spells.size() > spell_count) spells.resize(spell_count);
        while (spells.size() < spell_count) {
            auto entry = std::make_unique<actor_spell_s>();
            entry->parameters = std::make_unique<servlib::storage_folder_c>();
            spells.push_back(std::move(entry));
        }
    }
    for (std::unique_ptr<actor_spell_s>& entry : spells) {
        snap_field(stream, entry->spell);
        snap_field(stream, entry->duration);
        snap_field(stream, entry->dod);
        if (entry->parameters == nullptr) entry->parameters = std::make_unique<servlib::storage_folder_c>();
        serialize_folder(stream, *entry->parameters);
    }

    // 3. The post-hit lists.
    snap_posthits(stream, master_hits, "FATAL - client_area_actor_cpp master hits serialization failure!");
    snap_posthits(stream, slave_hits, "FATAL - client_area_actor_cpp slave hits serialization failure!");

    // 4. The modificator web.
    if (stream.writing) {
        purge_detached();
        snap_positions_s& positions = snap_positions();
        positions.index(modificators);
        std::uint32_t node_count = static_cast<std::uint32_t>(modificators.size());
        snap_field(stream, node_count);
        for (param_modificator_s* node : modificators) {
            std::int32_t next_in_group = positions.of(node->next_in_group);
            std::int32_t next_group = positions.of(node->next_group);
            snap_node(stream, *node, next_in_group, next_group);
        }
    } else {
        // Every chain lets go of its nodes (they end detached); then the
        // list keeps the nodes only it holds, for reuse, and lets go of the
        // rest.
        for (param_slot_s& slot : params) slot.clear();
        for (param_slot_s& slot : resistances) slot.clear();
        for (const std::unique_ptr<aa_attack_c>& attack : attacks)
            for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) attack->damage_slot(i).clear();
        std::size_t reusable = 0;
        for (param_modificator_s* node : modificators) {
            node->attached = false;
            if (node->references == 1)
                modificators[reusable++] = node;
            else
                node->release();
        }
        modificators.resize(reusable);

        std::uint32_t node_count = 0;
        snap_field(stream, node_count);
        if (node_count > snap_count_limit(stream)) node_count = 0;
        while (modificators.size() > node_count) {
            modificators.back()->release();
            modificators.pop_back();
        }
        while (modificators.size() < node_count) modificators.push_back(param_modificator_s::make({}));
        static thread_local std::vector<std::int32_t> links;  // kept: no allocation once grown
        links.assign(2 * static_cast<std::size_t>(node_count), -1);
        for (std::uint32_t i = 0; i < node_count; ++i) {
            param_modificator_s& node = *modificators[i];
            node.next_in_group = nullptr;
            node.next_group = nullptr;
            snap_node(stream, node, links[2 * i], links[2 * i + 1]);
            node.references = 1;  // the list's
        }
        for (std::uint32_t i = 0; i < node_count; ++i) {
            modificators[i]->next_in_group = snap_node_at(modificators, links[2 * i]);
            modificators[i]->next_group = snap_node_at(modificators, links[2 * i + 1]);
        }
    }

    // 5. Slots: the parameters, the resistances (as many as the block has
    // damage types), each attack's custom parameters, damage slots and
    // counters.
    for (param_slot_s& slot : params) snap_slot(stream, slot, modificators);
    const std::size_t resistance_slots = resistance_count > 0 ? static_cast<std::size_t>(resistance_count) : 0;
    for (std::size_t i = 0; i < resistance_slots; ++i) {
        if (i < resistances.size()) {
            snap_slot(stream, resistances[i], modificators);
            continue;
        }
        // A block whose resistances were never touched holds none: they
        // read as base 0 without chain.
        param_slot_s untouched;
        snap_slot(stream, untouched, modificators);
        if (stream.writing || (untouched.base == 0 && untouched.chain == nullptr)) {
            untouched.chain = nullptr;  // not counted: no reference to give back
            continue;
        }
        resistances.resize(resistance_slots);
        for (param_slot_s& slot : resistances)
            if (slot.chain == nullptr && slot.floor == 0 && slot.base == 0) slot.floor = -1000;
        resistances[i].base = untouched.base;
        resistances[i].chain = std::exchange(untouched.chain, nullptr);
    }
    for (const std::unique_ptr<aa_attack_c>& attack : attacks) {
        serialize_folder(stream, attack->custom_params);
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i)
            snap_slot(stream, attack->damage_slot(i), modificators);
        snap_field(stream, attack->moves_left);
        snap_field(stream, attack->moves);
        snap_field(stream, attack->reload_countdown);
        snap_field(stream, attack->reload);
    }

    if (stream.writing) return;
    // Every chain is back: each holds one reference to every node it
    // reaches.
    const std::size_t limit = modificators.size();
    for (const param_slot_s& slot : params) snap_count_chain(slot, limit);
    for (const param_slot_s& slot : resistances) snap_count_chain(slot, limit);
    for (const std::unique_ptr<aa_attack_c>& attack : attacks)
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) snap_count_chain(attack->damage_slot(i), limit);
}
