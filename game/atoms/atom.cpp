/*
 * Implements the shared base of the objects placed in a location: reading their settings from a
 * definition, placing them, animating them, and saving and reviving them. Transform setters end in
 * apply_transform, which stores scale and angles, passes them to an attached clipper and the base
 * object, then marks a watched move. Mutators run by channel: apply_mutators steps them and folds
 * their values into one alpha, colour and transform change. An atom stays on its location's active
 * list while a reason bit is set in state_flags. Save and load share short record keys, and load
 * restores state_flags before it rejoins the active list.
 */
#include "game/atoms/atom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/atom_highlight.h"
#include "game/atoms/attach_point.h"
#include "game/atoms/attachment.h"
#include "game/atoms/client.h"
#include "game/atoms/client_base.h"
#include "game/atoms/mesh_clipper.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/daytime.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace {

void atom_set_bit(std::uint32_t& word, std::uint32_t bit, bool on) {
    if (on)
        word |= bit;
    else
        word &= ~bit;
}

// An empty text stays empty and is not wrapped as a label, so an absent hint or message box
// remains recognisable by its zero length.
servlib::wstr_c atom_label_or_empty(const servlib::wstr_c& text) {
    return text.length() == 0 ? text : servlib::make_label_tag(text);
}

}  // namespace

// Texts from a definition are turned into label tags here, whereas the set_infobox_* and infobox_*
// methods store the text exactly as the caller gives it.
std::unique_ptr<atom_infobox_s> atom_infobox_s::from_folder(const servlib::storage_folder_c& folder) {
    auto box = std::make_unique<atom_infobox_s>();
    box->form = folder.get_str("form");
    box->hint = atom_label_or_empty(folder.get_wstr("hint"));
    box->msgbox = atom_label_or_empty(folder.get_wstr("msgbox"));
    return box;
}

// Settings come from the definition's "main" folder; without one, the members read from it keep
// their initial values. Ownership of the definition is recorded outside that block, because the
// destructor and save depend on it whether or not "main" exists.
atom_c::atom_c(const atom_create_params_s& params)
    : colshape_object_c(params.location, params.definition), uid_(params.uid), definition_(params.definition) {
    if (const servlib::storage_folder_c* main = main_folder()) {
        if (const servlib::storage_folder_c* box = main->find_folder("infobox")) infobox_ = atom_infobox_s::from_folder(*box);
        std::int32_t bbox = 0;
        if (const servlib::storage_item_base_c* item = main->find_item("bboxanim")) {
            const servlib::wstr_c text = item->get_wstr();
            // The value is parsed from text, and text that is not a number counts as 0, which
            // leaves the flag off.
            if (!servlib::wstr_to_int(text.c_str(), bbox)) bbox = 0;
        }
        atom_set_bit(flags, ATOM_BBOX_ANIM, bbox != 0);
        cull_category = main->get_int("cullcat", 0);
        // Zero and negative categories both become 0, so later code meets one value for them.
        if (cull_category < 1) cull_category = 0;
        atom_set_bit(flags, ATOM_NO_DIMMING, storage_key_bool(*main, "nodimming"));
        atom_set_bit(state_flags, ATOM_STATE_SLOPING_V, storage_key_bool(*main, "sloping_v"));
        atom_set_bit(state_flags, ATOM_STATE_SLOPING_H, storage_key_bool(*main, "sloping_h"));
        // The two-bit field is cleared before the new value is merged in, so no old bits survive.
        // The value is masked to 0..3 first, so a larger number cannot spill into neighbouring
        // flags: 5 is stored as 1.
        state_flags = (state_flags & ~(3u << ATOM_STATE_APASS_SHIFT)) |
                      ((static_cast<std::uint32_t>(main->get_int("apass", 0)) & 3u) << ATOM_STATE_APASS_SHIFT);
        if (main->find_item("cursor") != nullptr) cursor = main->get_str("cursor");
    }
    atom_set_bit(flags, ATOM_OWNS_DEFINITION, params.owns_definition != 0);
}

// The order matters. Attach points, highlight and infobox go first, then the atom leaves its
// location unless ATOM_REMOVED says it already has. The definition is deleted after the client is
// gone, and only if this atom owns it; a shared definition is merely forgotten.
atom_c::~atom_c() {
    attach_points_.clear();
    highlight_.reset();
    infobox_.reset();
    if ((flags & ATOM_REMOVED) == 0 && location_ != nullptr) location_->remove_atom(this, false);
    client_.reset();
    if ((flags & ATOM_OWNS_DEFINITION) != 0) delete definition_;
    definition_ = nullptr;
    // The clipper is told to let go of this atom (a master then ends the
    // atom it cuts); the link is gone before the release runs.
    if (mesh_clipper_c* clipper = clipper_) {
        clipper_ = nullptr;
        clipper->release(this);
    }
}

// Returns null both when there is no definition and when it has no "main" folder, so callers need
// a single check.
const servlib::storage_folder_c* atom_c::main_folder() const {
    return definition_ != nullptr ? definition_->find_folder("main") : nullptr;
}

// ---- kind interface defaults ---------------------------------------------------------------

void* atom_c::add_effect(const char*) { return nullptr; }
const float* atom_c::get_locator_matrix(int) { return nullptr; }
void atom_c::set_aggro(int) {}
int atom_c::get_relation() { return 0; }
bool atom_c::is_obstacle() { return false; }
bool atom_c::is_animated() { return false; }
// Either flag alone prevents dimming: one is read from the definition in the constructor, the
// other is restored from the atom record in load.
bool atom_c::can_dim() { return (flags & (ATOM_NO_DIMMING | ATOM_NEVER_DIM)) == 0; }
void atom_c::update_view(float, float, float) { refresh_in_world(); }
bool atom_c::set_offline(bool) { return false; }
bool atom_c::is_offline() { return false; }
// Save writes this number as "bl" and load divides it by 255 before calling set_alpha. A kind that
// overrides the pair therefore answers in 0..255 here and accepts 0..1 there; a saved 51 comes
// back as 0.2.
int atom_c::get_alpha() { return 0; }
void atom_c::set_alpha(float) {}
std::uint32_t atom_c::get_color() { return 0; }
void atom_c::set_color(std::uint32_t) {}
bool atom_c::get_marker_matrix(float*) { return false; }
servlib::str_c atom_c::get_cursor_name() { return servlib::str_c("busy"); }
void atom_c::on_moved() {}
void atom_c::on_notify(int) {}
bool atom_c::is_active() { return true; }

// ---- identity ------------------------------------------------------------------------------

// The client carries the uid too: a location's data finds its client again
// by it when the location is restored, so the two never differ.
void atom_c::set_uid(std::uint32_t uid) {
    uid_ = uid;
    if (client_c* client = client_ != nullptr ? client_->as_client() : nullptr) client->uid = uid;
}

// Does nothing outside a location, since the location hands out the number. The old uid is kept
// aside before set_uid overwrites it, because rekey_atom needs it to find the existing entry.
void atom_c::renew_uid() {
    if (location_ == nullptr) return;
    const std::uint32_t old = uid_;
    set_uid(location_->new_uid());
    location_->rekey_atom(this, old);
}

// ---- transform ---------------------------------------------------------------------------

void atom_c::compose_transform(float out[16], const float position[3], float scale, float angle_z, float angle_x,
                               float angle_y) {
    using platform::D3DXMATRIX;
    D3DXMATRIX m;
    platform::D3DXMatrixRotationY(&m, angle_z);
    // Scale 1 and zero tilts would multiply by the identity, so those steps are skipped. The scale
    // goes on the left and is thus applied before the rotation.
    if (scale != 1.0f) {
        D3DXMATRIX s;
        platform::D3DXMatrixScaling(&s, scale, scale, scale);
        platform::D3DXMatrixMultiply(&m, &s, &m);
    }
    if (angle_x != 0.0f || angle_y != 0.0f) {
        D3DXMATRIX rx, rz;
        platform::D3DXMatrixRotationX(&rx, angle_x);
        platform::D3DXMatrixRotationZ(&rz, angle_y);
        platform::D3DXMatrixMultiply(&m, &m, &rx);
        platform::D3DXMatrixMultiply(&m, &m, &rz);
    }
    m._41 = position[0];
    m._42 = position[1];
    m._43 = position[2];
    std::memcpy(out, &m, sizeof(float) * 16);
}

// The mask says which arguments count: 1 position, 2 scale, 4 angle_z, 8 angle_x, 16 angle_y.
// Everything else is taken from the atom's present state. With mask 5, for example, position and
// angle_z come from the caller while scale and both tilts stay. The position pointer is not read
// unless bit 1 is set.
void atom_c::make_transform(float out[16], std::uint32_t mask, const float position[3], float scale, float angle_z,
                            float angle_x, float angle_y) {
    float here[4] = {0, 0, 0, 1};
    if ((mask & 1) != 0)
        std::memcpy(here, position, sizeof(float) * 3);
    else
        get_position(here);
    compose_transform(out, here, (mask & 2) != 0 ? scale : scale_, (mask & 4) != 0 ? angle_z : angle_z_,
                      (mask & 8) != 0 ? angle_x : angle_x_, (mask & 16) != 0 ? angle_y : angle_y_);
}

// The same mask choice is made twice, once for the matrix and once for the separate values, so
// that the stored scale and angles keep describing the matrix that is set.
void atom_c::set_transform_parts(std::uint32_t mask, const float position[3], float scale, float angle_z,
                                 float angle_x, float angle_y) {
    float m[16];
    make_transform(m, mask, position, scale, angle_z, angle_x, angle_y);
    apply_transform(m, (mask & 2) != 0 ? scale : scale_, (mask & 4) != 0 ? angle_z : angle_z_,
                    (mask & 8) != 0 ? angle_x : angle_x_, (mask & 16) != 0 ? angle_y : angle_y_);
}

namespace {

// A character or an army that moves: its location's watch grid takes the
// positions again at its next query, so a later check of the same frame
// sees the new place.
void note_watched_move(const atom_c& atom) {
    const std::uint32_t kind = atom.kind();
    if ((kind == 3 || kind == 6) && atom.location() != nullptr) atom.location()->watch_grid().note_move();
}

}  // namespace

// The matrix and the separate values must describe the same placement, as nothing here derives one
// from the other. The parts are stored first, since make_transform later falls back on them for
// whatever its mask leaves out.
void atom_c::apply_transform(const float m[16], float scale, float angle_z, float angle_x, float angle_y) {
    scale_ = scale;
    angle_z_ = angle_z;
    angle_x_ = angle_x;
    angle_y_ = angle_y;
    if (clipper_ != nullptr) clipper_->set_transform(m, scale, angle_z, angle_x, angle_y);
    set_transform_matrix(m);
    update_transform(scale_, angle_z_);
    note_watched_move(*this);
}

void atom_c::read_transform_params(const servlib::storage_folder_c& folder) {
    float position[4] = {0, 0, 0, 0};
    // A record without "pos" quietly puts the atom at the origin; one whose "pos" cannot be read
    // as 16 bytes is reported with its kind and size.
    if (const servlib::storage_item_base_c* pos = folder.find_item("pos")) {
        if (!folder.get_binary16("pos", position)) {
            const std::uint32_t size = pos->kind() == servlib::storage_kind_file
                                           ? static_cast<const servlib::storage_file_c*>(pos)->size()
                                           : 0;
            DAchtung("Atom %s:%u: \"pos\" is not 16 bytes of position (kind %u, %u bytes); position 0 taken",
                     name_.c_str(), uid_, pos->kind(), size);
        }
    }
    const float scale = folder.get_float("scale", 0.0f);
    const float az = folder.get_float("angz", 0.0f);
    const float ax = folder.get_float("angx", 0.0f);
    const float ay = folder.get_float("angy", 0.0f);
    atom_set_bit(flags, ATOM_ON_BOARD, folder.get_int("cb", 0) != 0);
    // The client stands where the record puts the object: its logic unit
    // takes that place when it binds, and contacts and paths start there.
    if (client_c* client = client_ != nullptr ? client_->as_client() : nullptr) {
        std::copy(std::begin(position), std::end(position), std::begin(client->position));
        client->scale = scale;
        client->angle = az;
    }
    float m[16];
    compose_transform(m, position, scale, az, ax, ay);
    apply_transform(m, scale, az, ax, ay);
}

// ---- active list --------------------------------------------------------------------------

void atom_c::activate(std::uint32_t reason) {
    state_flags |= reason & ATOM_REASON_MASK;
    join_active_list();
}

// The atom is unlinked only when its last reason is cleared. If two reasons are set and one is
// withdrawn, it stays on the list.
void atom_c::deactivate(std::uint32_t reason) {
    state_flags &= ~(reason & ATOM_REASON_MASK);
    if ((state_flags & ATOM_REASON_MASK) == 0 && location_ != nullptr) location_->unlink_active_atom(this);
}

// Reason bits may be set while the atom has no location; nothing is linked then, and this has to
// be called again once there is one. It can also run for an atom that is already linked, as
// activate calls it for every added reason.
void atom_c::join_active_list() {
    if ((state_flags & ATOM_REASON_MASK) != 0 && location_ != nullptr) location_->link_active_atom(this);
}

// ---- mutators ----------------------------------------------------------------------------

struct atom_mutator_table_s {
    // One slot per channel, with null for an idle channel. The table exists only while at least
    // one mutator has been set and not yet used up.
    std::unique_ptr<mutator_c> channels[MUTATOR_CHANNELS];
};

// Takes ownership; a null mutator or one with a channel out of range is dropped. A new mutator
// replaces and destroys the one in the same channel. The first one creates the table and puts the
// atom on the active list, and start runs after the mutator is in its slot.
void atom_c::set_mutator(std::unique_ptr<mutator_c> mutator) {
    if (mutator == nullptr || mutator->channel >= MUTATOR_CHANNELS) return;
    if (mutators_ == nullptr) {
        mutators_ = std::make_unique<atom_mutator_table_s>();
        activate(ATOM_REASON_MUTATORS);
    }
    std::unique_ptr<mutator_c>& slot = mutators_->channels[mutator->channel];
    slot = std::move(mutator);
    slot->start(*this);
}

mutator_c* atom_c::mutator(std::uint32_t channel) const {
    return mutators_ != nullptr && channel < MUTATOR_CHANNELS ? mutators_->channels[channel].get() : nullptr;
}

// Each child folder describes one mutator, chosen by its name; unknown names are skipped, while a
// child that is not a folder is a fatal error. If two children use the same channel, the later one
// wins.
void atom_c::read_mutators(const servlib::storage_folder_c& folder) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder)
            FatalError("NULL pointer conversion: %s:%i", "game/atoms/atom.cpp", __LINE__);
        const auto& child = *static_cast<const servlib::storage_folder_c*>(item);
        const auto number = [&child](const char* key) { return child.get_str(key).to_float(0.0f); };
        const char* name = item->name().c_str();
        if (std::strcmp(name, "movex") == 0 || std::strcmp(name, "movey") == 0 || std::strcmp(name, "movez") == 0) {
            // The last letter picks the channel: "movex" gives offset 0, "movey" 1 and "movez" 2.
            // The record counts z as height, and apply_mutators sends offset 2 to position[1]
            // accordingly.
            const std::uint32_t channel = MUTATOR_POS_X + static_cast<std::uint32_t>(name[4] - 'x');
            set_mutator(std::make_unique<mutator_move_c>(channel, number("speed"), number("dist")));
        } else if (std::strcmp(name, "frames") == 0) {
            set_mutator(std::make_unique<mutator_frames_c>(number("frate"), number("start"), number("end")));
        } else if (std::strcmp(name, "rotate") == 0) {
            set_mutator(std::make_unique<mutator_rotate_to_c>(number("to"), number("time")));
        }
    }
}

// Works in two passes: first every channel is stepped or replaced, then the resulting values are
// gathered and applied together. Several channels changing in one frame thus cause a single
// transform update.
void atom_c::apply_mutators() {
    if (mutators_ == nullptr) return;
    const float dt = static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
    bool emptied = false;
    bool remove_me = false;
    for (std::unique_ptr<mutator_c>& slot : mutators_->channels) {
        if (slot == nullptr) continue;
        if (!slot->finished()) {
            slot->step(dt);
            continue;
        }
        // The finished mutator is moved out before its slot is refilled, so it stays alive to be
        // asked about removal after finish has supplied the successor, or null if there is none.
        std::unique_ptr<mutator_c> done = std::move(slot);
        slot = done->finish();
        // The successor is neither started nor stepped in this frame.
        if (done->removes_atom()) remove_me = true;
        done.reset();
        if (slot == nullptr) emptied = true;
    }
    // A faded-out atom leaves its location (deleted later, with the dead).
    if (remove_me && (flags & ATOM_REMOVED) == 0 && location_ != nullptr) location_->remove_atom(this, true);
    // A rescan is needed only if some slot ended without a successor. When the last one is gone,
    // the table is freed and the active reason withdrawn, and the return is required because the
    // code below reads the table.
    if (emptied) {
        bool any = false;
        for (const std::unique_ptr<mutator_c>& slot : mutators_->channels) any = any || slot != nullptr;
        if (!any) {
            mutators_.reset();
            deactivate(ATOM_REASON_MUTATORS);
            return;
        }
    }
    const mutator_c* alpha = mutators_->channels[MUTATOR_ALPHA].get();
    const mutator_c* dimming = mutators_->channels[MUTATOR_DIMMING].get();
    // Fading and dimming multiply, with an absent channel counting as 1: alpha 0.5 and dimming 0.4
    // give 0.2. With neither present, the current alpha is left alone.
    if (alpha != nullptr || dimming != nullptr)
        set_alpha((alpha != nullptr ? alpha->value : 1.0f) * (dimming != nullptr ? dimming->value : 1.0f));
    if (const mutator_c* colour = mutators_->channels[MUTATOR_COLOR].get()) set_color(colour->colour);
    std::uint32_t mask = 0;
    float scale = scale_;
    float heading = angle_z_;
    float position[4];
    get_position(position);
    if (const mutator_c* m = mutators_->channels[MUTATOR_SCALE].get()) {
        mask |= 2;
        scale = m->value;
    }
    if (const mutator_c* m = mutators_->channels[MUTATOR_HEADING].get()) {
        mask |= 4;
        heading = m->value;
        mutator_log_rotation(heading);
    }
    // Maps the channel order to matrix axes: the second position channel writes position[2] and
    // the third writes position[1], the height.
    static constexpr int kAxis[3] = {0, 2, 1};  // channels 3, 4, 5: x, z, y
    for (std::uint32_t c = MUTATOR_POS_X; c <= MUTATOR_POS_Y; ++c)
        if (const mutator_c* m = mutators_->channels[c].get()) {
            mask |= 1;
            position[kAxis[c - MUTATOR_POS_X]] = m->value;
        }
    if (mask != 0) {
        // The two zero tilts are ignored, because mask bits 8 and 16 are never set here; the atom
        // keeps its own angle_x_ and angle_y_. Axes without a mutator keep the value fetched by
        // get_position.
        set_transform_parts(mask, position, scale, heading, 0.0f, 0.0f);
        refresh_in_world();
    }
}

// ---- time to live ------------------------------------------------------------------------

void atom_c::read_ttl(float& ttl, bool always) const {
    if (!always && !GameUiExists()) return;
    const servlib::storage_folder_c* main = main_folder();
    ttl = main != nullptr ? main->get_float("ttl", -1.0f) : -1.0f;
}

// Returns true once, in the frame the time runs out, and then parks ttl at -1 so later calls
// return false. With 0.05 left and frames of 0.03, the first call leaves 0.02 and returns false;
// the second passes zero and returns true. A ttl that starts at 0 or below never expires.
bool atom_c::tick_ttl(float& ttl) {
    if (ttl <= 0.0f) return false;
    ttl -= static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
    if (ttl > 0.0f) return false;
    ttl = -1.0f;
    return true;
}

// ---- small services ------------------------------------------------------------------------

atom_infobox_s* atom_c::get_infobox() {
    if (infobox_ == nullptr) DAchtung("Atom has no infobox: %s:%u", name_.c_str(), uid_);
    return infobox_.get();
}

// Only the hint changes on an existing infobox; its message box, form and index are kept.
// infobox_update, by contrast, resets the form and index as well.
void atom_c::set_infobox_hint(const servlib::wstr_c& text) {
    if (infobox_ == nullptr)
        infobox_ = std::make_unique<atom_infobox_s>(text, servlib::wstr_c());
    else
        infobox_->hint = text;
}

void atom_c::set_infobox_msgbox(const servlib::wstr_c& text) {
    if (infobox_ == nullptr)
        infobox_ = std::make_unique<atom_infobox_s>(servlib::wstr_c(), text);
    else
        infobox_->msgbox = text;
}

void atom_c::infobox_new(const servlib::wstr_c& hint, const servlib::wstr_c& msgbox) {
    infobox_ = std::make_unique<atom_infobox_s>(hint, msgbox);
}

void atom_c::infobox_update(const servlib::wstr_c& hint, const servlib::wstr_c& msgbox) {
    if (infobox_ == nullptr) {
        infobox_new(hint, msgbox);
        return;
    }
    infobox_->hint = hint;
    infobox_->msgbox = msgbox;
    // Form and index belonged to the previous content, so they are cleared together with the
    // texts.
    infobox_->form = servlib::str_c();
    infobox_->index = -1;
}

float atom_c::get_main_float(const char* key, float default_value) const {
    const servlib::storage_folder_c* main = main_folder();
    return main != nullptr ? main->get_float(key, default_value) : default_value;
}

void atom_c::set_nodraw(bool on) { atom_set_bit(flags, ATOM_HIDDEN, on); }

servlib::str_c atom_c::script_name(const char* key) const {
    // The definition's "scripts" folder, beside "main": the one place every
    // atom script (idle, scenario, the pawn hooks) is named.
    const servlib::storage_folder_c* scripts = definition_ != nullptr ? definition_->find_folder("scripts") : nullptr;
    return scripts != nullptr ? scripts->get_str(key) : servlib::str_c();
}

// Takes ownership and destroys any client held before. The uid is not copied here; set_uid passes
// it on only to a client already attached.
void atom_c::set_client(std::unique_ptr<client_base_c> client) { client_ = std::move(client); }

// Hands ownership to the caller and leaves the atom without a client.
std::unique_ptr<client_base_c> atom_c::take_client() { return std::move(client_); }

// ---- atom record --------------------------------------------------------------------------

bool atom_c::save(void*, void*, servlib::storage_folder_c& folder, std::uint32_t) {
    folder.add(new servlib::storage_uint_c("uid", uid_));
    folder.add(new servlib::storage_str_c("at", name_));
    folder.add(new servlib::storage_str_c("spr", spr));
    folder.add(new servlib::storage_float_c("sc", scale_));
    folder.add(new servlib::storage_float_c("axc", angle_x_));
    folder.add(new servlib::storage_float_c("ayc", angle_y_));
    folder.add(new servlib::storage_float_c("azc", angle_z_));
    folder.add_block64("tr", get_matrix());
    folder.add(new servlib::storage_int_c("bl", get_alpha()));
    folder.add(new servlib::storage_uint_c("co", get_color()));
    // These three flags get their own bits in the record, so load can restore them without
    // disturbing others in the same word, such as ownership of the definition.
    std::uint32_t af = 0;
    if ((flags & ATOM_HIDDEN) != 0) af |= ATOM_AF_HIDDEN;
    if ((flags & ATOM_NEVER_DIM) != 0) af |= ATOM_AF_NEVER_DIM;
    if ((flags & ATOM_IN_WATER) != 0) af |= ATOM_AF_IN_WATER;
    folder.add(new servlib::storage_uint_c("af", af));
    folder.add(new servlib::storage_uint_c("nlf", state_flags));
    if ((flags & ATOM_OWNS_DEFINITION) != 0 && definition_ != nullptr) {
        // A folder holding the copy: revival takes the folder's first child
        // as the whole override record.
        auto* ov = new servlib::storage_folder_c("ov");
        ov->add(new servlib::storage_folder_c(*definition_));
        folder.add(ov);
    }
    // Both texts are written even when one is empty, since load takes the presence of "ibh" as the
    // sign that an infobox exists.
    if (infobox_ != nullptr) {
        folder.add(new servlib::storage_wstr_c("ibh", infobox_->hint));
        folder.add(new servlib::storage_wstr_c("ibm", infobox_->msgbox));
    }
    return true;
}

// Scale and angles are read before the matrix, because the fallback below composes from them.
void atom_c::load(const servlib::storage_folder_c& folder) {
    scale_ = folder.get_float("sc", 0.0f);
    angle_x_ = folder.get_float("axc", 0.0f);
    angle_y_ = folder.get_float("ayc", 0.0f);
    angle_z_ = folder.get_float("azc", 0.0f);
    spr = folder.get_str("spr");

    float m[16];
    const servlib::storage_item_base_c* tr = folder.find_item("tr");
    std::uint32_t size = 0;
    const void* data = nullptr;
    if (tr != nullptr && tr->kind() == servlib::storage_kind_file)
        data = static_cast<const servlib::storage_file_c*>(tr)->get_data(size);
    // Exactly 64 bytes are accepted, sixteen 4-byte floats, so the copy fills m completely. A
    // missing "tr" takes the fallback without a report.
    if (data != nullptr && size == 64) {
        std::memcpy(m, data, 64);
    } else {
        // Without a whole matrix the atom keeps its place and takes the
        // record's scale and angles there.
        if (tr != nullptr)
            DAchtung("Atom record %s:%u: \"tr\" is not a 64-byte matrix (kind %u, %u bytes); scale and angles used",
                     name_.c_str(), uid_, tr->kind(), size);
        float here[4] = {0, 0, 0, 1};
        get_position(here);
        compose_transform(m, here, scale_, angle_z_, angle_x_, angle_y_);
    }
    set_transform_matrix(m);
    update_transform(scale_, angle_z_);
    note_watched_move(*this);

    set_alpha(static_cast<float>(folder.get_int("bl", 0)) / 255.0f);
    set_color(folder.get_uint("co", 0));
    // The whole word is replaced, including the reason bits. join_active_list at the end relies on
    // this to put a revived atom back on the list.
    state_flags = folder.get_uint("nlf", 0);
    const std::uint32_t af = folder.get_uint("af", 0);
    atom_set_bit(flags, ATOM_HIDDEN, (af & ATOM_AF_HIDDEN) != 0);
    atom_set_bit(flags, ATOM_NEVER_DIM, (af & ATOM_AF_NEVER_DIM) != 0);
    atom_set_bit(flags, ATOM_IN_WATER, (af & ATOM_AF_IN_WATER) != 0);
    // An infobox already built from the definition is reused, so its form and index survive while
    // the texts come from the record. Without "ibh" it is dropped, even if the definition had
    // supplied one.
    if (folder.find_item("ibh") != nullptr) {
        if (infobox_ == nullptr) infobox_ = std::make_unique<atom_infobox_s>();
        infobox_->hint = folder.get_wstr("ibh");
        infobox_->msgbox = folder.get_wstr("ibm");
    } else {
        infobox_.reset();
    }
    join_active_list();
}

// ---- attach points --------------------------------------------------------------------------

void atom_c::build_attach_points(const servlib::storage_folder_c& folder) {
    attach_points_.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder)
            FatalError("NULL pointer conversion: %s:%i", "game/atoms/atom.cpp", __LINE__);
        std::unique_ptr<attach_point_c> point =
            attach_point_c::create(this, *static_cast<const servlib::storage_folder_c*>(item));
        if (point != nullptr) attach_points_.push_back(std::move(point));
    }
}

// Measures from the atom's origin, not from the bottom of its box, up to box[5], which is used as
// the top y. A top of 7.5 with the origin at 5 gives 2.5.
float atom_c::box_height() {
    float box[8];
    float position[4];
    get_bbox(box);
    get_position(position);
    return box[5] - position[1];
}

// The first point that knows the tag wins, so list order decides between duplicates. The height is
// computed once for all points.
bool atom_c::find_attach_point(const servlib::str_c& tag, float out[16], const float* base) {
    if (attach_points_.empty()) return false;
    const float height = box_height();
    for (const auto& point : attach_points_)
        if (point->find_by_tag(tag, out, height, base)) return true;
    return false;
}

// An empty result means that no point offered a tag. The comparison is strict, so the earlier of
// two equally near points is kept.
servlib::str_c atom_c::nearest_attach_point() {
    servlib::str_c best;
    if (attach_points_.empty()) return best;
    const float height = box_height();
    float best_distance = 1.0e30f;
    for (const auto& point : attach_points_) {
        servlib::str_c tag;
        float distance = 0.0f;
        point->find_nearest(tag, distance, height);
        if (tag.length() != 0 && distance < best_distance) {
            best_distance = distance;
            best = tag;
        }
    }
    return best;
}

void atom_c::reset_attachments(bool force) {
    for (const auto& point : attach_points_) point->reset_all(force);
}

void atom_c::release_attachments() {
    for (const auto& point : attach_points_) point->release_all();
}

// Fills in the values common to all points before any of them is updated, overwriting what the
// caller had in those fields.
void atom_c::update_attach_points(attachment_context_s& context) {
    context.box_height = box_height();
    const daytime_sources_s& day = daytime_sources();
    context.time_of_day = day.time_of_day != nullptr ? day.time_of_day() : 0.0f;
    // 255 remains when there is no location or no passfield; otherwise the cell under the atom is
    // looked up by x and z, the horizontal axes.
    context.surface = 255;
    const passfield_c* field = location_ != nullptr ? location_->landscape().passfield() : nullptr;
    if (field != nullptr) {
        float position[4];
        get_position(position);
        context.surface = field->cell_code_at(position[0], position[2]);
    }
    for (const auto& point : attach_points_) point->update(context);
}

// The kind is checked before the cast, so an item named "timekeys" that is not a folder gives
// null, just like a missing one. The returned folder belongs to the definition and must not
// outlive it.
const servlib::storage_folder_c* atom_c::get_timekeys() const {
    if (definition_ == nullptr) return nullptr;
    const servlib::storage_item_base_c* keys = definition_->find_item("timekeys");
    return keys != nullptr && keys->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(keys)
               : nullptr;
}

const servlib::storage_folder_c* atom_c::get_definition_vars() const {
    if (definition_ == nullptr) return nullptr;
    const servlib::storage_item_base_c* vars = definition_->find_item("vars");
    return vars != nullptr && vars->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(vars)
               : nullptr;
}
