// Motionless atoms: atom_static_c (kind 0, "static"), a mesh placed in a
// location that either draws its own mesh or is one copy of the instanced
// mesh its group shares (the location's instance layout), and atom_land_c
// (kind 10, "land"), a piece of landscape drawn by the land renderer. Both
// may be switched offline: hidden, without collision shape and mesh
// collision, and saved so ("offsb").
//
// (Other places call join_instancing register_in_instmesh, leave_instancing
// unregister_from_instmesh, same_instancing is_compatible.)
#pragma once

#include <cstdint>
#include <memory>

#include "game/atoms/atom.h"

class MeshInstance_c;
class SceneObject_c;
class SceneStaticMesh_c;
class atom_engine_staticmesh_c;
class atom_engine_instmesh_c;
class engine_static_land_object_c;
class SceneSpotlitObject_c;

// Flag-word bits of the static atom.
enum : std::uint32_t {
    ATOM_INSTANCEABLE = 1u << 27,        // the record asked for instancing
    ATOM_INSTANCED = 1u << 28,           // the mesh object is the shared instanced mesh
    ATOM_INSTANCE_RESPONSIBLE = 1u << 29,  // puts the shared mesh into the world
    ATOM_INSTANCE_ADDED = 1u << 30,      // the copy is in the shared mesh (the matrix is owned)
    ATOM_INSTANCE_REQUIRED = 1u << 31,   // losing the shared mesh is an error in the running game
};
// The land atom keeps its offline state in the flag word.
enum : std::uint32_t {
    ATOM_LAND_OFFLINE = 1u << 27,
    ATOM_LAND_SAVED_ENABLED = 1u << 29,
    ATOM_LAND_OFFLINE_DONE = 1u << 30,
    ATOM_LAND_OFFSB_MASK = 0x68000000u,
};
// The static atom's offline word.
enum : std::uint32_t {
    STATIC_OFFLINE = 0x1,
    STATIC_SAVED_ENABLED = 0x2,
    STATIC_OFFLINE_DONE = 0x4,
};
constexpr std::uint32_t ATOM_KIND_STATIC = 0;
constexpr std::uint32_t ATOM_KIND_LAND = 10;

// What the static and land atoms share: the life time, the mesh object, the
// offline switch and the per-frame step.
class atom_motionless_c : public atom_c {
public:
    explicit atom_motionless_c(const atom_create_params_s& params);
    ~atom_motionless_c() override;

    // The own mesh's (or land object's) collision mesh under its matrix;
    // nothing when instanced or without one.
    void draw_colmesh() override;
    void get_position(float out[4]) const override;
    void* add_effect(const char* name) override;
    bool is_animated() override;
    void add_to_world(void* world) override;
    void remove_from_world(void* world) override;
    void get_bbox(float out[8]) override;
    void update_view(float x, float y, float z) override;
    void refresh_in_world() override;
    bool set_offline(bool off) override;
    const float* get_matrix() override;
    int get_alpha() override;
    void set_alpha(float alpha) override;
    std::uint32_t get_color() override;
    void set_color(std::uint32_t color) override;
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool flag) override;
    void update_info() override {}
    void update_attachments() override;
    // The fourth value (the location's detail bias) becomes the mip bias of
    // the drawn instance (the own mesh's, the land object's, or the shared
    // mesh's when instanced).
    void set_light_params(const float v[4]) override;
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags) override;
    void load(const servlib::storage_folder_c& folder) override;
    void start(std::uint32_t flags) override;

    // The mesh object the atom draws with (its own, or the shared one), or
    // null without a picture.
    SceneStaticMesh_c* own_mesh() const { return own_; }
    float ttl() const { return ttl_; }
    void set_ttl(float ttl) { ttl_ = ttl; }

protected:
    // The offline state: the static atom keeps it in its offline word, the
    // land atom in its flag word.
    virtual bool offline_bit() const = 0;
    virtual void set_offline_bits(bool on) = 0;
    virtual void save_enabled_bit() = 0;
    virtual bool saved_enabled_bit() const = 0;
    virtual void clear_transition_bit() = 0;
    virtual std::uint32_t offline_saved_word() const = 0;
    virtual void restore_offline_word(std::uint32_t word) = 0;
    virtual bool word_says_offline(std::uint32_t word) const = 0;
    // The mesh instance the attachments and colours use (null when shared).
    virtual MeshInstance_c* model_instance() const;
    // Whether this atom draws the mesh object it holds (the shared one only
    // when responsible).
    virtual bool draws_mesh() const { return true; }
    // The mesh object update_view moves (null: none).
    virtual SceneObject_c* mesh_for_view() const;
    // The instance that takes the detail bias.
    virtual MeshInstance_c* light_instance() const;
    // Reads "colmesh": null for the mesh's own ("0" or absent), "" for none
    // ("1"), else the name.
    const char* collision_choice(servlib::str_c& holder) const;
    void switch_mesh_collision(bool on);
    void apply_blend();

    float ttl_ = -1.0f;
    SceneStaticMesh_c* own_ = nullptr;
};

class atom_static_c final : public atom_motionless_c {
public:
    explicit atom_static_c(const atom_create_params_s& params);
    ~atom_static_c() override;

    void get_position(float out[4]) const override;
    void* add_effect(const char* name) override;
    bool is_animated() override;
    void add_to_world(void* world) override;
    void remove_from_world(void* world) override;
    void set_transform_matrix(const float m[16]) override;
    void get_bbox(float out[8]) override;
    void refresh_in_world() override;
    bool is_offline() override { return (offline_word_ & STATIC_OFFLINE) != 0; }
    const float* get_matrix() override;

    // The instance layout takes the atom out of its group: it draws its own
    // mesh again (or, where losing the shared mesh is an error in the running
    // game, none until the next rebuild).
    // defer_mesh: the layout is regrouping and the atom will most likely
    // join a group again at once, so its own mesh is made only if it does
    // not (finish_leaving); meanwhile its tiles are those its mesh had when
    // it joined. Without such tiles the mesh is made at once.
    void leave_instancing(bool defer_mesh = false);
    // A deferred leave that ended in no group: the own mesh is made now and
    // goes where the shared one was. Nothing for an atom not deferred.
    void finish_leaving();
    // The instance layout puts the atom into a group's mesh; responsible: it
    // is the group's first and puts the mesh into the world.
    void join_instancing(atom_engine_instmesh_c* mesh, bool responsible);
    // Same name and the same scene tiles.
    bool same_instancing(const atom_static_c& other) const;
    // The scene tiles same_instancing compares: those of the placed mesh,
    // else the tile under the position (x0, x1, y0, y1, z0, z1).
    void instancing_tiles(std::int32_t out[6]) const;

    atom_engine_instmesh_c* shared_mesh() const { return shared_; }
    std::uint32_t offline_word() const { return offline_word_; }
    const servlib::str_c& model_name() const { return model_; }

protected:
    bool offline_bit() const override { return (offline_word_ & STATIC_OFFLINE) != 0; }
    void set_offline_bits(bool on) override;
    void save_enabled_bit() override;
    bool saved_enabled_bit() const override { return (offline_word_ & STATIC_SAVED_ENABLED) != 0; }
    void clear_transition_bit() override { offline_word_ &= ~STATIC_OFFLINE_DONE; }
    std::uint32_t offline_saved_word() const override { return offline_word_; }
    void restore_offline_word(std::uint32_t word) override { offline_word_ = word; }
    bool word_says_offline(std::uint32_t word) const override { return (word & STATIC_OFFLINE) != 0; }
    MeshInstance_c* model_instance() const override;
    bool draws_mesh() const override;
    SceneObject_c* mesh_for_view() const override;
    MeshInstance_c* light_instance() const override;

private:
    void make_own_mesh(bool camera_collision);
    // The own mesh (made if missing) takes the instance matrix and the place
    // the shared mesh had: in the world when attached, else disabled.
    void make_mesh_after_leaving(bool attached);

    atom_engine_instmesh_c* shared_ = nullptr;
    servlib::str_c model_;
    std::unique_ptr<float[]> instance_matrix_;
    std::uint32_t offline_word_ = 0;
    bool shared_referenced_ = false;
    // The tiles of the own mesh the atom last joined a group with, whether
    // that mesh was in the world and which world was current (its matrix
    // does not change while it is instanced: a move dissolves the group),
    // and a deferred leave's state.
    std::int32_t joined_tiles_[6] = {};
    const void* joined_world_ = nullptr;
    bool joined_tiles_known_ = false;
    bool joined_attached_ = false;
    bool own_mesh_deferred_ = false;
    bool deferred_attached_ = false;
};

class atom_land_c final : public atom_motionless_c {
public:
    explicit atom_land_c(const atom_create_params_s& params);

    void set_transform_matrix(const float m[16]) override;
    bool is_offline() override { return (flags & ATOM_LAND_OFFLINE) != 0; }

protected:
    bool offline_bit() const override { return (flags & ATOM_LAND_OFFLINE) != 0; }
    void set_offline_bits(bool on) override;
    void save_enabled_bit() override;
    bool saved_enabled_bit() const override { return (flags & ATOM_LAND_SAVED_ENABLED) != 0; }
    void clear_transition_bit() override { flags &= ~ATOM_LAND_OFFLINE_DONE; }
    std::uint32_t offline_saved_word() const override { return flags & ATOM_LAND_OFFSB_MASK; }
    void restore_offline_word(std::uint32_t word) override;
    bool word_says_offline(std::uint32_t word) const override { return (word & ATOM_LAND_OFFLINE) != 0; }
};

// What the kinds without skeleton animation share (static, land, hollow):
// the box of the unit cube (corners +-0.5) under a matrix (min x y z, max
// x y z, two zeros); the attachment step with its context from the frames
// mutator (an atom with life time -0.0 leaves its location when its frames
// end; model: the instance the attachments read, or null); the start's
// mutators ("mutators" of "main" in the running game) and active-list
// reasons (attach points, a life time).
void atom_unit_cube_box(const float m[16], float out[8]);
void motionless_update_attachments(atom_c& atom, float ttl, MeshInstance_c* model);
void motionless_start(atom_c& atom, float ttl);

// Fills the registry rows of kinds 0 and 10.
void atom_static_install();
