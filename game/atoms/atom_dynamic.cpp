// The dynamic atom: requested animations, radius watches, time to live and
// the offline switch.
#include "game/atoms/atom_dynamic.h"

#include <cmath>
#include <string>

#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/attachment.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/game_scene_objects.h"

namespace atom_dynamic_impl {

constexpr double kWatchPeriod = 0.177;
constexpr float kWatchNear = 900.0f;  // 30 units, squared

// The parameters with the camera-collision class when "camcol" is true.
atom_create_params_s camcol_params(const atom_create_params_s& in) {
    // The base constructor needs the mesh class before the body of atom_dynamic_c's constructor
    // runs, so its initializer list passes this edited copy. The caller's own parameters stay
    // unchanged.
    atom_create_params_s params = in;
    const servlib::storage_folder_c* main = in.definition != nullptr ? in.definition->find_folder("main") : nullptr;
    if (main != nullptr && storage_key_bool(*main, "camcol")) params.mesh_class = ATOM_ANIMMESH_ACAMCOLL;
    return params;
}

float distance_sq(const float a[4], const float b[4]) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// "animation,mode[,priority]"; fewer than two parts give empty parts after
// a report naming the atom and the text.
atom_dynamic_c::anim_request_s parse_request(const atom_dynamic_c& atom, const char* key, const servlib::str_c& text) {
    // Splits at every comma and keeps empty parts. "open,opened,5" gives the animation "open", the
    // mode "opened" and priority 5; with "open,opened" the priority stays 0.
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = text.c_str(); *c != '\0'; ++c) {
        if (*c == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    // The last part has no comma after it and is stored here. Even an empty text therefore gives
    // one part, which is what makes reading parts[0] below valid.
    parts.push_back(part);
    atom_dynamic_c::anim_request_s request;
    if (parts.size() < 2) {
        // The atom is named after its definition only once made; the
        // definition carries the same name.
        const servlib::storage_folder_c* definition = atom.definition();
        DAchtung("Atom %s: watch \"%s\" text \"%s\" has no mode part",
                 definition != nullptr ? definition->name().c_str() : atom.name().c_str(), key, text.c_str());
    }
    request.animation = servlib::str_c(parts[0].c_str());
    if (parts.size() >= 2) request.mode = servlib::str_c(parts[1].c_str());
    // A third part that does not parse as a number counts as priority 0, whatever the failed
    // conversion left in the field.
    if (parts.size() >= 3 && !servlib::str_to_int(parts[2].c_str(), request.priority)) request.priority = 0;
    return request;
}

bool same_name(const servlib::str_c& a, const servlib::str_c& b) {
    // The length test comes first, so compare never reads past the end of the shorter string.
    return a.length() == b.length() && std::char_traits<char>::compare(a.c_str(), b.c_str(), a.length()) == 0;
}

atom_c* make_dynamic(const atom_create_params_s& params) { return new atom_dynamic_c(params); }

}  // namespace atom_dynamic_impl

// ---- shared helpers ------------------------------------------------------------------------

void atom_model_collision(atom_animated_c& atom, bool on) {
    atom_engine_animmesh_c* model = atom.current();
    if (model == nullptr) return;
    if (on) {
        model->objectFlags |= SceneFlag_Collision;
        model->CreateCollision();
    } else {
        model->objectFlags &= ~SceneFlag_Collision;
        model->DestroyCollision();
    }
}

const servlib::storage_item_base_c* atom_record_item(const servlib::storage_folder_c& folder, const char* key,
                                                     std::uint32_t kind) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() == kind ? item : nullptr;
}

// ---- the watch --------------------------------------------------------------------------------

atom_dynamic_c::watch_hero_in_radius_s::watch_hero_in_radius_s(const atom_dynamic_c& atom,
                                                               const servlib::storage_folder_c& folder) {
    const float radius = folder.get_float("radius", 1.0f);
    // Kept squared so that checks compare it with squared distances and need no square root.
    radius_sq = radius * radius;
    in_request = atom_dynamic_impl::parse_request(atom, "in", folder.get_str("in"));
    out_request = atom_dynamic_impl::parse_request(atom, "out", folder.get_str("out"));
}

void atom_dynamic_c::watch_hero_in_radius_s::update(atom_dynamic_c& atom) {
    // The timer runs on the core's frame time, not on takt's dt, and stands still without a core.
    // After a long frame the loop below skips the missed periods and samples once: 0.177 - 0.5 =
    // -0.323, two additions give 0.031.
    timer -= g_core != nullptr ? g_core->frame_dt : 0.0;
    if (!(timer < 0.0)) return;
    while (timer < 0.0) timer += atom_dynamic_impl::kWatchPeriod;
    // Each sample owes one check. With the hero near it is settled at once; otherwise it stays
    // pending until update_info calls flush, so a distant atom skips the location's grid lookup
    // here.
    pending = true;
    float here[4];
    atom.get_position(here);
    hero_dist_sq = g_core != nullptr ? atom_dynamic_impl::distance_sq(g_core->hero_spot, here) : 0.0f;
    if (hero_dist_sq < atom_dynamic_impl::kWatchNear) {
        check(atom);
        pending = false;
    }
}

void atom_dynamic_c::watch_hero_in_radius_s::flush(atom_dynamic_c& atom) {
    // At most one check per sample: further calls do nothing until update sets pending again. The
    // check uses the hero distance stored by that sample.
    if (!pending) return;
    pending = false;
    check(atom);
}

void atom_dynamic_c::watch_hero_in_radius_s::check(atom_dynamic_c& atom) {
    // The hero is tested first because the distance is already known; the grid is asked only when
    // he is outside. The comparison is strict: with radius 5, a squared distance of exactly 25 is
    // outside.
    bool someone = radius_sq > hero_dist_sq;
    game_location_c* location = atom.location();
    if (!someone && location != nullptr) {
        // The location's grid of character and army positions answers what
        // a walk over both kind lists would.
        float here[4];
        atom.get_position(here);
        someone = location->watch_grid().anyone_within(*location, here, radius_sq);
    }
    // Requests go out only when the answer differs from the previous check, so someone staying
    // within the radius does not restart the animation.
    if (someone && !inside)
        atom.request_animation(in_request);
    else if (!someone && inside)
        atom.request_animation(out_request);
    inside = someone;
}

// ---- the atom ---------------------------------------------------------------------------------

atom_dynamic_c::atom_dynamic_c(const atom_create_params_s& params)
    : atom_animated_c(atom_dynamic_impl::camcol_params(params), false) {
    kind_ = 1;
    read_ttl(ttl, false);
    apply_blend();
    const servlib::storage_folder_c* def = definition();
    if (const servlib::storage_folder_c* dynamic = def != nullptr ? def->find_folder("dynamic") : nullptr) {
        // Walks by index instead of looking up one name, because several watch folders may share
        // the name "0". Children of another kind or name are skipped.
        for (std::uint32_t i = 0; i < dynamic->count(); ++i) {
            const servlib::storage_item_base_c* child = dynamic->get(i);
            if (child->kind() != servlib::storage_kind_folder || std::strcmp(child->name().c_str(), "0") != 0)
                continue;
            watches.push_back(
                std::make_unique<watch_hero_in_radius_s>(*this, *static_cast<const servlib::storage_folder_c*>(child)));
        }
    }
}

atom_dynamic_c::~atom_dynamic_c() = default;

void atom_dynamic_c::apply_blend() { apply_blend(*this); }

void atom_dynamic_c::apply_blend(atom_c& atom) {
    if (GameUiExists()) atom.set_alpha(atom.get_main_float("blend", 1.0f));
}

servlib::str_c atom_dynamic_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("nopath");
}

void atom_dynamic_c::request_animation(const anim_request_s& request) {
    // A request below the current priority waits at the end of the queue, even while the mode is
    // merely looping. The priority of the last played request stays in force after its animation
    // ends.
    if (request.priority < priority) {
        requests.push_back(request);
        return;
    }
    bool emptied_by_walk = false;
    if (request.priority == priority && !requests.empty()) {
        // At equal priority the new request displaces weaker ones from the back and lines up
        // behind the first that is not weaker. At priority 1, a queue of 1, 0 and a new 1 becomes
        // 1, 1. If nothing is left, only the mode test at the end decides.
        while (!requests.empty()) {
            if (requests.back().priority < request.priority) {
                requests.pop_back();
                continue;
            }
            requests.push_back(request);
            return;
        }
        emptied_by_walk = true;
    }
    if (!emptied_by_walk) {
        // The animation equals the mode when no one-shot is running, so nothing is cut short. With
        // "open,opened" playing, a later "close,closed" of equal priority fails this test and
        // waits for "open" to end.
        if (atom_dynamic_impl::same_name(animation_, mode)) {
            play_animation(request.animation.c_str(), false, false);
            priority = request.priority;
            mode = request.mode;
            requests.clear();
            return;
        }
        // Only a request of higher priority finds entries here, and it replaces them all; equal
        // priority with a filled queue was handled above.
        requests.clear();
    }
    // A request that would lead to the mode already set is dropped, since its one-shot would end
    // where the atom already is.
    if (!atom_dynamic_impl::same_name(request.mode, mode)) requests.push_back(request);
}

void atom_dynamic_c::leave_location() {
    if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
}

bool atom_dynamic_c::on_animation_end() {
    // -0.0 compares equal to 0.0, so the sign bit is what marks "leave when the animation ends". A
    // plain 0.0 expires neither here nor in takt.
    if (ttl == 0.0f && std::signbit(ttl)) {
        leave_location();
        return true;
    }
    if (!requests.empty()) {
        // Taken as a copy because erasing the front entry would leave a reference to it invalid.
        const anim_request_s next = requests.front();
        requests.erase(requests.begin());
        play_animation(next.animation.c_str(), false, false);
        priority = next.priority;
        mode = next.mode;
        return true;
    }
    // With nothing queued the mode is started again at each end, which is what makes it loop.
    play_animation(mode.c_str(), false, false);
    return true;
}

void atom_dynamic_c::takt(float dt, bool full) {
    // While offline everything below stands still, including the time to live and the watch
    // timers.
    if (is_offline()) return;
    // Only a positive time counts down. The default -1 never expires here, and -0.0 is left to
    // on_animation_end.
    if (ttl > 0.0f && tick_ttl(ttl)) {
        leave_location();
        return;
    }
    if (dt != 0.0f)
        for (const std::unique_ptr<watch_s>& watch : watches) watch->update(*this);
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    step_animation(full);
}

void atom_dynamic_c::update_info() {
    for (const std::unique_ptr<watch_s>& watch : watches) watch->flush(*this);
}

void atom_dynamic_c::start(std::uint32_t start_flags) {
    const servlib::storage_folder_c* def = definition();
    if (GameUiExists() && def != nullptr)
        if (const servlib::storage_folder_c* mutators = def->find_folder("mutators")) read_mutators(*mutators);
    priority = 0;
    // Mode and first animation are both "idle", so the first request of sufficient priority can
    // play at once instead of queueing.
    mode = servlib::str_c("idle");
    const servlib::storage_folder_c* main = main_folder();
    if (main == nullptr || main->get_uint("norndframe", 0) == 0) state_flags |= ATOM_STATE_RANDOM_START;
    play_animation("idle", false, (start_flags & 0x80) != 0);
    // Sets or clears each bit, so a repeated start leaves no outdated reason behind. An atom with
    // no reason bit at all does not join the active list here.
    const auto reason = [this](std::uint32_t bit, bool on) { state_flags = on ? state_flags | bit : state_flags & ~bit; };
    reason(ATOM_REASON_ATTACH_POINTS, has_attach_points());
    reason(ATOM_REASON_TTL, ttl > 0.0f);
    reason(ATOM_REASON_WATCHES, !watches.empty());
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    if (GameUiExists() && (start_flags & 0x11) == 0 && main != nullptr && main->get_uint("offline", 0) != 0)
        set_offline(true);
}

void atom_dynamic_c::take_offline() {
    // Callers must have ATOM_DYNAMIC_WAS_ACTIVE settled before this step, because the active bit
    // it is derived from is cleared below.
    unregister();
    flags |= ATOM_DYNAMIC_SHAPE_OFF;
    flags &= ~COLSHAPE_ACTIVE;
    // The shape follows its owner without turning while it is off the map.
    update_transform(scale_, 0.0f);
    flags |= ATOM_HIDDEN;
    atom_model_collision(*this, false);
    reset_attachments(true);
}

bool atom_dynamic_c::set_offline(bool off) {
    if (off && !is_offline()) {
        flags |= ATOM_DYNAMIC_OFFLINE;
        // Must come before take_offline, which clears the active bit. Calling again in the same
        // state changes nothing, so the remembered value is not overwritten.
        flags = (flags & COLSHAPE_ACTIVE) != 0 ? flags | ATOM_DYNAMIC_WAS_ACTIVE : flags & ~ATOM_DYNAMIC_WAS_ACTIVE;
        take_offline();
    } else if (!off && is_offline()) {
        // The shape becomes active again only if it was active before and there is ground;
        // otherwise it stays inactive.
        if ((flags & ATOM_DYNAMIC_WAS_ACTIVE) != 0 && ground() != nullptr) {
            flags |= COLSHAPE_ACTIVE;
        } else {
            flags &= ~COLSHAPE_ACTIVE;
            update_transform(scale_, 0.0f);
        }
        // Brings back the real angle, which was given as 0 while offline.
        update_transform(scale_, angle_z_);
        flags &= ~(ATOM_DYNAMIC_SHAPE_OFF | static_cast<std::uint32_t>(ATOM_HIDDEN));
        atom_model_collision(*this, true);
        flags &= ~ATOM_DYNAMIC_OFFLINE;
    }
    return true;
}

bool atom_dynamic_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    folder.add(new servlib::storage_str_c("dyal", mode));
    // An offline atom whose shape had been active saves 0x68000000, one whose shape had not saves
    // 0x48000000.
    if (is_offline()) folder.add(new servlib::storage_uint_c("offsb", flags & ATOM_DYNAMIC_SAVED_BITS));
    return saved;
}

void atom_dynamic_c::load(const servlib::storage_folder_c& folder) {
    const servlib::storage_item_base_c* dyal = atom_record_item(folder, "dyal", servlib::storage_kind_str);
    mode = dyal != nullptr ? dyal->get_str() : servlib::str_c();
    // on_animation_end replays the mode by name, so a missing or empty record falls back to
    // "idle".
    if (mode.length() == 0) mode = servlib::str_c("idle");
    atom_animated_c::load(folder);
    const servlib::storage_item_base_c* offsb = atom_record_item(folder, "offsb", servlib::storage_kind_uint);
    const bool was_offline = is_offline();
    // The bits are only added: a record without "offsb" does not bring an offline atom back.
    flags |= (offsb != nullptr ? offsb->get_uint() : 0u) & ATOM_DYNAMIC_SAVED_BITS;
    // Uses take_offline rather than set_offline, which would recompute the remembered active bit
    // from the current flags and lose the loaded one. An atom already offline skips the steps.
    if (!was_offline && is_offline()) take_offline();
}

void atom_dynamic_install() { atom_register_kind(1, &atom_dynamic_impl::make_dynamic); }
