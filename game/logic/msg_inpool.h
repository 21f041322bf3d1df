// Game messages: what happens in the game and matters to the scenario logic,
// told to the logic units. A msg_inpool_c is a reference-counted record with
// an id from the message table, a delivery mode, optional target and source
// units (hooks, cleared when the unit dies), a number and a text. Producers
// post it to the logic server's message pool; once per frame the pool swaps
// its two queues and hands each message of the old one to the session's
// delivery. The immediate list lets an operation deliver the messages it
// produced right after it finishes.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"  // ULM_PRINTF
#include "engine/servlib/files/path.h"  // str_c
#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

class logic_unit_c;
class lu_storage_c;
namespace servlib {
class storage_folder_c;
}

enum msg_id_e : std::uint32_t {
    MSG_START_GAME = 0,
    MSG_ARENA_WIN = 1,
    MSG_ARENA_LOOSE = 2,
    MSG_ARENA_CANCEL = 3,
    MSG_SPAWNED = 4,
    MSG_ACTIVATED = 5,
    MSG_ONDEAD = 6,
    MSG_CLICK_INFO = 7,
    MSG_CLICK_CAPTURE = 8,
    MSG_INTERACTION_ACTIVE_ON = 9,
    MSG_INTERACTION_ACTIVE_OFF = 10,
    MSG_INTERACTION_PASSIVE_ON = 11,
    MSG_INTERACTION_PASSIVE_OFF = 12,
    MSG_IN_CHASE = 13,
    MSG_OUT_CHASE = 14,
    MSG_SCENARIO_END = 15,
    MSG_NEW_DAY = 16,
    MSG_TIMER = 17,
    MSG_CUSTOM_EVENT = 18,
    MSG_LOGIC_EVENT = 19,
    MSG_QCHANGE = 20,
    MSG_TAKEN = 21,
    MSG_ON_TELEPORT = 22,
    MSG_UNBOAT = 23,
    MSG_ON_BEFORE_LOC_LEAVE = 24,
    MSG_UNSET = 26,           // a trap's id before its own message is set
    MSG_REMOVING = 27,        // internal: the unit is being removed
    MSG_REFRESH_ICON = 28,    // internal: refresh the map icon
    MSG_CHAT_PAUSE = 29,      // internal: the open chat form's pause flag
};

// The name of a message id: the table's, "INVALID MESSAGE" for 25 and 26,
// "internal message" from 27 on.
const char* msg_name(std::uint32_t id);

// The id of a message name; false when the table has no such name.
bool msg_id_of(const char* name, std::uint32_t& id);

// Delivery modes.
enum : std::uint32_t { MSG_BROADCAST = 0, MSG_TO_TARGET = 1, MSG_FIRST_TAKER = 3 };

// Base of messages (and of the scenario's traps).
class msg_c {
public:
    explicit msg_c(std::uint32_t id) : id(id) {}
    virtual ~msg_c() = default;
    std::uint32_t id;
};

class msg_inpool_c final : public msg_c {
public:
    // Reference count 1, scope 3, everything else empty.
    msg_inpool_c(std::uint32_t id, std::uint32_t delivery);
    // Copies id, scope, delivery and parameter only.
    msg_inpool_c(const msg_inpool_c& other);
    msg_inpool_c& operator=(const msg_inpool_c&) = delete;
    ~msg_inpool_c() override;

    void retain() { ++refs_; }
    // Drops one reference; at the last, runs the completion callback and
    // destroys the message.
    void release();
    std::uint32_t references() const { return refs_; }

    logic_unit_c* target() const;
    logic_unit_c* source() const;
    void set_target(logic_unit_c* unit);
    void set_source(logic_unit_c* unit);

    // Stored form: "msg" (the name, "-" for id 26), "tgt", "scope", "par",
    // "spar", and "slu"/"tlu" (unit names) only when set.
    void save(servlib::storage_folder_c& folder) const;
    // Reads the stored form; units are looked up by name in the registry
    // (null: none). An unknown name reports "wrong msg identifier: %s".
    void load(const servlib::storage_folder_c& folder, const lu_storage_c* registry);

    std::uint32_t scope = 3;
    std::uint32_t delivery;
    std::uint32_t parameter = 0;
    servlib::str_c text;
    void (*completion)() = nullptr;

    // Hands the completion callback over to the caller, who runs it when its
    // own work ends; the message then completes without it.
    void (*take_completion())() {
        void (*taken)() = completion;
        completion = nullptr;
        return taken;
    }

private:
    friend class msg_pool_c;
    std::uint32_t refs_ = 1;
    servlib::hook_s target_;
    servlib::hook_s source_;
    msg_inpool_c* previous_ = nullptr;
    msg_inpool_c* next_ = nullptr;
};

// The logic server's two message queues (the server module holds one pool;
// post_message, clear_messages and dispatch_messages are its operations).
class msg_pool_c {
public:
    static constexpr std::uint32_t kDispatching = 4;
    static constexpr std::uint32_t kClearBeforePost = 16;

    msg_pool_c() = default;
    ~msg_pool_c() { clear_messages(); }
    msg_pool_c(const msg_pool_c&) = delete;
    msg_pool_c& operator=(const msg_pool_c&) = delete;

    // Appends to the current queue, taking over the caller's reference.
    void post_message(msg_inpool_c* message);
    void clear_messages();
    // Delivers the current queue through the session (reactions post to the
    // other queue), then the immediate list. A nested call returns at once.
    void dispatch_messages();

    // One queue's stored form: an unnamed child folder per message, head
    // first. Loading releases what the queue holds, then appends one message
    // per child (made as id 26, scope 3, delivery 3, then read).
    void save_queue(int queue, servlib::storage_folder_c& folder) const;
    void load_queue(int queue, const servlib::storage_folder_c& folder, const lu_storage_c* registry);
    void clear_queue(int queue);
    // A save's queues: what is queued now is set apart (the current queue's
    // messages, then the other's), the current index becomes current (0 or
    // 1), each queue whose folder is given is read, and the set-apart
    // messages follow at the tail of the current queue in their order.
    void restore_queues(int current, const servlib::storage_folder_c* queue0, const servlib::storage_folder_c* queue1,
                        const lu_storage_c* registry);

    std::uint32_t flags = 0;
    std::uint32_t queued(int queue) const;
    int current() const { return current_; }

private:
    struct queue_s {
        msg_inpool_c* head = nullptr;
        msg_inpool_c* tail = nullptr;
    };
    static msg_inpool_c* pop(queue_s& queue);
    queue_s queues_[2];
    int current_ = 0;
};

// The game UI's immediate list (state kept below the screens): messages with
// a target, delivered right after the operation that made them.
struct msg_immediate_s {
    std::vector<msg_inpool_c*> messages;  // one reference each
    bool delivering = false;              // the game UI's bit 0x800
};
msg_immediate_s& immediate_messages();
// Puts the message on the immediate list, or posts it to the pool while an
// immediate delivery runs.
void post_immediate(msg_inpool_c* message, msg_pool_c& pool);
// Releases what the list holds unless an immediate delivery runs.
void drop_immediate_leftovers();
// Delivers the list: each message to its target unit, in order (no nesting).
void deliver_immediate_messages();

// The session's delivery by mode over its registry, in registry order:
// broadcast to every active unit that has traps (the receivers are fixed
// before the first one reacts), to the target (with the trace lines when the
// target is the traced unit), or offered in turn, templates skipped, until
// the first unit takes it.
void deliver_message(const lu_storage_c& registry, msg_inpool_c& message);
// Whether a unit holds traps; installed by the trap code (none: no unit does).
using msg_has_traps_fn = bool (*)(const logic_unit_c& unit);
void set_msg_has_traps(msg_has_traps_fn has_traps);
// The one trace of message handling (the game UI's trace log): the traced
// unit, where its lines go, an on switch and an indent. The delivery to the
// traced unit, and the delayed firing of its traps, switch it on for their
// span; the unit code and the traps write their lines in between. Lines
// are formatted only while tracing is on, behind as many spaces as the
// indent.
void set_msg_trace(logic_unit_c* unit, void (*write)(const char* line));
logic_unit_c* msg_traced_unit();
// On or off; either way the indent goes back to 0.
void msg_trace_switch(bool on);
bool msg_trace_on();
// Writes the line (cut to 1,023 characters), then adds the change to the
// indent.
void msg_trace_printf(int indent_change, const char* format, ...) ULM_PRINTF(2, 3);
void msg_trace_indent(int change);
void msg_trace_line(const char* line);

// What a unit does with a message (true: taken); installed by the unit code
// with the traps. Without it nobody receives.
using msg_receive_fn = bool (*)(logic_unit_c& unit, msg_inpool_c& message);
void set_msg_receiver(msg_receive_fn receive);
bool msg_receive(logic_unit_c& unit, msg_inpool_c& message);
