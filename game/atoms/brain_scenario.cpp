/*
 * Runs one Lua-scripted scenario for a client and ends it when the script answers true. A command
 * or a start event leads to main_run, while animation ends, teleports, timers and Escape lead to
 * callback_run; both go through call, which sets up the Lua contexts, and both finish the scenario
 * on a true answer if the brain still lives. The script can delete the brain during call, so
 * afterwards only locals and hooks may be relied on. Scenario brains are linked in one static
 * list, which the static methods walk to release UI locks or end idle brains.
 */
#include "game/atoms/brain_scenario.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"

namespace brain_scenario_impl {

brain_action_context_hooks_s g_action_hooks;

lua_funcset_c* session_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// The truth of a scenario function's answer.
bool answer_truth(lua_State* state, int index) {
    // This differs from Lua's own truth: 0, an empty string and a function count as false here,
    // while Lua treats only nil and false so. The string "0" is true, since its type is string and
    // its length 1.
    switch (lua_type(state, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
        case LUA_TFUNCTION:
            return false;
        case LUA_TBOOLEAN:
            return lua_toboolean(state, index) != 0;
        case LUA_TNUMBER:
            return lua_tonumber(state, index) != 0.0;
        case LUA_TSTRING:
            return lua_objlen(state, index) != 0;
        default:
            return true;  // tables, userdata, threads
    }
}

}  // namespace brain_scenario_impl

using namespace brain_scenario_impl;

void set_brain_action_context_hooks(const brain_action_context_hooks_s& hooks) { g_action_hooks = hooks; }

brain_client_scenario_c* brain_client_scenario_c::head_ = nullptr;
brain_client_scenario_c* brain_client_scenario_c::tail_ = nullptr;

// The starting action's record: the message (one reference) and its units.
struct brain_client_scenario_c::params_s {
    msg_inpool_c* message = nullptr;
    servlib::hook_s self;
    servlib::hook_s sender;
    servlib::hook_s target;
    params_s() = default;
    params_s(const params_s&) = delete;
    params_s& operator=(const params_s&) = delete;
    ~params_s() {
        if (message != nullptr) message->release();
    }
};

brain_client_scenario_c::brain_client_scenario_c(bool lock_ui) : brain_c(BRAIN_CLIENT_SCENARIO) {
    flags |= BRAIN_UNINTERRUPTIBLE;
    if (lock_ui) flags |= kLockUi;
    list_next_ = head_;
    if (head_ != nullptr) head_->list_prev_ = this;
    head_ = this;
    if (tail_ == nullptr) tail_ = this;
}

brain_client_scenario_c::~brain_client_scenario_c() {
    release_ui_lock();
    if (g_core != nullptr) g_core->log_timers.unsubscribe_all(this);
    if (list_prev_ != nullptr) list_prev_->list_next_ = list_next_;
    else head_ = list_next_;
    if (list_next_ != nullptr) list_next_->list_prev_ = list_prev_;
    else tail_ = list_prev_;
}

brain_c* brain_client_scenario_create(bool push) { return new brain_client_scenario_c(push); }

void brain_client_scenario_c::release_ui_lock() {
    if ((flags & kHoldsUiLock) == 0) return;
    // The bit is cleared before the port call, so a second call, say from finish and then the
    // destructor, gives the lock back only once.
    flags &= ~kHoldsUiLock;
    if (g_core != nullptr && g_core->ui != nullptr) g_core->ui->release_scenario_lock();
}

void brain_client_scenario_c::set_callback(int index, const char* text) {
    if (index < 0 || index >= kCallbacks) return;
    // Null removes the callback, but an empty text is stored and still runs the script, with "" as
    // its callback argument.
    if (text == nullptr) callbacks_[index].reset();
    else callbacks_[index] = std::make_unique<servlib::str_c>(text);
}

const char* brain_client_scenario_c::callback(int index) const {
    return index >= 0 && index < kCallbacks && callbacks_[index] ? callbacks_[index]->c_str() : nullptr;
}

void brain_client_scenario_c::set_countdown(std::uint32_t id, double seconds) {
    if (g_core != nullptr) g_core->log_timers.subscribe(this, seconds, id, true);
}

// ---- protocol ----

void brain_client_scenario_c::on_event(std::int32_t event, std::int32_t) {
    switch (event) {
        case BRAIN_EVENT_ACT:
            callback_run(callback(CB_ANIMATION));
            break;
        case BRAIN_EVENT_PLACED:
            callback_run(callback(CB_TELEPORT));
            break;
        case BRAIN_EVENT_RESUMED:
            main_run();
            break;
        case BRAIN_EVENT_STARTED: {
            const atom_c* atom = client != nullptr ? client->atom : nullptr;
            bool scripts = false;
            function_ = brain_atom_script(atom, "scenario", &scripts);
            if (!scripts) {
                DAchtung("brain_client_scenario_c: atom has no any scripts");
                return;
            }
            if (function_.length() == 0) {
                DAchtung("brain_client_scenario_c: atom [%s] has no required script: [scenario]",
                         atom != nullptr ? atom->name().c_str() : "");
                return;
            }
            // The scenario command does not run a queued brain, so its first run comes from here.
            // An unqueued one only drops old callbacks now and is run by that command.
            if ((flags & BRAIN_QUEUED) != 0) {
                main_run();
                return;
            }
            for (auto& cb : callbacks_) cb.reset();
            break;
        }
        default:
            break;
    }
}

void brain_client_scenario_c::command(const brain_msg_s& msg) {
    switch (msg.code) {
        case BRAIN_MSG_SCENARIO:
            set_up(msg.text, static_cast<const brain_scenario_params_s*>(msg.param));
            if ((flags & BRAIN_QUEUED) == 0) main_run();
            break;
        case BRAIN_MSG_END_SCENARIO:
            finish();
            break;
        case BRAIN_MSG_STOP:
            // A stop does not end this brain; it is handed to the one behind it in the chain.
            if (next != nullptr) next->command(msg);
            break;
        default:
            break;
    }
}

void brain_client_scenario_c::set_up(const char* text, const brain_scenario_params_s* params) {
    const char* t = text != nullptr ? text : "";
    scenario_name_ = t;
    params_.reset();
    if (params != nullptr) {
        params_ = std::make_unique<params_s>();
        params_->message = params->message;
        if (params_->message != nullptr) params_->message->retain();
        params_->self.set_target(params->self);
        params_->sender.set_target(params->sender);
        params_->target.set_target(params->target);
    }
    parameter_text_ = "";
    const std::size_t n = std::strlen(t);
    const char* open = std::strchr(t, '(');
    // Text such as "walk(3,4)" splits at its first parenthesis into the name "walk" and the
    // parameter "3,4"; "walk()" gives an empty parameter. Without a closing parenthesis at the
    // very end, or with nothing before the opening one, the whole text stays the name.
    if (n > 0 && t[n - 1] == ')' && open != nullptr && open > t) {
        parameter_text_ = servlib::str_c(open + 1, static_cast<std::uint32_t>(t + n - 1 - (open + 1)));
        scenario_name_ = servlib::str_c(t, static_cast<std::uint32_t>(open - t));
    }
}

void brain_client_scenario_c::main_run() {
    if (GameUiExists() && (flags & kLockUi) != 0) {
        g_core->ui->lock_for_scenario();
        // Swapping the request bit for the held bit makes the lock happen once: later runs find
        // kLockUi clear, and release_ui_lock knows there is a lock to return. While no UI exists,
        // the request stays for a later run.
        flags = (flags & ~kLockUi) | kHoldsUiLock;
    }
    // The hook loses its target if the script deletes this brain. Its test must stand after call
    // in the condition, since it is the call that can delete.
    servlib::hook_s alive(static_cast<log_timer_subscriber_c*>(this));
    if (call(nullptr) && alive.target != nullptr) finish();
}

void brain_client_scenario_c::run_callback(int index) { callback_run(callback(index)); }

void brain_client_scenario_c::callback_run(const char* text) {
    // A callback the script never asked for runs nothing.
    if (text == nullptr) return;
    servlib::hook_s alive(static_cast<log_timer_subscriber_c*>(this));
    if (call(text) && alive.target != nullptr) finish();
}

bool brain_client_scenario_c::call(const char* callback_text) {
    lua_funcset_c* lua = session_lua();
    if (lua == nullptr || client == nullptr) return false;
    atom_c* atom = client->atom;
    logic_unit_c* unit = client->unit;
    brain_scenario_params_s record;
    if (params_ != nullptr) {
        record.message = params_->message;
        record.self = params_->self.get<logic_unit_c>();
        record.sender = params_->sender.get<logic_unit_c>();
        record.target = params_->target.get<logic_unit_c>();
    } else {
        // Started without an action record, the script sees the client's own unit in all three
        // roles and no message.
        record.self = record.sender = record.target = unit;
    }
    // The script may end this brain: only locals are used after the call.
    const servlib::str_c function = function_;
    lua->push_atom_context(atom);
    if (unit != nullptr) lua->push_logic_context(unit);
    void* action = g_action_hooks.push != nullptr ? g_action_hooks.push(*lua, record) : nullptr;
    lua_State* state = lua->GetLuaStateMachine();
    // The saved height lets lua_settop drop the result or the error message alike, so that
    // repeated calls do not grow the stack.
    const int top = lua_gettop(state);
    lua_getglobal(state, function.c_str());
    lua_pushstring(state, scenario_name_.c_str());
    if (callback_text != nullptr) lua_pushstring(state, callback_text);
    else lua_pushnil(state);
    lua_pushstring(state, parameter_text_.c_str());
    bool result = false;
    if (lua_pcall(state, 3, 1, 0) != 0) {
        const char* error = lua_tostring(state, -1);
        DAchtung("Error executing lua function '%s':\n%s", function.c_str(), error != nullptr ? error : "");
        // A script error with a message counts as a true answer, so the callers finish the
        // scenario and a broken script does not hold the client. An error value that is neither
        // string nor number has no text and counts as false.
        result = error != nullptr && *error != '\0';
    } else {
        result = answer_truth(state, -1);
    }
    lua_settop(state, top);
    // Contexts are popped in the reverse of the order they were pushed. action is null when no
    // push hook is installed or it gave nothing, and then the pop hook is skipped.
    if (action != nullptr && g_action_hooks.pop != nullptr) g_action_hooks.pop(*lua, action);
    if (unit != nullptr) lua->pop_logic_context();
    lua->pop_atom_context();
    return result;
}

void brain_client_scenario_c::on_timer(std::uint32_t id) {
    if (id >= static_cast<std::uint32_t>(kCallbacks) || client == nullptr || client->atom == nullptr) return;
    game_location_c* current = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location()
                                                                             : nullptr;
    if (current == nullptr || client->atom->location() != current) return;
    callback_run(callback(static_cast<int>(id)));
}

void brain_client_scenario_c::finish() {
    release_ui_lock();
    msg_inpool_c* message = nullptr;
    if (client != nullptr && client->unit != nullptr) {
        // The message is built first because it needs the scenario's name and the client's unit,
        // and set_brain below may delete this brain.
        message = new msg_inpool_c(MSG_SCENARIO_END, MSG_BROADCAST);
        message->text = scenario_name_;
        message->set_source(client->unit);
    }
    const bool post_now = g_core != nullptr && g_core->ui != nullptr &&
                          (g_core->ui->flags() & game_ui_port_c::kMessageFlag) != 0;
    if (message != nullptr && post_now) {
        ModuleLogicServer_c::instance()->post_message(message);
        message = nullptr;
    }
    if (g_core != nullptr) {
        g_core->log_timers.unsubscribe_all(this);
        // The tracker is stopped only if this brain's track still equals the counter. The first
        // test keeps out -1, which the cast would turn into 4294967295.
        if (camera_track >= 0 && static_cast<std::uint32_t>(camera_track) == camera_track_counter())
            game_camera_port().stop_tracker(nullptr);
    }
    if ((flags & kWaitMode) == 0)
        for (brain_c* b = next; b != nullptr; b = b->next)
            if (b->type == BRAIN_WAY_WALK) b->flags &= ~0x200u;
    flags |= BRAIN_FINISHED;
    client_c* owner = client;
    // Only the head brain takes itself out; further down the chain it is just left with
    // BRAIN_FINISHED set. After set_brain this brain may be gone, so the next line uses nothing
    // but the local message.
    if (owner != nullptr && owner->brains == this) owner->set_brain(nullptr, false);
    if (message != nullptr) ModuleLogicServer_c::instance()->park_message(message);
}

// ---- storage ----

std::unique_ptr<servlib::storage_folder_c> brain_client_scenario_c::save() {
    std::unique_ptr<servlib::storage_folder_c> folder = brain_c::save();
    folder->add(new servlib::storage_str_c("scn", scenario_name_));
    folder->add(new servlib::storage_int_c("plc", camera_track));
    auto* tags = new servlib::storage_folder_c("tags");
    folder->add(tags);
    for (int i = 0; i < kCallbacks; ++i)
        if (callbacks_[i]) tags->add(new servlib::storage_str_c(std::to_string(i).c_str(), *callbacks_[i]));
    auto* countdowns = new servlib::storage_folder_c("sctm");
    folder->add(countdowns);
    if (g_core != nullptr)
        for (std::uint32_t id = 0; id < static_cast<std::uint32_t>(kCallbacks); ++id) {
            double left = 0.0;
            // What is stored is the time left, not the original delay: a 10-second countdown saved
            // after 7 seconds goes in as 3.0, and load starts it anew with that.
            if (g_core->log_timers.get_remaining(this, id, left))
                countdowns->add(new servlib::storage_double_c(std::to_string(id).c_str(), left));
        }
    return folder;
}

void brain_client_scenario_c::load(const servlib::storage_folder_c& folder) {
    brain_c::load(folder);
    // A loaded brain has not taken the lock itself, so the bit must be clear, or release_ui_lock
    // would give back a lock it does not hold.
    flags &= ~kHoldsUiLock;
    function_ = brain_atom_script(client != nullptr ? client->atom : nullptr, "scenario", nullptr);
    scenario_name_ = folder.get_str("scn").c_str();
    camera_track = folder.get_int("plc", 0);
    static const char* const kIndexNames[kCallbacks] = {"0", "1", "2", "3", "4"};
    const servlib::storage_folder_c* tags = folder.find_folder("tags");
    for (int i = 0; i < kCallbacks; ++i) {
        const servlib::storage_item_base_c* item = tags != nullptr ? tags->find_item(kIndexNames[i]) : nullptr;
        if (item != nullptr) set_callback(i, item->get_str().c_str());
        else callbacks_[i].reset();
    }
    const servlib::storage_folder_c* countdowns = folder.find_folder("sctm");
    for (int i = 0; countdowns != nullptr && i < kCallbacks; ++i)
        if (const servlib::storage_item_base_c* item = countdowns->find_item(kIndexNames[i]))
            set_countdown(static_cast<std::uint32_t>(i), item->get_double());
}

// ---- every scenario brain ----

void brain_client_scenario_c::release_ui_blocks() {
    for (brain_client_scenario_c* b = head_; b != nullptr; b = b->list_next_) b->release_ui_lock();
}

void brain_client_scenario_c::end_idle_after_load() {
    for (brain_client_scenario_c* b = head_; b != nullptr; b = b->list_next_) {
        // Only countdowns and the animation callback count as waiting; a brain left with just a
        // teleport or Escape callback is marked too. Setting the flag deletes nothing, so the walk
        // can go on through list_next_.
        const bool counting = g_core != nullptr && g_core->log_timers.has_subscriber(b);
        const char* animation = b->callback(CB_ANIMATION);
        if (!counting && (animation == nullptr || *animation == '\0')) b->flags |= BRAIN_FINISHED;
    }
}

// ---- the scenario's escape handler ----

namespace brain_scenario_impl {

// Escape (or a countdown of the location's list) runs the brain's escape
// callback; the handler then leaves its location.
class on_escape_brain_scenario_c final : public on_escape_c {
public:
    explicit on_escape_brain_scenario_c(brain_client_scenario_c* brain)
        : on_escape_c(ESCAPE_SCENARIO), brain_(static_cast<log_timer_subscriber_c*>(brain)) {}
    void fire(std::uint32_t) override {
        // The callback may lead to this handler being removed, so it hooks itself and calls
        // remove_self only if it still exists.
        servlib::hook_s self(this);
        // The hook was made on the log_timer_subscriber_c base, so the pointer must come back as
        // that base before the cast down: with two base classes the addresses can differ.
        if (auto* subscriber = brain_.get<log_timer_subscriber_c>())
            static_cast<brain_client_scenario_c*>(subscriber)->run_callback(brain_client_scenario_c::CB_ESCAPE);
        if (self.target != nullptr) remove_self();
    }
    bool consumes_escape() override { return brain_.target != nullptr; }

private:
    servlib::hook_s brain_;
};

}  // namespace brain_scenario_impl

std::unique_ptr<on_escape_c> make_scenario_escape_handler(brain_client_scenario_c* brain) {
    return std::make_unique<brain_scenario_impl::on_escape_brain_scenario_c>(brain);
}
