// client_c: the live rule companion of an atom. It holds the atom's position,
// facing and scale as the rules see them, the chain of brains that drives it
// (the head is in charge, the ones behind it are suspended or queued), one
// logic shape per logic layer (0..7) for touch tests between map objects, and
// the bound logic unit. The atom owns its client; the client points back.
//
// Contacts are collected into a byte buffer of client_contact_s entries; the
// game keeps one such buffer for every contact query (client_contact_buffer).
//
// (Other places call set_position teleport, set_collision_active
// set_in_world or set_enabled, update_shape_transforms update_layer_shapes,
// attach_logic_unit bind_logic_unit, save_sorted save_to_folder,
// client_anabiosis_c::revive thaw, sort_contacts buf_granula_c::sort.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/client_base.h"

namespace servlib {
class buf_granula_c;
class shape_c;
class storage_folder_c;
}  // namespace servlib
class atom_c;
class brain_c;
class game_location_c;
class logic_unit_c;
struct move_event_s;

// Client flag bits of the base (0x100, 0x400 and 0x800 are in client_base.h).
constexpr std::uint32_t CLIENT_TO_HERO = 0x1;        // sent towards the hero
constexpr std::uint32_t CLIENT_STOP_ON_TOUCH = 0x2;  // stop on touching a given client on a given layer
constexpr std::uint32_t CLIENT_RUN_SCENARIO = 0x4;   // run the atom's scenario once on arrival
constexpr std::uint32_t CLIENT_GOAL_WATCH = 0x8;     // goal-touch watch
constexpr std::uint32_t CLIENT_DISABLED = 0x80;      // no layer test, no contact
constexpr std::uint32_t CLIENT_WALKING = 0x200;      // a path-walking client
constexpr std::uint32_t CLIENT_SAVED_BITS = 0x8F;    // the bits the base saves

// The core flag bit set while a client switches its brains.
constexpr std::uint32_t CORE_BRAIN_SWITCH = 0x800;
constexpr std::uint32_t CLIENT_LAYER_COUNT = 8;

class client_c;

// One contact: how much this client faces the other (1 straight ahead, -1
// behind), the other client and the layers whose shapes overlap.
struct client_contact_s {
    float facing;
    client_c* other;
    std::uint32_t hits;
};

// The contact buffer every contact query of the game reuses.
servlib::buf_granula_c& client_contact_buffer();
std::uint32_t contact_count(const servlib::buf_granula_c& buffer);
client_contact_s* contact_entries(servlib::buf_granula_c& buffer);
// Appends an entry (the buffer grows to the need plus 1024 bytes).
void append_contact(servlib::buf_granula_c& buffer, const client_contact_s& entry);
// Sorts entries first..last by facing, largest first; negative indices count
// from the end (-1 the last). Fewer than two entries or first > last leave
// the buffer as it is. Quicksort without recursion: middle pivot, the larger
// part pushed, the smaller continued, so ties come out the same every run.
void sort_contacts(servlib::buf_granula_c& buffer, std::int32_t first, std::int32_t last);

class client_c : public client_base_c, public servlib::hook_target_c {
public:
    // A client read back from a save (no atom yet).
    client_c();
    explicit client_c(atom_c* atom);
    ~client_c() override;

    // The atom's record first (its failure fails the save), then "po", "cs",
    // "ca", "fl" (the 0x8F bits) and "brains" (one child per brain, head
    // first; a brain that writes nothing fails the save).
    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;
    client_c* as_client() final { return this; }
    // The logic shapes "test0".."test7" of the definition's "collisions"
    // folder; a missing or non-folder "collisions" changes nothing.
    virtual void init(const servlib::storage_folder_c* definition);
    // Pops finished head brains (the new head is resumed or started).
    virtual void update(float dt);
    virtual void unboard(client_c* carrier);
    virtual void board(client_c* carrier);
    virtual void set_collision_active(bool on);
    // Told after a logic unit was bound.
    virtual void on_logic_unit(logic_unit_c* bound);
    bool is_persistent() const override;
    // The atom's record first, then the client's keys and the brain chain.
    virtual void load(const servlib::storage_folder_c& folder);

    // The location data's save of a listed client: the client's save, then
    // its folder sorted by name.
    static bool save_sorted(client_base_c* client, servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                            servlib::storage_folder_c& folder, std::uint32_t full);

    // ---- brain chain ----------------------------------------------------------------------
    // Installs brain as the head: pushed on the chain (push), replacing it,
    // or (brain null) popping the head. Refused (brain deleted, false) while
    // the head is uninterruptible and unfinished. False as well when the
    // chain ends empty or the new head is already finished.
    bool set_brain(brain_c* brain, bool push);
    // Queues the brain right behind the head (bit 31: started when it
    // becomes the head).
    bool insert_after_head(brain_c* brain);
    void remove_finished_brains();
    // Runs a scenario text through a new client scenario brain (queued
    // behind an uninterruptible head).
    void run_scenario_brain(void* param, const char* text, bool push);
    void post_to_scenario_brain();

    // ---- logic layers -----------------------------------------------------------------------
    bool has_logic_layer(std::uint32_t n) const;
    const servlib::shape_c* logic_shape(std::uint32_t n) const;
    // The bounding radius (reported and 0 without a shape).
    float logic_shape_radius(std::uint32_t n) const;
    // Points are world (x, z).
    bool point_in_layer(float x, float z, std::uint32_t n) const;
    // Whether the shapes of layer n overlap with the other standing at (x, z).
    bool test_collision(const client_c& other, std::uint32_t n, float x, float z) const;
    void collect_contact(client_c& other, servlib::buf_granula_c& buffer);
    // Every other client of the location data's list; false when this
    // client is disabled or nothing touches; else the buffer is sorted.
    bool collect_contacts(servlib::buf_granula_c& buffer);
    // Whether a client of the given name (or kind class name) touches this
    // one on one of the layers (bits 0x1..0x100); bit 31 also asks the
    // region under the client.
    bool in_radius(const char* name, std::uint32_t layers, bool by_kind);
    void update_shape_transforms();
    void draw_logic_shapes();

    // ---- logic unit -------------------------------------------------------------------------
    // Binds the unit the session's registry keeps for (location, uid).
    bool attach_logic_unit(game_location_c* location);
    // Binds unit to this client (a previous client of the unit forgets it,
    // the unit is not deleted); import_vars: an army's own variables become
    // the unit's.
    void bind_unit(logic_unit_c* unit_in, bool import_vars = true);
    // After binding (with a game UI): an army's definition variables become
    // text variables of its unit.
    void import_definition_vars();
    // Forgets the bound unit (the unit forgets the client); the unit stays
    // (the client's end unbinds through logic_unit_c::detach_client, which
    // deletes a unit made for its map object).
    void detach_unit();

    // ---- pending move events ----------------------------------------------------------------
    // Battle events made for this client (each entry holds one reference of
    // the event); the client is busy while any is listed. The client's end
    // marks every listed event owner-gone and lets it go.
    std::vector<move_event_s*> pending_events;
    // Takes the event off the list (the list's reference is the caller's to
    // drop); false when it was not listed.
    bool remove_pending_event(move_event_s* event);

    atom_c* atom = nullptr;
    std::uint32_t uid = 0;
    std::unique_ptr<servlib::shape_c> layer_shapes[CLIENT_LAYER_COUNT];
    std::uint32_t layer_mask = 0;
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float scale = 1.0f;
    float angle = 0.0f;
    brain_c* brains = nullptr;
    logic_unit_c* unit = nullptr;

protected:
    // Pops the head (the core marker bit set around it); answers the popped
    // brain's serial, -1 without a head.
    std::int32_t pop_head();
    // Event 4 (resumed) with prev to a head that ran before, else event 5
    // (started) and its queued bit cleared.
    void wake_head(std::int32_t prev);
    // Deletes the whole chain.
    void clear_brains();
    void start_queued_head(std::int32_t prev_serial);
};

// The placeholder's way back: the atom of the stored "at" definition with
// the stored "uid" and "ov" override, placed in location and loaded from the
// stored folder. Null when "at" is empty or names no registered definition,
// or the atom could not be made.
atom_c* client_revive(const client_anabiosis_c& stored, game_location_c* location);

// Whether a saved client record (the atom's keys and every client kind's)
// holds each key it has with the kind and size the loads read; false names
// the first faulty item in where, as a path inside the record ("po",
// "ampa/st", "msa/1/tr"). Saves are checked with it before anything of the
// game changes.
bool client_check_record(const servlib::storage_folder_c& record, std::string* where);

// The passability region under (x, z), both rounded to a cell: its index
// (255 outside the field, without a field or region); unit (when given)
// receives the logic unit of a named region, or null.
std::uint32_t client_region_at(game_location_c* location, float x, float z, logic_unit_c** unit);
// The logic unit of region index (the unit whose id is the region's name),
// or null.
logic_unit_c* client_region_unit(game_location_c* location, std::uint32_t index);
