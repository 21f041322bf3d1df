// atom_c: one visible object placed in a location (a tree, a house, an army,
// a chest, a unit on the battle board, a missile), the abstract base of the
// 17 atom kinds. It holds what every kind shares: uid and definition name,
// its location and client, the transform parts and the world matrix, the
// collision shapes of its colshape_object_c base, the flags words, its links
// in the location's kind list and active list, the infobox record and the
// atom record it saves and loads. Atoms are made through atom_c::create
// (atom_registry.h).
//
// Matrices are 4 x 4 floats, row vectors, translation in the fourth row;
// the world matrix is S x RY(angle_z) x RX(angle_x) x RZ(angle_y).
//
// (Other places call set_client adopt_client, set_offline switch_off,
// start create_brain, script_name get_script, get_matrix world_transform,
// board_side get_battle_side, can_dim dimmable, merge merge_from.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"
#include "game/atoms/colshape_object.h"

namespace servlib {
class storage_folder_c;
}
class client_base_c;
class game_location_c;

// Flags-word bits of atom_c (the low bits belong to colshape_object_c).
enum : std::uint32_t {
    ATOM_IN_WATER = 1u << 6,
    ATOM_DRAWN = 1u << 7,
    ATOM_MOVED = 1u << 8,
    ATOM_FIELD_SCRATCH = 1u << 9,
    ATOM_IN_WORLD = 1u << 11,
    ATOM_ANIM_FINISHED = 1u << 12,
    ATOM_ADDED = 1u << 13,
    ATOM_HIDDEN = 1u << 14,
    ATOM_REMOVED = 1u << 15,
    ATOM_ON_BOARD = 1u << 16,
    ATOM_ANIMATED = 1u << 17,
    ATOM_PALETTE_STALE = 1u << 18,  // the model's animation advanced: its bone palette is stale
    ATOM_ANIM_STARTED = 1u << 19,
    ATOM_HIGHLIGHTED = 1u << 21,
    ATOM_OWNS_DEFINITION = 1u << 22,
    ATOM_CONSTRUCTED = 1u << 23,
    ATOM_NO_DIMMING = 1u << 24,
    ATOM_NEVER_DIM = 1u << 25,
    ATOM_BBOX_ANIM = 1u << 26,
    ATOM_SCENARIO_ANIMATION = 1u << 27,  // a boat plays an animation a scenario asked of its rider
};

// State-flags bits: the low 16 are the reasons for the active list.
enum : std::uint32_t {
    ATOM_REASON_MUTATORS = 1u << 2,
    ATOM_REASON_ANIMATION = 1u << 3,
    ATOM_REASON_CLIPPER = 1u << 6,
    ATOM_REASON_MASK = 0xFFFFu,
    ATOM_STATE_SLOPING_V = 1u << 16,
    ATOM_STATE_SLOPING_H = 1u << 17,
    ATOM_STATE_ANIM_CHANGED = 1u << 20,
    ATOM_STATE_RANDOM_START = 1u << 21,
    ATOM_STATE_PLAY_OPTION = 1u << 22,
    ATOM_STATE_APASS_SHIFT = 23,
};

// Values of the "af" record key.
enum : std::uint32_t {
    ATOM_AF_HIDDEN = 1,
    ATOM_AF_NEVER_DIM = 2,
    ATOM_AF_IN_WATER = 4,
};

constexpr std::uint32_t ATOM_NO_KIND = 18;
constexpr std::uint32_t ATOM_KIND_COUNT = 17;
constexpr std::uint32_t ATOM_KIND_HERO = 2;

// What a creator hands to every kind constructor; the last two bytes are
// written back by the animated kinds.
struct atom_create_params_s {
    game_location_c* location = nullptr;
    std::uint32_t uid = 0;
    void* spawn_context = nullptr;  // non-null: the client is not set up from the definition
    servlib::storage_folder_c* definition = nullptr;
    void* location_context = nullptr;  // the loader's instancing data
    std::uint32_t mesh_class = 2;      // 0 bridge, 1 platform, 2 amesh, 3 acamcoll
    std::uint8_t owns_definition = 0;
    std::uint8_t allow_placeholder = 0;
    std::uint8_t use_hero_skin = 0;
};

// The form an atom opens when clicked, and its two texts (language label
// references when read from a definition).
struct atom_infobox_s {
    atom_infobox_s() = default;
    atom_infobox_s(const servlib::wstr_c& hint_in, const servlib::wstr_c& msgbox_in)
        : hint(hint_in), msgbox(msgbox_in) {}
    static std::unique_ptr<atom_infobox_s> from_folder(const servlib::storage_folder_c& folder);

    servlib::str_c form;
    servlib::wstr_c hint;
    servlib::wstr_c msgbox;
    std::int32_t index = -1;
};

class Animation_c;
class logic_unit_c;
struct atom_highlight_s;
class mutator_c;
struct atom_mutator_table_s;
class attach_point_c;
struct attachment_context_s;
class mesh_clipper_c;

class atom_c : public colshape_object_c, public servlib::hook_target_c {
public:
    explicit atom_c(const atom_create_params_s& params);
    ~atom_c() override;

    // The one door atoms are made through (atom_registry.cpp). With an
    // override, the atom owns a merged copy of the definition. Null for a
    // definition without "main", an unknown class or a kind that could not
    // construct (both reported).
    static atom_c* create(game_location_c* location, std::uint32_t uid, const servlib::str_c& name,
                          servlib::storage_folder_c* definition, const servlib::storage_folder_c* override_folder,
                          void* location_context, void* spawn_context);

    // ---- kind interface -------------------------------------------------------------
    virtual void* add_effect(const char* name);
    virtual const float* get_locator_matrix(int index);
    // Animated kinds evaluate their current model's animation into its bone
    // palette (asked before a locator is read while ATOM_PALETTE_STALE is set).
    virtual void update_palette() {}
    virtual void set_aggro(int value);
    virtual int get_relation();
    virtual bool is_obstacle();
    virtual bool is_animated();
    virtual bool can_dim();
    virtual void add_to_world(void* world) = 0;
    virtual void remove_from_world(void* world) = 0;
    virtual void set_transform_matrix(const float m[16]) = 0;
    virtual void get_bbox(float out[8]) = 0;
    virtual void update_view(float x, float y, float z);
    virtual void refresh_in_world() = 0;
    virtual bool set_offline(bool off);
    bool is_offline() override;
    client_base_c* shape_client() const override { return client_.get(); }
    virtual const float* get_matrix() = 0;
    virtual int get_alpha();
    virtual void set_alpha(float alpha);
    virtual std::uint32_t get_color();
    virtual void set_color(std::uint32_t color);
    virtual bool get_marker_matrix(float out[16]);
    virtual servlib::str_c get_cursor_name();
    virtual void takt(float dt, bool flag) = 0;
    virtual void update_info() = 0;
    virtual void on_moved();
    virtual void update_attachments() = 0;
    virtual void on_notify(int value);
    virtual void set_light_params(const float v[4]) = 0;
    virtual bool is_active();
    // Whether the atom's client is saved with its location (kinds that die
    // answer false once dead or removed).
    virtual bool is_persistent() { return true; }
    // Writes the atom record; only the folder is used here, the rest is the
    // kinds' business. Always true in the base.
    virtual bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags);
    // Reads the atom record ("uid" and "at" are the location's).
    virtual void load(const servlib::storage_folder_c& folder);
    virtual void start(std::uint32_t flags) = 0;
    // Highlight modes (atom_highlight.h): 0 unit of the human side, 1
    // selected unit, 2 unit under the cursor, 3 every mark removed.
    virtual void set_highlight(int mode);
    virtual void clear_highlights();
    // True when the mode had an effect, else whether it was on.
    virtual bool clear_highlight(int mode);
    // The instance of the animation playing now (null for kinds that play
    // none), and the scale the model was made for; the animated kinds
    // override both (frame events read them).
    virtual Animation_c* current_animation() { return nullptr; }
    virtual float get_base_scale() { return 1.0f; }
    // Plays the named animation (keep_if_same: one already playing goes on);
    // whether the atom has it. Kinds that play no animations have none.
    virtual bool play_animation(const char* name, bool keep_if_same, bool option) {
        (void)name, (void)keep_if_same, (void)option;
        return false;
    }
    // The name of the animation playing now ("" when none).
    virtual const char* animation_name() const { return ""; }
    // Switches a multistate atom to the named state (atom_multistate_c::
    // set_state: the old state's "out" transition, then the new state's
    // "in", none when instant); other kinds have no states.
    virtual void set_state(const char* state, bool instant) { (void)state, (void)instant; }

    // The kind's show (true) or hide effect: config.txt's "shohidefx" entry
    // of the kind's class text is "show/hide" (no '/': one atom for both);
    // the atom of that name is made with the location's next uid at this
    // atom's matrix and angles (its main "spawnscale" k, when given,
    // replaces the scale and scales the matrix), inserted and started.
    // Nothing without the block, the entry, the definition or a location.
    // (atom_registry.cpp)
    atom_c* spawn_show_hide_fx(bool show);

    // ---- identity ---------------------------------------------------------------------
    // Stores the uid in the atom and in its client.
    void set_uid(std::uint32_t uid);
    // The next uid of the location, re-keyed in its uid map.
    void renew_uid();
    std::uint32_t uid() const { return uid_; }
    std::uint32_t kind() const { return kind_; }
    const servlib::str_c& name() const { return name_; }
    void set_name(const servlib::str_c& name) { name_ = name; }
    void set_location(game_location_c* location) { location_ = location; }
    const servlib::storage_folder_c* definition() const { return definition_; }
    // The definition's own variables (its "vars" folder: a text per name),
    // null when it has none. (Other places call it object_vars_list.)
    const servlib::storage_folder_c* get_definition_vars() const;
    // The definition's "timekeys" folder (key times of a model without
    // sequences), null when it has none or it is no folder.
    const servlib::storage_folder_c* get_timekeys() const;
    // The definition's "main" folder, or null.
    const servlib::storage_folder_c* main_folder() const;

    // ---- transform --------------------------------------------------------------------
    // mask 1 position, 2 scale, 4 angle_z, 8 angle_x, 16 angle_y: the given
    // value, else the current one; then composes and applies.
    void set_transform_parts(std::uint32_t mask, const float position[3], float scale, float angle_z, float angle_x,
                             float angle_y);
    void make_transform(float out[16], std::uint32_t mask, const float position[3], float scale, float angle_z,
                        float angle_x, float angle_y);
    static void compose_transform(float out[16], const float position[3], float scale, float angle_z, float angle_x,
                                  float angle_y);
    void apply_transform(const float m[16], float scale, float angle_z, float angle_x, float angle_y);
    // "pos" (16 bytes), "scale", "angz", "angx", "angy", "cb".
    void read_transform_params(const servlib::storage_folder_c& folder);
    float scale() const { return scale_; }
    float angle_x() const { return angle_x_; }
    float angle_y() const { return angle_y_; }
    float angle_z() const { return angle_z_; }
    // Takes over the four placement values without touching the matrix (a
    // component placed at its owner's matrix).
    void set_placement(float scale, float angle_z, float angle_x, float angle_y) {
        scale_ = scale, angle_z_ = angle_z, angle_x_ = angle_x, angle_y_ = angle_y;
    }

    // ---- active list --------------------------------------------------------------------
    // Sets / clears a reason bit; the first reason links the atom at the
    // tail of its location's active list, the last one unlinks it.
    void activate(std::uint32_t reason);
    void deactivate(std::uint32_t reason);
    // Links the atom when any reason bit is set (after a load).
    void join_active_list();

    // ---- mutators ----------------------------------------------------------------------
    // Installs into the mutator's channel (the one there is deleted without
    // its finish) and starts it; the first one makes the table and the
    // mutators reason.
    void set_mutator(std::unique_ptr<mutator_c> mutator);
    mutator_c* mutator(std::uint32_t channel) const;
    // Builds mutators from a definition's "mutators" folder: "movex",
    // "movey", "movez" ("speed", "dist"), "frames" ("frate", "start",
    // "end"), "rotate" ("time", "to"); each child must be a folder.
    void read_mutators(const servlib::storage_folder_c& folder);
    // Steps every channel by the frame time and applies opacity, colour,
    // scale, position and heading. Nothing is applied when the table is
    // gone (no mutators, or the last one left in this step).
    void apply_mutators();

    // ---- attach points ------------------------------------------------------------------
    // Replaces the points by those of the folder's children (each must be a
    // folder: fatal otherwise); children that make no point are skipped.
    void build_attach_points(const servlib::storage_folder_c& folder);
    // The composed matrix of the first attachment with that tag, asking the
    // points in order with the atom's box height; false when none knows it.
    bool find_attach_point(const servlib::str_c& tag, float out[16], const float* base);
    // The tag of the tagged attachment nearest to the cursor pick ray (the
    // first of equal ones); empty when none.
    servlib::str_c nearest_attach_point();
    void reset_attachments(bool force);
    void release_attachments();
    // The common end of every kind's update_attachments: completes the
    // shared context (box height, time of day, surface) and updates every
    // point in order.
    void update_attach_points(attachment_context_s& context);
    bool has_attach_points() const { return !attach_points_.empty(); }
    std::uint32_t attach_point_count() const { return static_cast<std::uint32_t>(attach_points_.size()); }
    attach_point_c* attach_point(std::uint32_t index) const { return attach_points_[index].get(); }
    // The top of get_bbox minus the height of get_position.
    float box_height();

    // ---- arena board (atom_board.cpp) ------------------------------------------------------
    // Only for atoms on the arena board (ATOM_ON_BOARD); the location must be
    // the arena (fatal otherwise). Nothing changes while the nearest cell
    // holds this atom already. Else the atom stands on every cell whose
    // centre its ground shape holds (on the nearest cell without a shape)
    // and on no other; a cell that held another atom is reported first.
    // Chess pieces and pawns mark the board changed.
    void place_on_board();
    // ---- mesh clipper (mesh_clipper.cpp) ----------------------------------------------------
    // The pair the definition's "clippers"/name folder asks for: "clipatom"
    // ("[@]atom,animation,attach point": the clip atom, '@' invisible) and
    // "toatom" ("atom[,animation]": the atom the slave cuts), both made in
    // this location at this atom's matrix; the new clip-atom master waits
    // for animation and replaces the atom's clipper. A "clipatom" of other
    // than three parts makes nothing (reported).
    void set_clipper(const servlib::str_c& name, const servlib::str_c& animation);
    // Takes the clipper only when the atom has none yet, with one reference
    // of its own; the clipper reason joins the active list.
    void attach_clipper(mesh_clipper_c* clipper);
    // Forgets the clipper and drops the reason, then lets the clipper go
    // (its release slot: a master ends the atom it cuts).
    void detach_clipper();
    // The per-frame step of every kind: the clipper's update and, when it
    // reports it is finished, its release and detach.
    void step_clipper();
    mesh_clipper_c* clipper_object() const { return clipper_; }

    // ---- time to live ---------------------------------------------------------------------
    // main "ttl" (seconds, -1 when missing), read when always is set or the
    // game UI exists.
    void read_ttl(float& ttl, bool always) const;
    // Uses up the frame's time; true (ttl then -1) when it ran out. A ttl of
    // 0 or below never expires.
    static bool tick_ttl(float& ttl);

    // ---- small services ---------------------------------------------------------------------
    atom_infobox_s* get_infobox();
    // Each changes the record's text, or makes a record with only that text.
    void set_infobox_hint(const servlib::wstr_c& text);
    void set_infobox_msgbox(const servlib::wstr_c& text);
    bool has_infobox() const { return infobox_ != nullptr; }
    // A new record with an empty form, the two texts and no box shown (an
    // earlier record is replaced).
    void infobox_new(const servlib::wstr_c& hint, const servlib::wstr_c& msgbox);
    // Replaces both texts, empties the form and forgets the shown box.
    void infobox_update(const servlib::wstr_c& hint, const servlib::wstr_c& msgbox);
    // Shows, refreshes (show) or hides the pop-up box on the adventure-map
    // screen while it is the current form (atom_highlight.cpp).
    void show_infobox(bool show);
    // The box text: the hint with its trailing kind letter ('A' + kind),
    // the unit's labels, the army's strength label, the castle label, the
    // "<actor>" name; form receives the layout name. It needs no atom: the
    // big map labels objects of locations that are not loaded.
    static void compose_infobox_text(servlib::wstr_c& out, const servlib::wstr_c& hint_with_letter, logic_unit_c* unit,
                              servlib::str_c& form, bool castle_label);
    atom_highlight_s* highlight() const { return highlight_.get(); }
    float get_main_float(const char* key, float default_value) const;
    void set_nodraw(bool on);
    // The definition's "scripts"/key, empty when missing.
    servlib::str_c script_name(const char* key) const;
    void set_client(std::unique_ptr<client_base_c> client);
    // Hands the client over to the caller (the atom keeps none).
    std::unique_ptr<client_base_c> take_client();
    client_base_c* client() const { return client_.get(); }

    std::uint32_t state_flags = 0;
    std::int32_t cull_category = 0;
    servlib::str_c spr;
    servlib::str_c cursor;
    std::uint32_t highlight_color = 0xFF202040u;

    // Links the location keeps (kind list or dead list; active list). The
    // walk's mark sits beside them and the uid after them: a walk touches
    // one cache line of each atom.
    atom_c* kind_prev = nullptr;
    atom_c* kind_next = nullptr;
    atom_c* active_prev = nullptr;
    atom_c* active_next = nullptr;
    std::uint8_t visited = 0;
    // Where the location's recorded walk order holds the atom (none: ~0u);
    // a walk along that order writes no mark into the atoms it visits.
    std::uint32_t walk_slot = ~0u;

protected:
    std::uint32_t kind_ = ATOM_NO_KIND;
    std::uint32_t uid_ = 0;
    servlib::str_c name_;
    float scale_ = 1.0f;
    float angle_x_ = 0.0f;
    float angle_y_ = 0.0f;
    float angle_z_ = 0.0f;

private:
    servlib::storage_folder_c* definition_ = nullptr;
    std::unique_ptr<atom_infobox_s> infobox_;
    std::unique_ptr<atom_highlight_s> highlight_;
    std::unique_ptr<client_base_c> client_;
    std::unique_ptr<atom_mutator_table_s> mutators_;
    std::vector<std::unique_ptr<attach_point_c>> attach_points_;
    mesh_clipper_c* clipper_ = nullptr;  // one reference
};
