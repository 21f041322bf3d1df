#include "game/location/instance_layout.h"

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_static.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/game_location.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "platform/win/clock.h"

namespace instance_layout_impl {

// A binary item's bytes, or null when the item is absent or not binary.
const std::uint8_t* binary_item(const servlib::storage_folder_c& folder, const char* key, std::uint32_t& size) {
    size = 0;
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return nullptr;
    return static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
}

std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct entry_s {
    std::uint32_t uid;
    std::uint32_t model;
    std::int32_t previous;
    std::int32_t next;
};

// Whether the entries form groups: links in range and mutual, every chain
// starts at a first member (no cycle), uids ascending. On failure what and
// value name the fault.
bool entries_consistent(const std::vector<entry_s>& entries, const char*& what, std::int64_t& value) {
    const auto n = static_cast<std::int64_t>(entries.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const entry_s& e = entries[i];
        if (i > 0 && e.uid <= entries[i - 1].uid) {
            what = "uid not ascending";
            value = e.uid;
            return false;
        }
        if (e.previous < -1 || e.previous >= n || e.next < -1 || e.next >= n) {
            what = "link out of range at entry";
            value = i;
            return false;
        }
        if ((e.previous >= 0 && entries[e.previous].next != i) || (e.next >= 0 && entries[e.next].previous != i)) {
            what = "link not mutual at entry";
            value = i;
            return false;
        }
    }
    std::vector<bool> seen(entries.size(), false);
    for (std::int64_t i = 0; i < n; ++i) {
        if (entries[i].previous != -1) continue;
        for (std::int64_t k = i; k >= 0; k = entries[k].next) seen[k] = true;
    }
    for (std::int64_t i = 0; i < n; ++i)
        if (!seen[i]) {
            what = "cyclic group at entry";
            value = i;
            return false;
        }
    return true;
}

// The atom as a static atom, or null. The class is final, so comparing the
// dynamic type is the whole test (a rebuild asks it of every atom twice).
atom_static_c* as_static(atom_c* atom) {
    return typeid(*atom) == typeid(atom_static_c) ? static_cast<atom_static_c*>(atom) : nullptr;
}

// What same_instancing compares: the atom's name and its scene tiles.
struct group_key_s {
    std::string_view name;
    std::array<std::int32_t, 6> tiles{};
    bool operator==(const group_key_s&) const = default;
};
// FNV-1a over the name's bytes (atom names are short), then the tiles two
// to a 64-bit word, each word multiplied in and folded: a rebuild hashes
// every instanceable atom once.
struct group_key_hash_s {
    std::size_t operator()(const group_key_s& key) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const char c : key.name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        for (std::size_t k = 0; k < key.tiles.size(); k += 2) {
            const std::uint64_t pair = static_cast<std::uint32_t>(key.tiles[k]) |
                                       (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.tiles[k + 1])) << 32);
            h = (h ^ pair) * 0x9e3779b97f4a7c15ull;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h);
    }
};

// One piece of a group: members [first, first + count).
struct group_piece_s {
    std::uint32_t first;
    std::uint32_t count;
};

}  // namespace instance_layout_impl

struct instance_layout_c::rebuild_scratch_s {
    std::vector<Mesh_c*> kept_meshes;
    std::vector<atom_static_c*> left;
    std::vector<atom_static_c*> atoms;
    std::vector<std::uint32_t> group_of_atom;
    std::vector<std::uint32_t> group_size;
    std::unordered_map<instance_layout_impl::group_key_s, std::uint32_t, instance_layout_impl::group_key_hash_s> group_of;
    std::vector<std::uint32_t> group_start;
    std::vector<std::uint32_t> fill;
    std::vector<atom_static_c*> members;
    std::vector<instance_layout_impl::group_piece_s> pieces;
    std::vector<instance_record_s*> made;
};

instance_layout_c::instance_layout_c(game_location_c* owner) : owner_(owner) {}

instance_layout_c::~instance_layout_c() {
    clear();
    for (instance_record_s* record : spare_records_) delete record;
}

instance_model_s* instance_layout_c::add_model(const servlib::str_c& name) {
    auto* model = new instance_model_s;
    model->name = name;
    model->mesh = create_atom_instmesh();
    models_.push_back(model);
    return model;
}

void instance_layout_c::release_model(instance_model_s* model) {
    if (model == nullptr || --model->references != 0) return;
    if (model->mesh != nullptr) model->mesh->ReleaseRef();
    delete model;
}

void instance_layout_c::drop_record(instance_record_s* record, bool in_array, std::vector<atom_static_c*>* deferred,
                                    std::int32_t at_index) {
    if (atom_c* atom = record->atom.get<atom_c>()) {
        atom_static_c* member = instance_layout_impl::as_static(atom);
        if (member == nullptr) FatalError("NULL pointer conversion: %s:%i", "instance_layout.cpp", __LINE__);
        member->leave_instancing(deferred != nullptr);
        if (deferred != nullptr) deferred->push_back(member);
    }
    release_model(record->model);
    record->atom.clear();
    if (at_index >= 0 && at_index < records_.size() && records_.at(at_index) == record)
        records_.remove_at(at_index);
    else if (in_array)
        records_.remove(record);
    record->uid = 0;
    record->model = nullptr;
    record->previous = nullptr;
    record->next = nullptr;
    spare_records_.push_back(record);
}

instance_record_s* instance_layout_c::new_record() {
    if (spare_records_.empty()) return new instance_record_s;
    instance_record_s* record = spare_records_.back();
    spare_records_.pop_back();
    return record;
}

void instance_layout_c::clear() { clear_records(nullptr); }

void instance_layout_c::clear_records(std::vector<atom_static_c*>* deferred) {
    // From the end: each record leaves the array at its known place.
    while (!records_.empty()) {
        const std::int32_t last = records_.size() - 1;
        drop_record(records_.at(last), true, deferred, last);
    }
    records_.clear();
    std::vector<instance_model_s*> models;
    models.swap(models_);
    for (instance_model_s* model : models) release_model(model);
    // The list's room comes back for the models made next.
    models.clear();
    if (models_.empty()) models_.swap(models);
    models_.reserve(128);
}

bool instance_layout_c::load(const std::vector<servlib::str_c>& astrs, const servlib::storage_folder_c& folder,
                             const char* location_name) {
    clear();
    const char* location = location_name != nullptr ? location_name : "";
    const auto refuse = [&](const char* key, const char* what, std::int64_t value) {
        DAchtung("Location %s: \"instlayout\" \"%s\": %s %lld; the instance layout is left empty", location, key,
                 what, static_cast<long long>(value));
        return false;
    };
    std::uint32_t desc_size = 0, uids_size = 0;
    const std::uint8_t* desc = instance_layout_impl::binary_item(folder, "desc", desc_size);
    const std::uint8_t* uids = instance_layout_impl::binary_item(folder, "uids", uids_size);
    const std::uint32_t model_count = desc != nullptr ? desc_size / 4 : 0;
    const std::uint32_t entry_count = uids != nullptr ? uids_size / 16 : 0;
    // Check the whole layout first: a damaged one is refused as a whole.
    for (std::uint32_t i = 0; i < model_count; ++i) {
        const std::uint32_t index = instance_layout_impl::read_u32(desc + 4 * i);
        if (index >= astrs.size()) return refuse("desc", "string index past \"astrs\"", index);
    }
    if (entry_count > static_cast<std::uint32_t>(INSTANCE_RECORD_SLOTS))
        return refuse("uids", "more entries than the layout holds:", entry_count);
    std::vector<instance_layout_impl::entry_s> entries(entry_count);
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        const std::uint8_t* p = uids + 16 * i;
        entries[i] = {instance_layout_impl::read_u32(p), instance_layout_impl::read_u32(p + 4),
                      static_cast<std::int32_t>(instance_layout_impl::read_u32(p + 8)),
                      static_cast<std::int32_t>(instance_layout_impl::read_u32(p + 12))};
        if (entries[i].model >= model_count) return refuse("uids", "model index past \"desc\":", entries[i].model);
    }
    const char* what = nullptr;
    std::int64_t value = 0;
    if (!instance_layout_impl::entries_consistent(entries, what, value)) return refuse("uids", what, value);

    for (std::uint32_t i = 0; i < model_count; ++i) add_model(astrs[instance_layout_impl::read_u32(desc + 4 * i)]);
    std::vector<instance_record_s*> made(entry_count);
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        made[i] = new_record();
        made[i]->uid = entries[i].uid;
        made[i]->model = models_[entries[i].model];
        ++made[i]->model->references;
    }
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        if (entries[i].previous >= 0) made[i]->previous = made[entries[i].previous];
        if (entries[i].next >= 0) made[i]->next = made[entries[i].next];
    }
    records_.assign(made);
    return true;
}

atom_engine_instmesh_c* instance_layout_c::lookup(atom_static_c* atom, std::uint32_t uid, bool& first) {
    instance_record_s* record = records_.find_record(uid);
    if (record == nullptr) return nullptr;
    atom_c* as_atom = atom;
    if (record->atom.target != as_atom) record->atom.set_target(as_atom);
    first = record->previous == nullptr;
    return record->model != nullptr ? record->model->mesh : nullptr;
}

void instance_layout_c::remove_group(std::uint32_t uid) {
    instance_record_s* record = records_.find_record(uid);
    if (record == nullptr) return;
    while (record->previous != nullptr) record = record->previous;
    while (record != nullptr) {
        instance_record_s* next = record->next;
        drop_record(record, true);
        record = next;
    }
}

void instance_layout_c::rebuild(game_location_c& location) {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    const char* current = session != nullptr ? session->current_location_name() : nullptr;
    if (current != nullptr && location.name != current) return;
    // Taken out while in use: a rebuild reached from inside this one would
    // make its own.
    std::unique_ptr<rebuild_scratch_s> scratch = std::move(scratch_);
    if (scratch == nullptr) scratch = std::make_unique<rebuild_scratch_s>();
    rebuild_scratch_s& work = *scratch;
    // The meshes of the groups about to go stay loaded until the new groups
    // have theirs: most models come back, and would otherwise be read again.
    std::vector<Mesh_c*>& kept_meshes = work.kept_meshes;
    kept_meshes.clear();
    for (const instance_model_s* model : models_)
        if (model->mesh != nullptr && model->mesh->instance != nullptr && model->mesh->instance->mesh != nullptr) {
            model->mesh->instance->mesh->AddRef();
            kept_meshes.push_back(model->mesh->instance->mesh);
        }
    // Most members join a group again at once: they skip making the own mesh
    // they would drop right away; those left out make it at the end.
    std::vector<atom_static_c*>& left = work.left;
    left.clear();
    clear_records(&left);
    // Atoms of one name on the same tiles instance together (same_instancing),
    // so each atom's group is found by that key rather than by asking every
    // group so far; groups are numbered in the order their first atoms came.
    std::vector<atom_static_c*>& atoms = work.atoms;
    std::vector<std::uint32_t>& group_of_atom = work.group_of_atom;
    std::vector<std::uint32_t>& group_size = work.group_size;
    auto& group_of = work.group_of;
    atoms.clear();
    group_of_atom.clear();
    group_size.clear();
    group_of.clear();
    for (atom_c* atom = location.atom_list_head(ATOM_KIND_STATIC); atom != nullptr; atom = atom->kind_next) {
        atom_static_c* candidate = instance_layout_impl::as_static(atom);
        if (candidate == nullptr || (atom->flags & ATOM_INSTANCEABLE) == 0) continue;
        instance_layout_impl::group_key_s key;
        key.name = candidate->name().c_str();
        candidate->instancing_tiles(key.tiles.data());
        const auto [at, added] = group_of.try_emplace(key, static_cast<std::uint32_t>(group_size.size()));
        if (added) group_size.push_back(0);
        ++group_size[at->second];
        atoms.push_back(candidate);
        group_of_atom.push_back(at->second);
    }
    // The members of each group side by side, in list order.
    std::vector<std::uint32_t>& group_start = work.group_start;
    group_start.assign(group_size.size() + 1, 0);
    for (std::size_t g = 0; g < group_size.size(); ++g) group_start[g + 1] = group_start[g] + group_size[g];
    std::vector<atom_static_c*>& members = work.members;
    members.resize(atoms.size());
    {
        std::vector<std::uint32_t>& fill = work.fill;
        fill.assign(group_start.begin(), group_start.end() - 1);
        for (std::size_t i = 0; i < atoms.size(); ++i) members[fill[group_of_atom[i]]++] = atoms[i];
    }
    // Split from the end: the last 12 of a large group form a new group,
    // which comes after every group there was; what is left of the large
    // group keeps its place.
    std::vector<instance_layout_impl::group_piece_s>& pieces = work.pieces;
    pieces.clear();
    constexpr auto group_max = static_cast<std::uint32_t>(INSTANCE_GROUP_MAX);
    for (std::size_t g = 0; g < group_size.size(); ++g) {
        const std::uint32_t n = group_size[g];
        const std::uint32_t splits = n > group_max ? (n - 1) / group_max : 0;
        pieces.push_back({group_start[g], n - splits * group_max});
    }
    for (std::size_t g = 0; g < group_size.size(); ++g)
        for (std::uint32_t end = group_start[g] + group_size[g]; end - group_start[g] > group_max; end -= group_max)
            pieces.push_back({end - group_max, group_max});
    // The records go into the array together at the end (the array ends as
    // if each had been inserted in turn); the array takes as many as it has
    // room for, so the group of the first record past that ends before it.
    std::vector<instance_record_s*>& made = work.made;
    made.clear();
    std::int32_t room = INSTANCE_RECORD_SLOTS - records_.size();
    for (const instance_layout_impl::group_piece_s& piece : pieces) {
        if (piece.count < 2) continue;
        const std::span<atom_static_c* const> group(members.data() + piece.first, piece.count);
        const servlib::storage_folder_c* main = group.front()->main_folder();
        instance_model_s* model = add_model(main != nullptr ? main->get_str("model") : servlib::str_c());
        instance_record_s* previous = nullptr;
        for (atom_static_c* member : group) {
            if (room == 0) {
                // The array is full: the group ends here; the rest draw alone.
                DAchtung("Location %s: the instance layout holds at most %d atoms; atom %u draws on its own",
                         location.name.c_str(), INSTANCE_RECORD_SLOTS, member->uid());
                break;
            }
            instance_record_s* record = new_record();
            record->uid = member->uid();
            record->model = model;
            ++model->references;
            record->previous = previous;
            if (previous != nullptr) previous->next = record;
            made.push_back(record);
            --room;
            atom_c* as_atom = member;
            record->atom.set_target(as_atom);
            member->join_instancing(model->mesh, previous == nullptr);
            previous = record;
        }
        // The group's place in the world. Its mesh is new and took each copy
        // by widening its box, which is then the box a full placement gives
        // (the union in copy order): the first member's refresh_in_world
        // would work it out again, copy by copy, only to find the same.
        atom_static_c* first = group.front();
        constexpr std::uint32_t placed = ATOM_INSTANCED | ATOM_INSTANCE_RESPONSIBLE;
        if ((first->flags & placed) == placed && first->shared_mesh() != nullptr) {
            if ((first->flags & ATOM_IN_WORLD) != 0 && g_currentSceneWorld != nullptr)
                g_currentSceneWorld->MoveObject(first->shared_mesh());
        } else {
            first->refresh_in_world();
        }
    }
    records_.insert_all(made);
    for (atom_static_c* atom : left) atom->finish_leaving();
    for (Mesh_c* mesh : kept_meshes) mesh->Release();
    // The keys name the atoms: none is kept past the rebuild.
    group_of.clear();
    scratch_ = std::move(scratch);
}

void instance_layout_c::on_timer(std::uint32_t) { rebuild_now(); }

void instance_layout_c::rebuild_now() {
    if (owner_ == nullptr) return;
    const std::uint64_t start = platform::timeGetTime();
    rebuild(*owner_);
    const double seconds = static_cast<double>(platform::timeGetTime() - start) / 1000.0;
    // A slow rebuild is worth a line in the debug log.
    if (seconds > 0.1) QXE_LOG(zv::LOG_DEBUG, u"instance_layout_c::rebuild_now", "Instancing rebuilded in %.2f sec", seconds);
}
