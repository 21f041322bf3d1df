// The box atom: the pointer cycle, the take with its texts and messages, the
// dig-out and the offline switch.
#include "game/atoms/atom_box.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

namespace atom_box_impl {

// Runs a box that reacts to the pointer, can be taken and can be dug out. on_animation_end is the
// hub: take, dig_out and the cursor calls start an animation and leave pending bits in box_state
// or flags, and the end of an animation reads them to choose the next step. The logic unit
// supplies the texts and the buried and taken flags, and gets events back through post_unit_event.
// A take and a dig-out both set the location's switch lock, so a new path through them has to
// reach a release.
constexpr std::uint32_t kBoxKind = 4;
constexpr std::uint32_t kTakenButtons = 64;
constexpr std::int32_t kFlyingTextKind = 10;
constexpr std::uint32_t kTakenEvent = 10;
constexpr std::uint32_t kDigOutEvent = 11;

const char16_t kNoUnitText[] = u"[THIS BOX HAS NO LOGIC UNIT]";
const char16_t kNoTakenFlyingText[] = u"[LOGIC UNIT OF THIS BOX HAS NO \"TAKEN\" VARIABLE]";
const char16_t kNoTakenMessageText[] = u"[LOGIC UNIT OF THIS BOX HAS NO \"taken\" VARIABLE WITH TEXT]";

bool is(const servlib::str_c& text, const char* name) { return std::strcmp(text.c_str(), name) == 0; }
bool is_idle(const servlib::str_c& text) { return is(text, "idle") || is(text, "wateridle"); }

// Null without a core or a game UI, so callers test the result and simply show nothing then.
game_ui_port_c* box_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

std::u16string wide(const servlib::storage_wstr_t& text) { return std::u16string(text.c_str(), text.length()); }

// A variable of the unit, evaluated as the box reads it (script-bound ones
// through Lua).
logic_var_c* box_var(logic_unit_c* unit, const char* name) { return unit->vars().find(name); }

bool box_var_true(logic_unit_c* unit, const char* name) {
    logic_var_c* var = box_var(unit, name);
    return var != nullptr && servlib::str_to_bool(var->eval_lua(unit), false);
}

std::int32_t box_var_int(logic_unit_c* unit, const char* name) {
    logic_var_c* var = box_var(unit, name);
    std::int32_t value = 0;
    // A missing variable and text that is no number both read as 0, so "usentm" set to "abc"
    // counts as off.
    if (var == nullptr || !servlib::str_to_int(var->eval_lua(unit).c_str(), value)) return 0;
    return value;
}

// The template filled with the value (the value alone without template).
std::u16string fill_template(const servlib::lang_str_t& frame, const servlib::lang_str_t& value) {
    // An empty template, which is what config_text returns for a missing block or key, also lands
    // here, so the bare value is shown rather than nothing.
    if (frame.length() == 0 || g_core == nullptr || !g_core->language) return std::u16string(value.c_str(), value.length());
    servlib::lang_str_t built;
    g_core->language->build_text(built, frame, value, true);
    return std::u16string(built.c_str(), built.length());
}

servlib::lang_str_t config_text(const char16_t* block_name, const char16_t* key) {
    if (const servlib::block_par_c* block = game_config().config_table().get_block(block_name))
        if (const servlib::bp_str_t* par = block->get_par(key)) return *par;
    return servlib::lang_str_t();
}

void post_unit_event(logic_unit_c* unit, std::uint32_t id, std::uint32_t parameter) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    if (server == nullptr) return;
    auto* message = new msg_inpool_c(id, MSG_TO_TARGET);
    message->set_source(unit);
    message->set_target(unit);
    message->parameter = parameter;
    server->post_message(message);
}

// The listener of the "taken" message box: confirming it releases the
// switch lock and tells the box's unit (while it lives).
class afterok_c final : public gui_listener_c {
public:
    afterok_c(logic_unit_c* unit, std::int32_t event) : unit_(unit), event_(event) {}
    bool answer() override {
        logic_unit_c* unit = unit_.get<logic_unit_c>();
        if (unit == nullptr || (unit->flags() & logic_unit_c::kRemoved) != 0) return false;
        location_lock_switch(false);
        post_unit_event(unit, MSG_LOGIC_EVENT, kTakenEvent);
        // A negative number means no custom event; 0 is a real one and is posted.
        if (event_ >= 0) post_unit_event(unit, MSG_CUSTOM_EVENT, static_cast<std::uint32_t>(event_));
        return false;
    }

private:
    servlib::hook_s unit_;
    std::int32_t event_;
};

atom_c* make_box(const atom_create_params_s& params) { return new atom_box_c(params); }

}  // namespace atom_box_impl

using namespace atom_box_impl;

atom_box_c::atom_box_c(const atom_create_params_s& params)
    : atom_animated_c(params, false), minimapized_c(MINIMAP_OFF, MINIMAP_OFF) {
    kind_ = kBoxKind;
    if (params.spawn_context != nullptr) {
        // The context must have been stored as a client_base_c pointer. Ownership passes to the
        // atom, and init is not run here on such a client, unlike the fresh one below.
        auto* client = dynamic_cast<client_box_c*>(static_cast<client_base_c*>(params.spawn_context));
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client->atom = this;
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        auto client = std::make_unique<client_box_c>(this);
        client->init(definition());
        set_client(std::move(client));
    }
}

atom_box_c::~atom_box_c() = default;

// The line is the caller's, so the fatal message points at the call. A box with no client at all
// fails here too, because the cast of null gives null.
client_box_c& atom_box_c::box_client(int line) {
    auto* box = dynamic_cast<client_box_c*>(atom_c::client());
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, line);
    return *box;
}

bool atom_box_c::init4arena(std::uint32_t* state, std::uint32_t value, const char* script) {
    std::string name = script != nullptr ? script : "";
    if (name.empty())
        if (const servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon"))
            if (const servlib::bp_str_t* genbox = common->get_par(u"genbox"))
                name = servlib::str_template_c<char>(*genbox).c_str();
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    embryo_world_if_c* world = server != nullptr ? server->embryo_world() : nullptr;
    logic_unit_c* own = unit();
    if (world == nullptr || own == nullptr) return false;
    const game_location_c* where = location();
    // Zero and negative difficulties become 0; a plain cast would turn -1 into 4294967295.
    const std::uint32_t difficulty =
        where != nullptr && where->difficulty > 0 ? static_cast<std::uint32_t>(where->difficulty) : 0;
    lua_funcset_c* lua = logic_game_lua();
    if (lua == nullptr) return world->fill_arena_box(*own, this, state, value, name.c_str(), name_.c_str(), difficulty);
    // The box's unit and the box itself are made the Lua contexts for the fill. The scopes end
    // after the call has returned, atom first and then logic, in reverse of the pushes, so the
    // fill must stay inside them.
    lua->push_logic_context(own);
    lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
    lua->push_atom_context(this);
    lua_context_scope_c atom_scope(*lua, lua_context_e::ATOM);
    return world->fill_arena_box(*own, this, state, value, name.c_str(), name_.c_str(), difficulty);
}

logic_unit_c* atom_box_c::unit() const {
    auto* client = dynamic_cast<client_c*>(atom_c::client());
    return client != nullptr ? client->unit : nullptr;
}

// ---- atom slots ------------------------------------------------------------------------------

void atom_box_c::add_to_world(void* world) {
    if (g_core != nullptr && (g_core->interaction_flags & CORE_INTERACTION_BOX_SPAWN) != 0) {
        // The request is used up by the first box to arrive: that box stays out of the world, and
        // the next one goes on to the test below.
        g_core->interaction_flags &= ~CORE_INTERACTION_BOX_SPAWN;
        return;
    }
    // dig_out clears this flag and calls again, which is how a buried box gets into the world.
    if (logic_unit_c* u = unit(); u != nullptr && u->test_flags(BOX_UNIT_BURIED)) return;
    atom_animated_c::add_to_world(world);
    place_on_board();
}

void atom_box_c::refresh_in_world() {
    place_on_board();
    atom_animated_c::refresh_in_world();
}

bool atom_box_c::set_offline(bool off) {
    // Both branches test the present state, so asking for the state the box is already in changes
    // nothing. Client and model collision are switched as a pair, and the result is true either
    // way.
    if (off && !is_offline()) {
        if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->set_collision_active(false);
        flags |= ATOM_BOX_OFFLINE | static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, false);
        reset_attachments(true);
    } else if (!off && is_offline()) {
        if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->set_collision_active(true);
        flags &= ~static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, true);
        flags &= ~ATOM_BOX_OFFLINE;
    }
    return true;
}

servlib::str_c atom_box_c::get_cursor_name() {
    // The taken flag outranks the box's own cursor, so a custom cursor does not show on a box
    // already taken.
    if (logic_unit_c* u = unit(); u != nullptr && u->test_flags(BOX_UNIT_TAKEN)) return servlib::str_c("nopath");
    if (cursor.length() != 0) return cursor;
    return servlib::str_c("take");
}

void atom_box_c::takt(float dt, bool full) {
    if (is_offline()) return;
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    update_mark(*this);
    step_animation(full);
    if ((flags & ATOM_REMOVED) == 0 && full)
        if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->update(dt);
}

void atom_box_c::update_attachments() {
    if (logic_unit_c* u = unit(); u != nullptr && u->test_flags(BOX_UNIT_BURIED)) return;
    atom_animated_c::update_attachments();
}

bool atom_box_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    folder.add(new servlib::storage_uint_c("bp", box_state));
    folder.add(new servlib::storage_int_c("cei", custom_event));
    // Written only while offline; load leaves the flags alone when the item is missing.
    if (is_offline()) folder.add(new servlib::storage_uint_c("nao", 1));
    return saved;
}

void atom_box_c::load(const servlib::storage_folder_c& folder) {
    const servlib::storage_item_base_c* bp = atom_record_item(folder, "bp", servlib::storage_kind_uint);
    box_state = bp != nullptr ? bp->get_uint() : 0u;
    const servlib::storage_item_base_c* cei = atom_record_item(folder, "cei", servlib::storage_kind_int);
    custom_event = cei != nullptr ? cei->get_int(0) : 0;
    const servlib::storage_item_base_c* nao = atom_record_item(folder, "nao", servlib::storage_kind_uint);
    if (nao != nullptr && nao->get_uint() != 0) {
        flags |= ATOM_BOX_OFFLINE | static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, false);
    }
    // The base load has to run before the test below, which starts "idle" only when no animation
    // name is set by then.
    atom_animated_c::load(folder);
    if (animation_.length() == 0) play_animation("idle", false, false);
}

void atom_box_start(atom_animated_c& atom, std::uint32_t start_flags) {
    // Bit 7 alone sets the option: 0x81 gives true, 0x01 false.
    atom.play_animation("idle", false, (start_flags & 0x80) != 0);
    if (atom.has_attach_points())
        atom.state_flags |= ATOM_REASON_ATTACH_POINTS;
    else
        atom.state_flags &= ~ATOM_REASON_ATTACH_POINTS;
    // Attach points are one reason among several; a box left with none is not put on the active
    // list here.
    if ((atom.state_flags & ATOM_REASON_MASK) != 0) atom.join_active_list();
}

void atom_box_c::start(std::uint32_t start_flags) { atom_box_start(*this, start_flags); }

// ---- the pointer -------------------------------------------------------------------------------

void atom_box_c::cursor_on() {
    // A charge starts at once only from rest. During another animation the wish is kept as a bit
    // for on_animation_end, except in "cursor", where the box is already charged. Dropping the
    // opposite bit makes the last pointer move win: leaving and coming back during "charge" ends
    // in "cursor", with no release played.
    if (is_idle(animation_))
        play_animation("charge", false, false);
    else if (!is(animation_, "cursor"))
        flags |= ATOM_BOX_CHARGE_PENDING;
    flags &= ~ATOM_BOX_RELEASE_PENDING;
}

void atom_box_c::cursor_off() {
    // The mirror of cursor_on: a release starts from "cursor" at once, is not needed at rest, and
    // otherwise waits. Leaving during "charge" therefore lets the charge finish before "release"
    // plays.
    if (is(animation_, "cursor"))
        play_animation("release", false, false);
    else if (!is_idle(animation_))
        flags |= ATOM_BOX_RELEASE_PENDING;
    flags &= ~ATOM_BOX_CHARGE_PENDING;
}

void atom_box_c::play_idle() { play_animation("idle", false, false); }

bool atom_box_c::on_animation_end() {
    constexpr std::uint32_t pointer_bits = ATOM_BOX_RELEASE_PENDING | ATOM_BOX_CHARGE_PENDING;
    // The name is copied: playing replaces it.
    const servlib::str_c ended = animation_;
    // At rest, leftover work comes before the loop, one item per ended animation and the take
    // first. resolve_take clears its own bit; the other two bits are cleared before their handlers
    // run.
    if (is_idle(ended)) {
        if ((box_state & BOX_TAKE_PENDING) != 0) {
            resolve_take();
        } else if ((box_state & BOX_FINISH_PENDING) != 0) {
            box_state &= ~BOX_FINISH_PENDING;
            finish_take();
        } else if ((box_state & BOX_DIGOUT_PENDING) != 0) {
            box_state &= ~BOX_DIGOUT_PENDING;
            announce_dig_out();
            play_idle();
            location_lock_switch(false);
        } else {
            flags &= ~pointer_bits;
            play_animation(ended.c_str(), false, false);
        }
        return true;
    }
    if (is(ended, "charge")) {
        flags &= ~ATOM_BOX_CHARGE_PENDING;
        play_animation((flags & ATOM_BOX_RELEASE_PENDING) != 0 ? "release" : "cursor", false, false);
        return true;
    }
    if (is(ended, "cursor")) {
        flags &= ~pointer_bits;
        play_animation("cursor", false, false);
        return true;
    }
    if (is(ended, "release")) {
        flags &= ~ATOM_BOX_RELEASE_PENDING;
        // The pointer came back during the release, so the box charges again without passing
        // through idle.
        if ((flags & ATOM_BOX_CHARGE_PENDING) != 0)
            play_animation("charge", false, false);
        else
            play_idle();
        return true;
    }
    if (is(ended, "digout")) {
        // The bit is cleared here so that the idle started next does not announce the dig-out a
        // second time when it ends.
        box_state &= ~BOX_DIGOUT_PENDING;
        announce_dig_out();
        play_idle();
        location_lock_switch(false);
        return true;
    }
    if (is(ended, "take")) {
        play_animation("finish", false, false);
        // Set so that finish_take still runs from the idle branch if an idle ends in place of
        // "finish". The message box opens only now; a flying text is already up, and resolve_take
        // adds no second one.
        box_state |= BOX_FINISH_PENDING;
        resolve_take();
        return true;
    }
    if (is(ended, "finish")) {
        box_state &= ~BOX_FINISH_PENDING;
        finish_take();
        return true;
    }
    if (is(ended, "empty")) {
        // A taken box repeats "empty" and so keeps its last look; this branch reports false,
        // unlike the ones above.
        play_animation("empty", false, false);
        return false;
    }
    if (is(ended, "click")) {
        flags &= ~pointer_bits;
        play_idle();
        return true;
    }
    return false;
}

// ---- the take ------------------------------------------------------------------------------------

void atom_box_c::take(bool message_box, std::int32_t event) {
    // Kept until show_taken_message hands it to the message box; the flying text does not use it.
    custom_event = event;
    client_box_c& client = box_client(__LINE__);
    if ((client.flags & CLIENT_BOX_SELF_DESTRUCT) != 0) {
        atom_model_collision(*this, false);
        client.set_collision_active(false);
    }
    location_lock_switch(true);
    // Cleared for each take, because the show functions put up nothing while it is set.
    box_state &= ~BOX_TAKEN_SHOWN;
    box_state = message_box ? box_state | BOX_MESSAGE_MODE : box_state & ~BOX_MESSAGE_MODE;
    if (play_animation("take", false, false)) {
        // With a take animation the message box waits for its end, with the lock held, while the
        // flying text is shown now and the lock let go.
        box_state |= BOX_TAKE_PENDING;
        if (!message_box) {
            location_lock_switch(false);
            show_taken_text();
        }
        return;
    }
    // Without a take animation "finish" is tried and the text comes at once. If that cannot play
    // either, no animation end will follow to complete the take, so finish_take is called
    // directly.
    const bool finishing = play_animation("finish", false, false);
    if (finishing) box_state |= BOX_FINISH_PENDING;
    if (!message_box) {
        location_lock_switch(false);
        show_taken_text();
    } else {
        show_taken_message();
    }
    if (!finishing) finish_take();
}

void atom_box_c::resolve_take() {
    if ((box_state & BOX_MESSAGE_MODE) != 0) {
        show_taken_message();
    } else {
        location_lock_switch(false);
        // After a take whose flying text is already up this call returns on BOX_TAKEN_SHOWN, so
        // the text is not doubled.
        show_taken_text();
    }
    box_state &= ~BOX_TAKE_PENDING;
}

void atom_box_c::finish_take() {
    // In message mode this also ends the lock, whether or not the message box has been answered by
    // then.
    location_lock_switch(false);
    play_animation("empty", false, false);
    client_box_c& client = box_client(__LINE__);
    // The box does not delete itself; it posts the removal to its unit, and a box without a unit
    // just stays empty.
    if ((client.flags & CLIENT_BOX_SELF_DESTRUCT) != 0 && client.unit != nullptr)
        post_unit_event(client.unit, MSG_REMOVING, 0);
}

std::u16string atom_box_c::taken_text() {
    logic_unit_c* u = unit();
    if (u == nullptr) return kNoUnitText;
    // An empty result means show nothing, unlike the bracketed texts, which make missing data
    // visible on screen.
    if (box_var_true(u, "nobox")) return {};
    logic_var_c* taken = box_var(u, "takenffo");
    if (taken == nullptr) taken = box_var(u, "taken");
    std::u16string text = taken == nullptr
                              ? std::u16string(kNoTakenFlyingText)
                              : fill_template(config_text(u"templates", u"taken_ffo"), taken->get_string(u));
    // The prefix goes outside the template, and before the placeholder too: prefix "A" and filled
    // text "B" give "A B".
    if (logic_var_c* prefix = box_var(u, "ctaken")) text = wide(prefix->get_string(u)) + u" " + text;
    return text;
}

void atom_box_c::show_taken_text() {
    if ((box_state & BOX_TAKEN_SHOWN) != 0) return;  // once per take
    box_state |= BOX_TAKEN_SHOWN;
    box_client(__LINE__);
    const std::u16string text = taken_text();
    if (text.empty()) return;
    float position[4];
    get_position(position);
    float box[8];
    get_bbox(box);
    const float anchor[3] = {position[0], box[5], position[2]};
    if (game_ui_port_c* ui = box_ui())
        ui->add_ffo(kFlyingTextKind, "FFO_FLYING_UP_TEXT", text.c_str(), anchor, "ffo_config");
}

std::u16string atom_box_c::taken_message_text() {
    logic_unit_c* u = unit();
    if (u == nullptr) return kNoUnitText;
    if (box_var_true(u, "nobox")) return {};
    // Any number but 0 switches to "ntaken", whose absence gives the "noplaceforunit" label
    // instead of the placeholder.
    const bool usentm = box_var_int(u, "usentm") != 0;
    if (logic_var_c* taken = box_var(u, usentm ? "ntaken" : "taken")) {
        const servlib::storage_wstr_t value = taken->get_string(u);
        // The unit's own template wins over the configured one even when it is empty; the value is
        // then shown bare.
        if (logic_var_c* frame = box_var(u, "template"))
            return fill_template(frame->get_string(u), value);
        return fill_template(config_text(u"templates", u"taken_mb"), value);
    }
    if (usentm) {
        const servlib::lang_str_t label = config_text(u"labels", u"noplaceforunit");
        return std::u16string(label.c_str(), label.length());
    }
    return kNoTakenMessageText;
}

void atom_box_c::show_taken_message() {
    // No message box will open that could be answered, so the lock is released here.
    if ((flags & ATOM_BOX_TAKEN_ON_ARENA) != 0 || (box_state & BOX_TAKEN_SHOWN) != 0) {
        location_lock_switch(false);
        return;
    }
    box_state |= BOX_TAKEN_SHOWN;
    box_client(__LINE__);
    const std::u16string text = taken_message_text();
    if (text.empty()) return;  // "nobox": the lock waits for the end of "finish"
    logic_unit_c* u = unit();
    if (game_ui_port_c* ui = box_ui())
        ui->message_box("taken", text.c_str(), kTakenButtons, std::make_unique<afterok_c>(u, custom_event), nullptr,
                        u != nullptr ? u->name().c_str() : "", true, false);
    // The listener has its own copy by now; -1 is the value it ignores, so the number is not used
    // twice.
    custom_event = -1;
}

// ---- digging out ---------------------------------------------------------------------------------

void atom_box_c::announce_dig_out() {
    if (game_ui_port_c* ui = box_ui()) ui->stat_add("treasure_digged_out", 1);
    if (logic_unit_c* u = unit()) post_unit_event(u, MSG_LOGIC_EVENT, kDigOutEvent);
}

void atom_box_c::dig_out(const float position[4]) {
    location_lock_switch(true);
    atom_model_collision(*this, false);
    if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->set_collision_active(false);
    set_transform_parts(1, position, 0.0f, 0.0f, 0.0f, 0.0f);
    if (logic_unit_c* u = unit()) {
        // Must come before add_to_world, which turns a buried box away.
        u->set_flags(BOX_UNIT_BURIED, false);
        // The location's engine world is the current scene world.
        if ((flags & ATOM_IN_WORLD) == 0) add_to_world(nullptr);
    }
    refresh_in_world();
    if (play_animation("digout", false, false)) {
        box_state |= BOX_DIGOUT_PENDING;
        return;
    }
    // With no "digout" animation nothing will end later, so the steps that follow its end are run
    // now.
    announce_dig_out();
    play_idle();
    location_lock_switch(false);
}

void atom_box_c::refresh_minimap_mark() {
    logic_unit_c* u = unit();
    // A box without a unit still gets a mark.
    const bool shown = u == nullptr || !u->test_flags(BOX_UNIT_TAKEN | BOX_UNIT_BURIED);
    if (shown)
        set_mark_class("ITEM", "ITEM");
    else
        set_mark_class("OFF", "OFF");
}

void atom_box_install() { atom_register_kind(kBoxKind, &make_box); }
