// instance_layout_c: which static atoms of a location are drawn as one
// instanced mesh. Atoms of one model form groups of at most 12, each group
// sharing one instanced mesh (a model record, reference counted). The
// layout keeps one record per instanced atom, ordered by uid in a centred
// sorted array, linked to the previous and next member of its group.
//
// It is read from the location file ("instlayout": "desc" model names as
// indices into "astrs", "uids" 16-byte entries {uid, model, previous, next}),
// asked by each static atom when it is made (lookup), dissolved a group at a
// time when an instanced atom is removed or moved (remove_group), and
// rebuilt from the location's static atoms (rebuild) two seconds after the
// location asks for it (on_countdown of the core's countdown).
//
// A damaged "instlayout" (a model index past "astrs" or "desc", links out of
// range, not mutual or cyclic, uids not ascending, more entries than the
// array holds) is reported naming the location, the key and the value, and
// the layout stays empty: every atom then draws on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/centred_array.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class atom_static_c;
class atom_engine_instmesh_c;
class game_location_c;

// One instanced mesh of the layout.
struct instance_model_s {
    servlib::str_c name;
    atom_engine_instmesh_c* mesh = nullptr;
    // 1 for the layout's own entry plus 1 for each record using it.
    std::uint32_t references = 1;
};

// One instanced atom.
struct instance_record_s {
    std::uint32_t uid = 0;
    servlib::hook_s atom;  // the atom_static_c once it asked for its record
    instance_model_s* model = nullptr;
    instance_record_s* previous = nullptr;
    instance_record_s* next = nullptr;
};

struct instance_record_key_of {
    std::uint32_t operator()(const instance_record_s& r) const { return r.uid; }
};

// Most atoms of one group, and the capacity of the record array.
constexpr std::int32_t INSTANCE_GROUP_MAX = 12;
constexpr std::int32_t INSTANCE_RECORD_SLOTS = 16384;

class instance_layout_c : public servlib::timer_subscriber_c {
public:
    explicit instance_layout_c(game_location_c* owner);
    instance_layout_c(const instance_layout_c&) = delete;
    instance_layout_c& operator=(const instance_layout_c&) = delete;
    ~instance_layout_c() override;

    // Clears, then reads "desc" and "uids" (both binary items). A damaged
    // layout is reported (naming location_name, the key and the value) and
    // leaves the layout empty; false then.
    bool load(const std::vector<servlib::str_c>& astrs, const servlib::storage_folder_c& folder,
              const char* location_name);
    // The shared mesh of the atom's group (the record now refers to the
    // atom; first tells whether it is the group's first), or null: the atom
    // draws on its own.
    atom_engine_instmesh_c* lookup(atom_static_c* atom, std::uint32_t uid, bool& first);
    // Dissolves the group of the uid: each living member leaves instancing
    // (it draws on its own until the next rebuild). Nothing for an unknown
    // uid.
    void remove_group(std::uint32_t uid);
    // Only for the session's current location (any location while the
    // session names none): groups the instanceable static atoms (first accepting group, in
    // kind-list order), splits groups above 12 from their end, drops groups
    // below 2, and makes each group's mesh and records; its atoms join.
    void rebuild(game_location_c& location);
    // Every record (a living atom leaves instancing) and every model.
    void clear();

    // The core's countdown ran out: rebuilds the owner's layout when it is
    // the session's current location ("Instancing rebuilded in %.2f sec"
    // when that took above 0.1 s).
    void on_timer(std::uint32_t id) override;
    // The same rebuild at once (a location left in tool mode).
    void rebuild_now();

    std::int32_t record_count() const { return records_.size(); }
    const instance_record_s* record_at(std::int32_t k) const { return records_.at(k); }
    const instance_record_s* find_record(std::uint32_t uid) const { return records_.find_record(uid); }
    std::size_t model_count() const { return models_.size(); }
    const instance_model_s* model_at(std::size_t k) const { return models_[k]; }
    std::int32_t array_begin() const { return records_.begin_index(); }
    std::int32_t array_end() const { return records_.end_index(); }

private:
    instance_model_s* add_model(const servlib::str_c& name);
    void release_model(instance_model_s* model);
    // Drops a record: its living atom leaves instancing, its model
    // reference goes, it leaves the array (when in it; at at_index when
    // that is known) and is kept blank for new_record.
    void drop_record(instance_record_s* record, bool in_array, std::vector<atom_static_c*>* deferred = nullptr,
                     std::int32_t at_index = -1);
    // A blank record: one dropped earlier when there is one (a rebuild
    // drops and makes as many records again), else a new one.
    instance_record_s* new_record();
    // clear(); with deferred, living atoms leave with their own mesh
    // deferred and are listed there.
    void clear_records(std::vector<atom_static_c*>* deferred);

    game_location_c* owner_ = nullptr;
    servlib::centred_sorted_array_T<instance_record_s, instance_record_key_of, INSTANCE_RECORD_SLOTS> records_;
    std::vector<instance_model_s*> models_;
    // Dropped records, blank, owned here until made again or the layout goes.
    std::vector<instance_record_s*> spare_records_;
    // A rebuild's working lists, kept from one rebuild to the next so that
    // a repeated rebuild takes no memory anew.
    struct rebuild_scratch_s;
    std::unique_ptr<rebuild_scratch_s> scratch_;
};
