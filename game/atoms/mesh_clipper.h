// Mesh clippers: a plane that cuts an atom's mesh while it is drawn, so that
// only the part in front of the plane shows. They come in pairs: the master
// owns the plane, its slave carries the same plane negated, so two atoms cut
// along one surface each keep their own half of space (a body rising out of
// an opening). The clip-atom master takes its plane from an attach point of
// a third atom, the source, every frame.
//
// Every clipper is reference counted from 1; drop_reference deletes it when
// the count falls below 1. The master holds its slave and the slave its
// master (one reference each way); the atoms hold theirs through
// atom_c::attach_clipper. A link is always cleared before the reference
// behind it is dropped, so no destructor reaches an object being destroyed.
//
// (Other places call release the clipper's release slot, drop_reference the
// plain reference release.)
#pragma once

#include <cstdint>

#include "engine/qvt/geom/records.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/files/path.h"

class atom_c;
class mesh_clipper_slave_c;

class mesh_clipper_c {
public:
    mesh_clipper_c(const mesh_clipper_c&) = delete;
    mesh_clipper_c& operator=(const mesh_clipper_c&) = delete;

    // Recomputes the plane; true when the clipper is finished (the atom that
    // holds it then releases it).
    virtual bool update(atom_c* holder) = 0;
    virtual void on_animation(const char* name) = 0;
    // The holder lets go of the clipper.
    virtual void release(atom_c* holder) = 0;
    // The holder moved (matrix and its four placement values).
    virtual void set_transform(const float m[16], float scale, float angle_z, float angle_x, float angle_y);
    virtual void set_animation_time(float time);

    void add_reference() { ++references_; }
    // Drops one reference; the last one deletes the clipper.
    void drop_reference();
    std::int32_t references() const { return references_; }
    const Plane_t& plane() const { return plane_; }
    void set_plane(const Plane_t& plane) { plane_ = plane; }

protected:
    mesh_clipper_c() = default;
    virtual ~mesh_clipper_c() = default;

    Plane_t plane_{0.0f, 1.0f, 0.0f, 0.0f};
    std::int32_t references_ = 1;
};

class mesh_clipper_master_c : public mesh_clipper_c {
public:
    // The atom whose mesh the slave will cut, or null.
    explicit mesh_clipper_master_c(atom_c* owner);

    // With an owner: a new slave with the negated plane and a reference of
    // this master, handed to the owner as its clipper.
    void make_slave();

    bool update(atom_c* holder) override;
    void on_animation(const char*) override {}
    // Removes the owner atom from its location, releases and forgets the
    // slave, then drops one reference of itself.
    void release(atom_c* holder) override;
    void set_transform(const float m[16], float scale, float angle_z, float angle_x, float angle_y) override;
    void set_animation_time(float time) override;

    atom_c* owner() const { return owner_.get<atom_c>(); }
    mesh_clipper_slave_c* slave() const { return slave_; }

protected:
    ~mesh_clipper_master_c() override;
    // The slave's plane follows the master's, negated.
    void pass_plane_to_slave();
    // Forgets the owner atom and takes it out of its location.
    void remove_owner();

    mesh_clipper_slave_c* slave_ = nullptr;  // one reference
    servlib::hook_s owner_;
};

class mesh_clipper_master_clip_atom_c final : public mesh_clipper_master_c {
public:
    // source: the atom carrying the attach point the plane is read from;
    // awaited: the animation whose start the clipper waits for ("" none).
    mesh_clipper_master_clip_atom_c(atom_c* owner, atom_c* source, const servlib::str_c& attach_point,
                                    const servlib::str_c& awaited);

    // The plane from the source's attach point (unchanged without a source
    // or point); finished when no animation is awaited.
    bool update(atom_c* holder) override;
    // The awaited animation started: the first-event byte clears; another
    // one drops the awaited name.
    void on_animation(const char* name) override;
    // Removes the source atom, then as the master.
    void release(atom_c* holder) override;
    void set_transform(const float m[16], float scale, float angle_z, float angle_x, float angle_y) override;
    void set_animation_time(float time) override;

    atom_c* source() const { return source_.get<atom_c>(); }
    const servlib::str_c& awaited() const { return awaited_; }
    std::uint8_t first_event() const { return first_event_; }

private:
    ~mesh_clipper_master_clip_atom_c() override;
    void plane_from_source();

    servlib::str_c attach_point_;
    servlib::str_c awaited_;
    servlib::hook_s source_;
    std::uint8_t first_event_ = 1;
};

class mesh_clipper_slave_c final : public mesh_clipper_c {
public:
    // Takes a reference of the master.
    explicit mesh_clipper_slave_c(mesh_clipper_master_c* master);

    bool update(atom_c*) override { return false; }
    void on_animation(const char*) override {}
    // Drops one reference.
    void release(atom_c* holder) override;

    mesh_clipper_master_c* master() const { return master_; }

private:
    ~mesh_clipper_slave_c() override;

    mesh_clipper_master_c* master_ = nullptr;  // one reference
};

// The animation time of an animated atom's current model: the time is
// limited to the frame count - 1, set from the first frame, and the bone
// palette follows at once. Nothing for an atom without ATOM_ANIMATED or
// without a model (an ATOM_ANIMATED atom of another class is fatal).
void mesh_clipper_set_atom_time(atom_c* atom, float time);
