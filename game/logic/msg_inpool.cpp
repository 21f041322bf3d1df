/*
 * Carries game messages from the code that posts them to the logic units that react. A post links
 * the message into the pool's current queue; a dispatch flips the current index, pops the old
 * queue empty and hands what it pops to the session. Delivery then picks receivers by mode and
 * ends in msg_receive, a call through an installed function pointer, so until that function is set
 * messages are released with no unit reacting. The reference a message is made with travels with
 * it: whichever queue or list holds the message releases it after delivery. The immediate list,
 * the trace state and the installed functions are shared by all pools.
 */
#include "game/logic/msg_inpool.h"

#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include <cstring>
#include <deque>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <new>

namespace {

// The index is the message id, so the order must follow msg_id_e. Saves store these names rather
// than numbers, which makes the exact spelling part of the save format.
const char* const kNames[25] = {
    "START_GAME", "ARENA_WIN", "ARENA_LOOSE", "ARENA_CANCEL", "SPAWNED", "ACTIVATED", "ONDEAD",
    "CLICK_INFO", "CLICK_CAPTURE", "INTERACTION_ACTIVE_ON", "INTERACTION_ACTIVE_OFF",
    "INTERACTION_PASSIVE_ON", "INTERACTION_PASSIVE_OFF", "IN_CHASE", "OUT_CHASE", "SCENARIO_END", "NEW_DAY",
    "TIMER", "CUSTOM_EVENT", "LOGIC_EVENT", "QCHANGE", "TAKEN", "ON_TELEPORT", "UNBOAT", "ON_BEFORE_LOC_LEAVE"};

msg_receive_fn g_receive = nullptr;
msg_has_traps_fn g_has_traps = nullptr;
servlib::hook_s g_traced;
void (*g_trace_write)(const char*) = nullptr;
bool g_tracing = false;
int g_trace_indent = 0;

}  // namespace

const char* msg_name(std::uint32_t id) {
    if (id < 25) return kNames[id];
    return id < 27 ? "INVALID MESSAGE" : "internal message";
}

// The comparison is exact, case included. On failure id is left as it was, so load keeps the id
// the message already had: MSG_UNSET for one made by load_queue.
bool msg_id_of(const char* name, std::uint32_t& id) {
    if (name == nullptr) return false;
    for (std::uint32_t i = 0; i < 25; ++i)
        if (std::strcmp(kNames[i], name) == 0) {
            id = i;
            return true;
        }
    return false;
}

msg_inpool_c::msg_inpool_c(std::uint32_t message_id, std::uint32_t mode) : msg_c(message_id), delivery(mode) {}

// The reference count and the queue links start from their defaults, so a copy of a queued message
// is in no queue. The completion callback stays behind as well and runs for the original alone.
msg_inpool_c::msg_inpool_c(const msg_inpool_c& other)
    : msg_c(other.id), scope(other.scope), delivery(other.delivery), parameter(other.parameter) {}

msg_inpool_c::~msg_inpool_c() = default;  // the hooks leave their units' lists

void msg_inpool_c::release() {
    if (refs_ > 1) {
        --refs_;
        return;
    }
    refs_ = 0;
    // Runs while the message still exists but after its count went to 0. With two references, the
    // first release only lowers the count to 1; the second one gets here.
    if (completion != nullptr) completion();
    delete this;
}

// The cast holds because the hooks are filled solely through set_target and set_source, which take
// logic units.
logic_unit_c* msg_inpool_c::target() const { return static_cast<logic_unit_c*>(target_.target); }
logic_unit_c* msg_inpool_c::source() const { return static_cast<logic_unit_c*>(source_.target); }
void msg_inpool_c::set_target(logic_unit_c* unit) { target_.set_target(unit); }
void msg_inpool_c::set_source(logic_unit_c* unit) { source_.set_target(unit); }

void msg_inpool_c::save(servlib::storage_folder_c& folder) const {
    // The unset id needs its own mark: msg_name(26) gives "INVALID MESSAGE", which msg_id_of would
    // not find on loading.
    folder.add(new servlib::storage_str_c("msg", servlib::str_c(id == MSG_UNSET ? "-" : msg_name(id))));
    folder.add(new servlib::storage_uint_c(servlib::str_c("tgt"), delivery));
    folder.add(new servlib::storage_uint_c(servlib::str_c("scope"), scope));
    folder.add(new servlib::storage_uint_c(servlib::str_c("par"), parameter));
    folder.add(new servlib::storage_str_c("spar", text));
    if (const logic_unit_c* unit = source()) folder.add(new servlib::storage_str_c("slu", unit->name()));
    if (const logic_unit_c* unit = target()) folder.add(new servlib::storage_str_c("tlu", unit->name()));
}

void msg_inpool_c::load(const servlib::storage_folder_c& folder, const lu_storage_c* registry) {
    const servlib::str_c name(folder.get_str("msg"));
    // The first character is enough to tell, as no name in the table begins with a dash.
    if (name.c_str()[0] == '-') {
        id = MSG_UNSET;
    } else if (!msg_id_of(name.c_str(), id)) {
        DAchtung("wrong msg identifier: %s", name.c_str());
    }
    // A folder without these items gives 0, which is MSG_BROADCAST for the delivery and differs
    // from the constructor's 3 for the scope.
    delivery = folder.get_uint("tgt", 0);
    scope = folder.get_uint("scope", 0);
    parameter = folder.get_uint("par", 0);
    text = servlib::str_c(folder.get_str("spar"));
    // An item that is absent gives a null unit, so loading into a message that had units clears
    // them.
    auto unit_of = [&](const char* item) -> logic_unit_c* {
        if (registry == nullptr || folder.find_item(item) == nullptr) return nullptr;
        const servlib::str_c unit(folder.get_str(item));
        return registry->find_by_id(unit.c_str(), false);
    };
    set_source(unit_of("slu"));
    set_target(unit_of("tlu"));
}

// ---- the pool ---------------------------------------------------------------------

msg_inpool_c* msg_pool_c::pop(queue_s& queue) {
    msg_inpool_c* head = queue.head;
    if (head == nullptr) return nullptr;
    queue.head = head->next_;
    // Taking the last message must reset the tail too; otherwise the next post would link behind a
    // message that has left the queue.
    if (queue.head != nullptr)
        queue.head->previous_ = nullptr;
    else
        queue.tail = nullptr;
    // The message leaves without links into the queue, and its reference passes to the caller, who
    // has to release it.
    head->next_ = nullptr;
    head->previous_ = nullptr;
    return head;
}

void msg_pool_c::post_message(msg_inpool_c* message) {
    if (message == nullptr) return;
    // A one-time request: the first post after the flag is set empties both queues, later ones
    // append as usual. The new message is not linked yet, so the clearing does not touch it.
    if ((flags & kClearBeforePost) != 0) {
        clear_messages();
        flags &= ~kClearBeforePost;
    }
    queue_s& queue = queues_[current_];
    message->previous_ = queue.tail;
    message->next_ = nullptr;
    if (queue.tail != nullptr)
        queue.tail->next_ = message;
    else
        queue.head = message;
    queue.tail = message;
}

// Called from a reaction, this also empties the queue being dispatched, and that loop then ends.
// The message in delivery was popped before and stays valid until the dispatch releases it.
void msg_pool_c::clear_messages() {
    clear_queue(0);
    clear_queue(1);
}

// Each message is unlinked before its release, so a completion callback that posts finds the queue
// in order. If it posts to this same queue, the loop takes that message too.
void msg_pool_c::clear_queue(int queue) {
    while (msg_inpool_c* message = pop(queues_[queue & 1])) message->release();
}

void msg_pool_c::save_queue(int queue, servlib::storage_folder_c& folder) const {
    for (const msg_inpool_c* m = queues_[queue & 1].head; m != nullptr; m = m->next_) {
        auto* child = new servlib::storage_folder_c();
        m->save(*child);
        folder.add(child);
    }
}

void msg_pool_c::load_queue(int queue, const servlib::storage_folder_c& folder, const lu_storage_c* registry) {
    clear_queue(queue);
    queue_s& q = queues_[queue & 1];
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const auto* child = dynamic_cast<const servlib::storage_folder_c*>(folder.get(i));
        if (child == nullptr) continue;
        auto* message = new msg_inpool_c(MSG_UNSET, MSG_FIRST_TAKER);
        message->load(*child, registry);
        // Linked by hand because post_message would append to the current queue, whatever number
        // was asked for, and could clear both queues first.
        message->previous_ = q.tail;
        if (q.tail != nullptr)
            q.tail->next_ = message;
        else
            q.head = message;
        q.tail = message;
    }
}

void msg_pool_c::restore_queues(int current, const servlib::storage_folder_c* queue0,
                                const servlib::storage_folder_c* queue1, const lu_storage_c* registry) {
    // Copies just the two end pointers; the messages stay linked to one another. Example: queue 0
    // is current with A, B and queue 1 holds C, so the chain becomes A, B, C. If the save makes
    // queue 1 current and loads X into it, queue 1 ends as X, A, B, C.
    queue_s apart = queues_[current_];
    const queue_s& other = queues_[current_ ^ 1];
    if (other.head != nullptr) {
        if (apart.tail != nullptr) {
            apart.tail->next_ = other.head;
            other.head->previous_ = apart.tail;
        } else {
            apart.head = other.head;
        }
        apart.tail = other.tail;
    }
    // Must come before the loading: load_queue releases what its queue holds, and that would
    // destroy the messages set apart.
    queues_[0] = queue_s{};
    queues_[1] = queue_s{};
    current_ = current & 1;
    if (queue0 != nullptr) load_queue(0, *queue0, registry);
    if (queue1 != nullptr) load_queue(1, *queue1, registry);
    if (apart.head == nullptr) return;
    queue_s& target = queues_[current_];
    apart.head->previous_ = target.tail;
    if (target.tail != nullptr)
        target.tail->next_ = apart.head;
    else
        target.head = apart.head;
    target.tail = apart.tail;
}

std::uint32_t msg_pool_c::queued(int queue) const {
    std::uint32_t n = 0;
    for (const msg_inpool_c* m = queues_[queue & 1].head; m != nullptr; m = m->next_) ++n;
    return n;
}

void msg_pool_c::dispatch_messages() {
    if ((flags & kDispatching) != 0) return;
    flags |= kDispatching;
    // Messages left from before this dispatch are released undelivered, so the immediate delivery
    // at the end handles what was put on the list during it.
    drop_immediate_leftovers();
    queue_s& delivered = queues_[current_];
    // Flipped before the first delivery. With queue 0 current, queue 0 is drained while reactions
    // post to queue 1, which waits for the next dispatch; without this, two units answering each
    // other could keep the loop running forever.
    current_ ^= 1;
    while (msg_inpool_c* message = pop(delivered)) {
        // With no core or session the message is still released below. Code that wants to keep a
        // message beyond this call must retain it.
        if (g_core != nullptr && g_core->session) g_core->session->dispatch_message(message);
        message->release();
    }
    deliver_immediate_messages();
    flags &= ~kDispatching;
}

// ---- the immediate list ------------------------------------------------------------

msg_immediate_s& immediate_messages() {
    static msg_immediate_s list;
    return list;
}

void post_immediate(msg_inpool_c* message, msg_pool_c& pool) {
    if (message == nullptr) return;
    msg_immediate_s& list = immediate_messages();
    // During a delivery the list must not grow, since its length was read beforehand and it is
    // cleared at the end. The pool takes the message instead.
    if (list.delivering)
        pool.post_message(message);
    else
        list.messages.push_back(message);
}

void drop_immediate_leftovers() {
    msg_immediate_s& list = immediate_messages();
    if (list.delivering) return;
    // The list is emptied before the releases, so a completion callback that posts an immediate
    // message adds to the fresh list and does not disturb this loop.
    std::vector<msg_inpool_c*> left;
    left.swap(list.messages);
    for (msg_inpool_c* message : left) message->release();
}

void deliver_immediate_messages() {
    msg_immediate_s& list = immediate_messages();
    if (list.delivering) return;
    list.delivering = true;
    const std::size_t count = list.messages.size();
    for (std::size_t i = 0; i < count; ++i) {
        msg_inpool_c* message = list.messages[i];
        // A message whose target has gone, or that never had one, is released without delivery.
        if (logic_unit_c* unit = message->target()) msg_receive(*unit, *message);
        message->release();
    }
    list.messages.clear();
    list.delivering = false;
}

void deliver_message(const lu_storage_c& registry, msg_inpool_c& message) {
    if (message.delivery == MSG_BROADCAST) {
        // One snapshot per delivery, as hooks: a unit a reaction removes is
        // skipped, one it adds does not receive this message. A broadcast
        // started by a reaction takes the next buffer, so each delivery
        // keeps its own; the buffers keep their room between messages.
        static std::deque<std::vector<servlib::hook_s>> snapshots;  // growing keeps references
        static std::size_t depth = 0;
        if (g_has_traps == nullptr) return;
        if (snapshots.size() <= depth) snapshots.resize(depth + 1);
        std::vector<servlib::hook_s>& receivers = snapshots[depth];
        receivers.reserve(registry.count());
        for (std::uint32_t i = 0; i < registry.count(); ++i) {
            logic_unit_c* unit = registry.at(i);
            if (unit != nullptr && unit->is_active() && g_has_traps(*unit)) receivers.emplace_back(unit);
        }
        // Raised before the first reaction: the outer broadcast uses buffer 0, and one started
        // inside it finds depth 1 and uses buffer 1.
        ++depth;
        struct leave_s {
            std::vector<servlib::hook_s>& receivers;
            // As a destructor it also runs when a reaction throws, so the depth always returns to
            // its former value.
            ~leave_s() {
                --depth;
                receivers.clear();
            }
        } leave{receivers};
        // Activity and traps were checked for the snapshot and are not checked again, so a unit
        // made inactive by an earlier reaction still receives. The result is ignored: taking a
        // broadcast does not stop it.
        for (std::size_t i = 0; i < receivers.size(); ++i)
            if (auto* unit = static_cast<logic_unit_c*>(receivers[i].target)) msg_receive(*unit, message);
        return;
    }
    if (message.delivery == MSG_TO_TARGET) {
        logic_unit_c* unit = message.target();
        if (unit == nullptr) return;
        if (g_traced.target == unit) {
            msg_trace_switch(true);
            msg_trace_printf(2, ">Begin msg: %s - %s", msg_name(message.id), unit->name().c_str());
        }
        // The unit may go while it handles the message: its name is kept
        // for the closing line (only while tracing).
        servlib::storage_name_t name;
        if (msg_trace_on()) name = unit->name();
        msg_receive(*unit, message);
        // Asked again because handling the message may have changed the switch.
        if (msg_trace_on()) {
            msg_trace_indent(-2);
            msg_trace_printf(0, "<End msg: %s - %s", msg_name(message.id), name.c_str());
        }
        msg_trace_switch(false);
        return;
    }
    // Other modes, such as MSG_FIRST_TAKER, land here. Inactive units are offered the message too,
    // unlike in a broadcast, and the count is read anew at each step because a refusing unit may
    // still change the registry.
    for (std::uint32_t i = 0; i < registry.count(); ++i) {
        logic_unit_c* unit = registry.at(i);
        if (unit == nullptr || (unit->flags() & logic_unit_c::kTemplate) != 0) continue;
        if (msg_receive(*unit, message)) return;
    }
}

void set_msg_has_traps(msg_has_traps_fn has_traps) { g_has_traps = has_traps; }

// A null writer keeps tracing off even when the switch is on; a null unit matches no delivery.
void set_msg_trace(logic_unit_c* unit, void (*write)(const char* line)) {
    g_traced.set_target(unit);
    g_trace_write = write;
}

logic_unit_c* msg_traced_unit() { return static_cast<logic_unit_c*>(g_traced.target); }

void msg_trace_switch(bool on) {
    g_tracing = on;
    g_trace_indent = 0;
}

bool msg_trace_on() { return g_tracing && g_trace_write != nullptr; }

void msg_trace_printf(int indent_change, const char* format, ...) {
    if (!msg_trace_on()) return;
    char line[1024];
    // The cap leaves at least 512 of the 1,024 bytes for text, and a negative indent counts as 0.
    // At indent 4 the line has 4 spaces and up to 1,019 characters. The stored indent is not
    // capped, so each +2 needs its -2.
    const int indent = std::clamp(g_trace_indent, 0, 512);
    std::memset(line, ' ', static_cast<std::size_t>(indent));
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + indent, sizeof line - static_cast<std::size_t>(indent), format, args);
    va_end(args);
    g_trace_write(line);
    g_trace_indent += indent_change;
}

void msg_trace_indent(int change) { g_trace_indent += change; }

// Goes through "%s" so that percent signs in the line are printed and not read as formats.
void msg_trace_line(const char* line) { msg_trace_printf(0, "%s", line); }

void set_msg_receiver(msg_receive_fn receive) { g_receive = receive; }

// Without a receiver the answer is false, so an offer in turn walks the whole registry and ends
// untaken.
bool msg_receive(logic_unit_c& unit, msg_inpool_c& message) {
    return g_receive != nullptr && g_receive(unit, message);
}
