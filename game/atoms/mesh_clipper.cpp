// Mesh clippers and the atom's side of them (attach, detach, per-frame step).
#include "game/atoms/mesh_clipper.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/game_scene_objects.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace mesh_clipper_impl {

// All four terms flip, so the surface stays put and only the kept side changes. The plane (0, 1,
// 0, -2), keeping y above 2, becomes (0, -1, 0, 2), keeping y below 2; leaving d alone would move
// the surface to y = -2.
Plane_t negated(const Plane_t& p) { return Plane_t{-p.a, -p.b, -p.c, -p.d}; }

// Takes the atom out of its location unless the location is tearing itself
// down (it then deletes every atom itself and must not see its lists move).
void remove_from_location(atom_c* atom) {
    // Null is accepted because callers pass on whatever a hook yields.
    if (atom == nullptr) return;
    game_location_c* location = atom->location();
    if (location != nullptr && (location->flags & LOCATION_DESTROYING) == 0) location->remove_atom(atom, true);
}

// Starts with one part, so the result is never empty and parts[0] may be read without a test.
// Empty fields are kept and blanks are not trimmed: "a,,b" gives "a", "" and "b".
std::vector<std::string> split_commas(const char* text) {
    std::vector<std::string> parts(1);
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ',')
            parts.emplace_back();
        else
            parts.back() += *c;
    }
    return parts;
}

// An atom of the named record made in the holder's location at its matrix
// and placement, started, playing the animation when it is animated; null
// (reported) when it cannot be made.
atom_c* place_clip_atom(atom_c& holder, const std::string& record, const std::string& animation, bool invisible) {
    game_location_c* location = holder.location();
    servlib::storage_folder_c* data = g_core != nullptr ? g_core->find_atom_data(record.c_str()) : nullptr;
    if (location == nullptr || data == nullptr) {
        DAchtung("Atom %s: clipper atom \"%s\" cannot be made (%s)", holder.name().c_str(), record.c_str(),
                 location == nullptr ? "no location" : "no such atom record");
        return nullptr;
    }
    atom_c* atom = atom_c::create(location, 0, servlib::str_c(record.c_str()), data, nullptr, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    atom->set_placement(holder.scale(), holder.angle_z(), holder.angle_x(), holder.angle_y());
    location->insert_atom(atom, holder.get_matrix());
    atom->start(0);
    // Zero opacity alone could be undone: mutator_dimming_c::stop sets an atom without an alpha
    // mutator back to opacity 1, hence the two dimming flags beside it.
    if (invisible) {
        atom->set_alpha(0.0f);
        atom->flags |= ATOM_NO_DIMMING | ATOM_NEVER_DIM;
    }
    if (atom->is_animated()) atom->play_animation(animation.c_str(), false, false);
    return atom;
}

}  // namespace mesh_clipper_impl

// ---- the atom's side ------------------------------------------------------------------------

void atom_c::set_clipper(const servlib::str_c& name, const servlib::str_c& animation) {
    // The lookups and the check of "clipatom" come before anything is made, so a bad name or a
    // malformed text leaves the present clipper in place.
    const servlib::storage_folder_c* clippers = definition_ != nullptr ? definition_->find_folder("clippers") : nullptr;
    const servlib::storage_folder_c* folder = clippers != nullptr ? clippers->find_folder(name.c_str()) : nullptr;
    if (folder == nullptr) {
        DAchtung("Atom %s: no clipper \"%s\" in \"clippers\"", name_.c_str(), name.c_str());
        return;
    }
    const servlib::str_c clip_text = folder->get_str("clipatom");
    std::vector<std::string> clip = mesh_clipper_impl::split_commas(clip_text.c_str());
    if (clip.size() != 3) {
        DAchtung("Atom %s: clipper \"%s\": \"clipatom\" \"%s\" is not atom,animation,attach point", name_.c_str(),
                 name.c_str(), clip_text.c_str());
        return;
    }
    // For "@blade,open,cut" the atom record is "blade", placed invisible and playing "open", and
    // the plane is read at the attach point "cut". The empty test must come before the first
    // character is read.
    const bool invisible = !clip[0].empty() && clip[0][0] == '@';
    if (invisible) clip[0].erase(0, 1);
    atom_c* source = mesh_clipper_impl::place_clip_atom(*this, clip[0], clip[1], invisible);
    atom_c* target = nullptr;
    // "toatom" is optional, and so is the animation after its comma. Without a target the master
    // gets no slave, and the holder is the one atom being cut.
    if (const servlib::storage_item_base_c* to = folder->find_item("toatom")) {
        const std::vector<std::string> parts = mesh_clipper_impl::split_commas(to->get_str().c_str());
        target = mesh_clipper_impl::place_clip_atom(*this, parts[0], parts.size() > 1 ? parts[1] : std::string(),
                                                    false);
    }
    // The old clipper has to go first, since attach_clipper ignores a new one while another is
    // held.
    detach_clipper();
    // The master starts with one reference, held by this function, and its constructor already
    // makes the slave, which takes a second. Attaching adds the holder's, and the drop below gives
    // up the first: 1, 2, 3, then 2 with a target, or 1, 2, 1 without.
    auto* master = new mesh_clipper_master_clip_atom_c(target, source, servlib::str_c(clip[2].c_str()), animation);
    attach_clipper(master);
    master->drop_reference();
}

// The first clipper wins: a second is ignored, not swapped in. The atom takes a reference of its
// own, so the caller keeps and must still drop the one it had.
void atom_c::attach_clipper(mesh_clipper_c* clipper) {
    if (clipper == nullptr || clipper_ != nullptr) return;
    clipper->add_reference();
    clipper_ = clipper;
    activate(ATOM_REASON_CLIPPER);
}

void atom_c::detach_clipper() {
    // The member is emptied before the release, because releasing a master takes atoms out of the
    // location; a detach that comes back in meanwhile finds nothing to release twice.
    mesh_clipper_c* clipper = clipper_;
    clipper_ = nullptr;
    deactivate(ATOM_REASON_CLIPPER);
    if (clipper != nullptr) clipper->release(this);
}

void atom_c::step_clipper() {
    // A true result ends the clipper, and the detach may delete it, so nothing may use it
    // afterwards.
    if (clipper_ != nullptr && clipper_->update(this)) detach_clipper();
}

// ---- base -------------------------------------------------------------------------------------

void mesh_clipper_c::drop_reference() {
    // Destructors are not public, so clippers must come from new and end here. The caller must not
    // touch the object after its own drop.
    if (--references_ < 1) delete this;
}

// The slave keeps these empty versions; the masters override them to carry their atoms along with
// the holder.
void mesh_clipper_c::set_transform(const float*, float, float, float, float) {}
void mesh_clipper_c::set_animation_time(float) {}

void mesh_clipper_set_atom_time(atom_c* atom, float time) {
    if (atom == nullptr || (atom->flags & ATOM_ANIMATED) == 0) return;
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    atom_engine_animmesh_c* model = animated->current();
    if (model == nullptr || model->animation == nullptr) return;
    // Frames count from 0 within the model but sit at an offset in the animation. With 40 frames
    // starting at 100, a time of 50 is cut to 39 and frame 139 is set.
    const float last = static_cast<float>(model->anim_frame_count() - 1);
    std::int32_t first = 0;
    std::int32_t end = 0;
    model->animation->GetFrameRange(&first, &end);
    model->animation->SetFrame(static_cast<float>(first) + std::min(time, last));
    if (model->instance != nullptr) model->instance->UpdatePalette(model->animation);
}

// ---- master -----------------------------------------------------------------------------------

mesh_clipper_master_c::mesh_clipper_master_c(atom_c* owner) : owner_(owner) {}

mesh_clipper_master_c::~mesh_clipper_master_c() {
    // Usually release has already emptied both links, and then nothing is left to do here.
    if (mesh_clipper_slave_c* slave = slave_) {
        slave_ = nullptr;
        slave->drop_reference();
    }
    atom_c* owner = owner_.get<atom_c>();
    owner_.clear();
    mesh_clipper_impl::remove_from_location(owner);
}

void mesh_clipper_master_c::make_slave() {
    atom_c* owner = owner_.get<atom_c>();
    // A master makes at most one slave, and none without an owner to cut.
    if (owner == nullptr || slave_ != nullptr) return;
    slave_ = new mesh_clipper_slave_c(this);
    // The slave copies the plane as it stands now, so plane_ should be set before this call.
    slave_->set_plane(mesh_clipper_impl::negated(plane_));
    // attach_clipper adds the owner's reference to the one kept in slave_, so the slave lives
    // until both are dropped.
    owner->attach_clipper(slave_);
}

void mesh_clipper_master_c::pass_plane_to_slave() {
    if (slave_ != nullptr) slave_->set_plane(mesh_clipper_impl::negated(plane_));
}

bool mesh_clipper_master_c::update(atom_c*) {
    pass_plane_to_slave();
    // This master never finishes by itself; it lasts until its holder detaches it.
    return false;
}

void mesh_clipper_master_c::remove_owner() {
    atom_c* owner = owner_.get<atom_c>();
    // The hook is emptied before the removal, so a call that comes back into this clipper finds no
    // owner, and the destructor will not remove the atom a second time.
    owner_.clear();
    mesh_clipper_impl::remove_from_location(owner);
}

void mesh_clipper_master_c::release(atom_c*) {
    remove_owner();
    // Master and slave hold each other, so neither count could reach 0 unless this link is cut.
    // When the slave goes, its destructor drops its reference of this master; the holder's
    // reference keeps the master alive until the last line.
    if (mesh_clipper_slave_c* slave = slave_) {
        slave_ = nullptr;
        slave->drop_reference();
    }
    drop_reference();
}

void mesh_clipper_master_c::set_transform(const float m[16], float scale, float angle_z, float angle_x,
                                          float angle_y) {
    if (atom_c* owner = owner_.get<atom_c>()) owner->apply_transform(m, scale, angle_z, angle_x, angle_y);
}

void mesh_clipper_master_c::set_animation_time(float time) { mesh_clipper_set_atom_time(owner_.get<atom_c>(), time); }

// ---- clip-atom master -----------------------------------------------------------------------

mesh_clipper_master_clip_atom_c::mesh_clipper_master_clip_atom_c(atom_c* owner, atom_c* source,
                                                                 const servlib::str_c& attach_point,
                                                                 const servlib::str_c& awaited)
    : mesh_clipper_master_c(owner), attach_point_(attach_point), awaited_(awaited), source_(source) {
    // The plane is read first because make_slave hands its negated copy to the slave.
    plane_from_source();
    make_slave();
}

mesh_clipper_master_clip_atom_c::~mesh_clipper_master_clip_atom_c() {
    // Empty after a normal release; this covers a master deleted without one.
    atom_c* source = source_.get<atom_c>();
    source_.clear();
    mesh_clipper_impl::remove_from_location(source);
}

void mesh_clipper_master_clip_atom_c::plane_from_source() {
    atom_c* source = source_.get<atom_c>();
    if (source == nullptr) return;
    float m[16];
    // Without a source or attach point the last plane stays, at first the default with its normal
    // along y.
    if (!source->find_attach_point(attach_point_, m, nullptr)) return;
    // The matrix keeps its translation in elements 12 to 14 and its y axis in 4 to 6, so the plane
    // passes through the attach point, facing along that axis. An unrotated point at (0, 2, 0)
    // gives (0, 1, 0, -2).
    const platform::D3DXVECTOR3 point{m[12], m[13], m[14]};
    const platform::D3DXVECTOR3 normal{m[4], m[5], m[6]};
    platform::D3DXPLANE made;
    platform::D3DXPlaneFromPointNormal(&made, &point, &normal);
    plane_ = Plane_t{made.a, made.b, made.c, made.d};
}

bool mesh_clipper_master_clip_atom_c::update(atom_c*) {
    plane_from_source();
    pass_plane_to_slave();
    // An empty name ends the clipper at this step, after the slave got its plane. Built with no
    // awaited name, it therefore lasts until the first step.
    return awaited_.length() == 0;
}

void mesh_clipper_master_clip_atom_c::on_animation(const char* name) {
    // While "rise" is awaited, "rise" keeps the clipper going; a different name or null empties
    // the awaited name, and the next update reports the end.
    if (name != nullptr && awaited_ == name)
        first_event_ = 0;
    else
        awaited_ = servlib::str_c();
}

void mesh_clipper_master_clip_atom_c::release(atom_c* holder) {
    atom_c* source = source_.get<atom_c>();
    source_.clear();
    mesh_clipper_impl::remove_from_location(source);
    // Must stay last, as it drops the holder's reference and may delete this object.
    mesh_clipper_master_c::release(holder);
}

void mesh_clipper_master_clip_atom_c::set_transform(const float m[16], float scale, float angle_z, float angle_x,
                                                   float angle_y) {
    if (atom_c* source = source_.get<atom_c>()) source->apply_transform(m, scale, angle_z, angle_x, angle_y);
    mesh_clipper_master_c::set_transform(m, scale, angle_z, angle_x, angle_y);
}

void mesh_clipper_master_clip_atom_c::set_animation_time(float time) {
    // Source and owner get the same time, but each is limited to the last frame of its own model.
    mesh_clipper_set_atom_time(source_.get<atom_c>(), time);
    mesh_clipper_master_c::set_animation_time(time);
}

// ---- slave ------------------------------------------------------------------------------------

mesh_clipper_slave_c::mesh_clipper_slave_c(mesh_clipper_master_c* master) : master_(master) {
    if (master_ != nullptr) master_->add_reference();
}

mesh_clipper_slave_c::~mesh_clipper_slave_c() {
    if (mesh_clipper_master_c* master = master_) {
        // Cleared before the drop, which may delete the master.
        master_ = nullptr;
        master->drop_reference();
    }
}

// Gives up the owner atom's reference; the master may still hold its own through slave_.
void mesh_clipper_slave_c::release(atom_c*) { drop_reference(); }
