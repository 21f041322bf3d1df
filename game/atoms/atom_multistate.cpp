// The multistate atom: components, states and their actions, component
// animations, the offline switch and the record.
#include "game/atoms/atom_multistate.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/attachment.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

namespace atom_multistate_impl {

// How deep component creation is nested right now (main thread only).
std::int32_t g_nesting = 0;

// Factory that atom_multistate_install registers for kind 7. The new atom has no components yet;
// they appear when start runs.
atom_c* make_multistate(const atom_create_params_s& params) { return new atom_multistate_c(params); }

// Component numbers become plain decimal keys, so 12 gives "12". The definition's "components"
// folder and the record's "msa" folder are both addressed this way, so changing the form here
// would break the match with stored data.
std::string decimal(std::uint32_t i) { return std::to_string(i); }

client_c* client_of(const atom_c& atom) { return dynamic_cast<client_c*>(atom.client()); }

// The text up to the first comma, and the rest after it (found false, the
// whole text first, without a comma).
bool split_at_comma(const char* text, std::string& first, std::string& rest) {
    // Only the first comma splits: "2,open,loop" gives "2" and "open,loop", and play_animation
    // calls again on the rest to part the mode. Spaces are kept, and a trailing comma as in
    // "door," counts as found with an empty rest.
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) {
        first = text;
        rest.clear();
        return false;
    }
    first.assign(text, comma);
    rest = comma + 1;
    return true;
}

}  // namespace atom_multistate_impl

using atom_multistate_impl::client_of;

// The component list stays empty here because making components needs the location and the matrix;
// start does that. A client exists from construction on, but its brain is chosen only in start.
atom_multistate_c::atom_multistate_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_MULTISTATE;
    components_.reserve(1);
    set_client(std::make_unique<client_multistate_c>(this));
}

atom_multistate_c::~atom_multistate_c() {
    // While the location is being destroyed it disposes of its atoms itself, so the loop below
    // only lets go of the components and does not ask the location to remove them.
    const bool torn_down = location_ != nullptr && (location_->flags & LOCATION_DESTROYING) != 0;
    for (const std::unique_ptr<servlib::hook_s>& record : components_) {
        // The pointer is read before the hook is cleared, since clearing drops it. The hook is
        // then already empty when remove_atom runs, so the removal finds no link back to this
        // dying atom.
        atom_c* component = record->get<atom_c>();
        record->clear();
        if (component == nullptr || torn_down || (component->flags & ATOM_REMOVED) != 0) continue;
        // The component's own location is asked, not this atom's; one that was never inserted
        // anywhere has none and is left alone.
        if (game_location_c* where = component->location()) where->remove_atom(component, true);
    }
    components_.clear();
}

atom_c* atom_multistate_c::component(std::uint32_t index) const {
    // Null has two meanings here: the index is past the end, or the slot exists but its atom was
    // never made or is gone. Callers must check the result even for an index below
    // component_count.
    return index < components_.size() ? components_[index]->get<atom_c>() : nullptr;
}

// ---- transform and world ------------------------------------------------------------------------

void atom_multistate_c::set_transform_matrix(const float m[16]) {
    // Components get the same matrix together with this atom's scale and three angles, so they
    // keep no offset of their own. Empty slots are passed over.
    for (const std::unique_ptr<servlib::hook_s>& record : components_)
        if (atom_c* component = record->get<atom_c>()) component->apply_transform(m, scale_, angle_z_, angle_x_, angle_y_);
    atom_animated_c::set_transform_matrix(m);
}

void atom_multistate_c::refresh_in_world() {
    for (const std::unique_ptr<servlib::hook_s>& record : components_)
        if (atom_c* component = record->get<atom_c>()) component->refresh_in_world();
    atom_animated_c::refresh_in_world();
}

servlib::str_c atom_multistate_c::get_cursor_name() {
    // A cursor text set on the atom wins; "switch" is only the fallback for an empty one.
    return cursor.length() != 0 ? cursor : servlib::str_c("switch");
}

void atom_multistate_c::mesh_collision(bool on) { atom_model_collision(*this, on); }

// ---- start and components -----------------------------------------------------------------------

void atom_multistate_c::make_components(std::uint32_t start_flags) {
    // Called once from start, since it appends to components_ without clearing it. A definition
    // without a "multistate" folder is reported, while one without "components" is accepted in
    // silence as an atom that only has states.
    const servlib::storage_folder_c* def = definition();
    const servlib::storage_folder_c* multistate = def != nullptr ? def->find_folder("multistate") : nullptr;
    if (multistate == nullptr) {
        DAchtung("Atom %s is multistate, but has no multistate structure", name_.c_str());
        return;
    }
    const servlib::storage_folder_c* list = multistate->find_folder("components");
    if (list == nullptr) return;
    // Starting a component that is itself multistate comes back into this method, so a record that
    // names itself would recurse without end. The outermost call sees 0 and the eighth level sees
    // 7; the ninth sees 8 and stops here.
    if (atom_multistate_impl::g_nesting >= MULTISTATE_NESTING_LIMIT) {
        DAchtung("Atom %s: multistate components nested deeper than %d; its components are not made", name_.c_str(),
                 MULTISTATE_NESTING_LIMIT);
        // Empty hooks keep the component count equal to the definition's, so "k,animation" texts
        // still pass the range check in play_animation and just find no target.
        for (std::uint32_t i = 0; i < list->count(); ++i) components_.push_back(std::make_unique<servlib::hook_s>());
        return;
    }
    ++atom_multistate_impl::g_nesting;
    // The matrix is copied once before the loop, so all components are placed with the same values
    // whatever making the earlier ones does to this atom. Without a matrix they are inserted with
    // null.
    const float* matrix = get_matrix();
    float placed[16];
    if (matrix != nullptr) std::memcpy(placed, matrix, sizeof placed);
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        // The slot is added before anything can fail. If "1" of three components has no record,
        // slot 1 stays empty and component 2 keeps its number, which animation texts and saved
        // records rely on.
        components_.push_back(std::make_unique<servlib::hook_s>());
        const servlib::storage_item_base_c* child = list->find_item(atom_multistate_impl::decimal(i).c_str());
        if (child == nullptr) {
            DAchtung("Component #%i of atom %s not found", static_cast<int>(i), name_.c_str());
            continue;
        }
        const servlib::str_c record = child->get_str();
        servlib::storage_folder_c* data = g_core != nullptr ? g_core->find_atom_data(record.c_str()) : nullptr;
        if (data == nullptr) {
            DAchtung("Component #%i of atom %s: no atom record \"%s\"", static_cast<int>(i), name_.c_str(),
                     record.c_str());
            continue;
        }
        atom_c* made = atom_c::create(location_, 0, record, data, nullptr, nullptr, nullptr);
        if (made == nullptr) continue;
        // The hook is aimed before insertion and start, so the component can already be reached
        // through component() while it starts.
        components_.back()->set_target(made);
        // Scale and angles are set before the atom enters the location, and start runs only once
        // insert_atom has accepted it.
        made->set_placement(scale_, angle_z_, angle_x_, angle_y_);
        if (location_ != nullptr && location_->insert_atom(made, matrix != nullptr ? placed : nullptr))
            made->start(start_flags);
    }
    // Must balance the increment above: the loop leaves an iteration with continue and never
    // returns, so the count is back at its old value here.
    --atom_multistate_impl::g_nesting;
}

void atom_multistate_c::start(std::uint32_t start_flags) {
    // With bit 0x200 nothing happens at all: no components, no brain, no offline switch.
    if ((start_flags & 0x200) != 0) return;
    make_components(start_flags);
    // The attach point reason has to be settled before the mask test below, which puts the atom on
    // the active list if at least one reason bit is set.
    if (has_attach_points())
        state_flags |= ATOM_REASON_ATTACH_POINTS;
    else
        state_flags &= ~ATOM_REASON_ATTACH_POINTS;
    // A brain the client already has is kept; the default one only fills a gap.
    if (client_c* client = client_of(*this); client != nullptr && client->brains == nullptr)
        client->set_brain(new brain_multistate_c(), false);
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    // The definition's "offline" key counts only with the game UI present and with bits 0x01 and
    // 0x10 both clear in the start flags. It comes last because set_offline replaces the brain and
    // switches off the mesh collision.
    const servlib::storage_folder_c* main = main_folder();
    if (GameUiExists() && (start_flags & 0x11) == 0 && main != nullptr && storage_key_bool(*main, "offline"))
        set_offline(true);
}

// ---- states -------------------------------------------------------------------------------------

const servlib::storage_folder_c* atom_multistate_c::state_folder(const char* state) const {
    // A missing definition, "multistate" folder, "states" folder or state all end in the same null
    // and the same report, so the message does not tell which level was absent.
    const servlib::storage_folder_c* def = definition();
    const servlib::storage_folder_c* multistate = def != nullptr ? def->find_folder("multistate") : nullptr;
    const servlib::storage_folder_c* states = multistate != nullptr ? multistate->find_folder("states") : nullptr;
    const servlib::storage_folder_c* folder = states != nullptr ? states->find_folder(state) : nullptr;
    if (folder == nullptr) DAchtung("no such state: %s, atom %s", state, name_.c_str());
    return folder;
}

const servlib::storage_folder_c* atom_multistate_c::find_state_actions(const char* state, const char* which) const {
    // Null is reported only for an unknown state; a known state that simply lacks the "in" or
    // "out" folder gives null without a message.
    const servlib::storage_folder_c* folder = state_folder(state);
    return folder != nullptr ? folder->find_folder(which) : nullptr;
}

void atom_multistate_c::switch_state(const char* state_in, bool loading) {
    // The name is copied: callers may pass the atom's own state text.
    const servlib::str_c state(state_in != nullptr ? state_in : "");
    // An empty or null name skips the lookup, so clearing the state causes no report and runs no
    // actions.
    const servlib::storage_folder_c* folder = state.length() != 0 ? state_folder(state.c_str()) : nullptr;
    // The first state an atom takes runs no "out", as state_ is still empty. There is no test for
    // an unchanged name, so switching to the current state runs its actions again.
    if (!loading && state_.length() != 0 && folder != nullptr) run_actions(folder->find_folder("out"), false);
    // The name changes between the two runs: "out" actions still see the old state through
    // state(), "in" actions the new one.
    state_ = state;
    if (folder != nullptr) run_actions(folder->find_folder("in"), loading);
}

void atom_multistate_c::run_actions(const servlib::storage_folder_c* actions, bool loading) {
    if (actions == nullptr) return;
    // Actions run in folder order, and names not listed below are ignored. Loading suppresses only
    // "animate"; ground, collision and variables are applied again on every load.
    for (std::uint32_t i = 0; i < actions->count(); ++i) {
        const servlib::storage_item_base_c* action = actions->get(i);
        const servlib::str_c& what = action->name();
        if (what == "animate") {
            // Goes through this class's play_animation, so an action text such as "1,open" can
            // drive component 1 instead of the atom itself.
            if (!loading) play_animation(action->get_str().c_str(), false, false);
        } else if (what == "ground") {
            std::unique_ptr<servlib::shape_c> shape(servlib::shape_c::create(action->get_str().c_str(), 0.0f, 0.0f));
            // The new shape's ownership passes to swap_ground, along with the scale and angle the
            // atom has now.
            swap_ground(std::move(shape), scale_, angle_z_);
        } else if (what == "colmesh") {
            mesh_collision(storage_key_bool(*actions, what.c_str()));
        } else if (what == "var") {
            client_c* client = client_of(*this);
            logic_unit_c* unit = client != nullptr ? client->unit : nullptr;
            // Without a logic unit there is nowhere to store a variable; only this action is
            // skipped and the rest still run.
            if (unit == nullptr) continue;
            std::string variable, value;
            if (!atom_multistate_impl::split_at_comma(action->get_str().c_str(), variable, value)) {
                DAchtung("Atom %s: \"var\" action \"%s\" has no value after a comma", name_.c_str(), variable.c_str());
                continue;
            }
            const servlib::storage_name_t name(variable.c_str());
            logic_var_c* var = unit->vars().find(name);
            // The first write creates the variable. Ownership moves into the unit's list with put,
            // so the variable is looked up again there before its value is set. "door,open" thus
            // leaves "door" holding "open" whether or not it existed.
            if (var == nullptr) {
                unit->vars().put(std::make_unique<logic_var_c>(name, 0u), name);
                var = unit->vars().find(name);
            }
            if (var != nullptr) var->set_str(unit, servlib::storage_name_t(value.c_str()));
        }
    }
}

// ---- animations ---------------------------------------------------------------------------------

bool atom_multistate_c::play_animation(const char* name, bool keep_if_same, bool option) {
    if (name == nullptr) return false;
    std::string index_text, rest;
    // A name without a comma belongs to this atom and takes the ordinary path with all arguments
    // unchanged. With a comma, the text before it must be a component number.
    if (!atom_multistate_impl::split_at_comma(name, index_text, rest))
        return atom_animated_c::play_animation(name, keep_if_same, option);
    std::string animation, mode;
    const bool with_mode = atom_multistate_impl::split_at_comma(rest.c_str(), animation, mode);
    std::int32_t index = -1;
    // Text that is no number, a negative number and one past the last slot are all refused; with
    // two components, "2,open" fails. The sign is tested before the cast to unsigned.
    if (!servlib::str_to_int(index_text.c_str(), index) || index < 0 ||
        static_cast<std::uint32_t>(index) >= components_.size()) {
        DAchtung("Atom %s: animation \"%s\" names component \"%s\"; the atom has %u", name_.c_str(), name,
                 index_text.c_str(), static_cast<unsigned>(components_.size()));
        return false;
    }
    atom_c* target = components_[static_cast<std::uint32_t>(index)]->get<atom_c>();
    // An empty slot or a component that cannot be animated returns false without a report, unlike
    // a bad number.
    if (target == nullptr || (target->flags & ATOM_ANIMATED) == 0) return false;
    auto* animated = dynamic_cast<atom_animated_c*>(target);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Only a component of kind 1 has a mode, and it is stored before the animation starts. For
    // other kinds the mode text is dropped, and without a third part the old mode stays.
    if (with_mode && target->kind() == 1) {
        auto* dynamic = dynamic_cast<atom_dynamic_c*>(target);
        if (dynamic == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        dynamic->mode = servlib::str_c(mode.c_str());
    }
    // The component gets false for keep_if_same whatever the caller passed; only option is handed
    // on.
    return animated->play_animation(animation.c_str(), false, option);
}

// ---- per frame ----------------------------------------------------------------------------------

void atom_multistate_c::takt(float dt, bool full) {
    if (is_offline()) return;
    apply_mutators();
    // Components are not stepped in this method; it advances this atom alone.
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    step_animation(full);
    // The removed bit is read after the steps above, so a removal during one of them keeps the
    // client from being updated.
    if ((flags & ATOM_REMOVED) != 0 || !full) return;
    if (client_c* client = client_of(*this)) client->update(dt);
}

// ---- offline ------------------------------------------------------------------------------------

bool atom_multistate_c::set_offline(bool off) {
    client_c* client = client_of(*this);
    // Both branches test the current state first, so a repeated call changes nothing, and the
    // result is true in each case.
    if (off && !is_offline()) {
        if (client != nullptr) {
            // The fresh brain replaces whatever the client was running, and coming back online
            // does not restore the old one; only the disabled bit is lifted.
            client->set_brain(new brain_multistate_c(), false);
            client->flags |= CLIENT_DISABLED;
        }
        flags |= ATOM_MULTISTATE_OFFLINE | ATOM_HIDDEN;
        mesh_collision(false);
        atom_c::set_offline(true);
    } else if (!off && is_offline()) {
        if (client != nullptr) client->flags &= ~CLIENT_DISABLED;
        flags &= ~static_cast<std::uint32_t>(ATOM_HIDDEN);
        mesh_collision(true);
        // The offline bit goes last, so is_offline still answers true while visibility and
        // collision are being restored.
        flags &= ~ATOM_MULTISTATE_OFFLINE;
    }
    return true;
}

// ---- record -------------------------------------------------------------------------------------

bool atom_multistate_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    // The state name is written even when empty, and load takes it back directly.
    folder.add(new servlib::storage_str_c("mss", state_));
    if (!components_.empty()) {
        auto* list = new servlib::storage_folder_c("msa");
        folder.add(list);
        for (std::uint32_t i = 0; i < components_.size(); ++i) {
            atom_c* component = components_[i]->get<atom_c>();
            // Empty slots leave a gap rather than shifting the rest: with only components 0 and 2
            // alive, "msa" holds "0" and "2", and load finds each by its number.
            if (component == nullptr) continue;
            auto* child = new servlib::storage_folder_c(atom_multistate_impl::decimal(i).c_str());
            list->add(child);
            component->save(context, out, *child, flags_in);
        }
    }
    if (is_offline()) folder.add(new servlib::storage_uint_c("nao", 1));
    return saved;
}

void atom_multistate_c::load(const servlib::storage_folder_c& folder) {
    // The name is assigned without switch_state, so loading runs no "out" actions.
    state_ = folder.get_str("mss");
    if (const servlib::storage_folder_c* list = folder.find_folder("msa")) {
        // Walks the components that exist, not the saved children, so start must have made them
        // before load is called; otherwise their records are passed over.
        for (std::uint32_t i = 0; i < components_.size(); ++i) {
            atom_c* component = components_[i]->get<atom_c>();
            if (component == nullptr) continue;
            if (const servlib::storage_folder_c* child = list->find_folder(atom_multistate_impl::decimal(i).c_str()))
                component->load(*child);
        }
    }
    // The atom's own record is loaded before the state's "in" actions, which then reapply ground,
    // collision and variables on top of it.
    atom_animated_c::load(folder);
    if (state_.length() != 0)
        if (const servlib::storage_folder_c* state = state_folder(state_.c_str()))
            run_actions(state->find_folder("in"), true);
    // Comes after the "in" actions, so a "colmesh" action of the state cannot leave collision
    // switched on for an offline atom. The bits are set directly and the brain is not touched.
    if (folder.find_item("nao") != nullptr && storage_key_bool(folder, "nao")) {
        flags |= ATOM_MULTISTATE_OFFLINE | ATOM_HIDDEN;
        mesh_collision(false);
    }
}

void atom_multistate_install() { atom_register_kind(ATOM_KIND_MULTISTATE, &atom_multistate_impl::make_multistate); }
