/*
 * Keeps each hook in the doubly linked list of the target it points at. Retargeting, clearing and
 * destroying a hook all leave the old list through unlink, which searches from the head, so their
 * cost grows with the number of hooks on that target. A dying target instead resets its hooks in a
 * single walk. Nothing here locks.
 */
#include "engine/servlib/memory/hook.h"

#include "engine/servlib/servlib.h"

namespace servlib {

namespace {
constexpr const char* hook_header_path = "engine/servlib/memory/hook.h";
// The lines the hook assertion reports name: reported values, not positions
// in this file.
constexpr int hook_head_previous_line = 801;
constexpr int hook_foreign_line = 812;
}

hook_s::hook_s(hook_target_c* t) { set_target(t); }

hook_s::~hook_s() { clear(); }

void hook_s::clear() {
    if (target != nullptr) hook_list_c::unlink(target->hook_head, this);
}

void hook_s::set_target(hook_target_c* new_target) {
    // Also nulls target, so the early return below leaves an empty hook.
    if (target != nullptr) hook_list_c::unlink(target->hook_head, this);
    if (new_target == nullptr) return;
    target = new_target;
    previous = nullptr;
    next = new_target->hook_head;
    if (next != nullptr) next->previous = this;
    new_target->hook_head = this;
}

hook_target_c::~hook_target_c() {
    hook_s* hook = hook_head;
    while (hook != nullptr) {
        // Read first, because the reset below wipes the link the walk needs.
        hook_s* following = hook->next;
        hook->previous = nullptr;
        hook->next = nullptr;
        hook->target = nullptr;
        hook = following;
    }
    hook_head = nullptr;
}

void hook_list_c::unlink(hook_s*& head, hook_s* hook) {
    // Membership is confirmed before any link is written.
    hook_s* walk = head;
    while (walk != nullptr && walk != hook) walk = walk->next;
    if (walk == nullptr) {
        error_hook("foreigner hook!!!");
        return;
    }
    if (hook == head) {
        // The first hook of a list has no previous one.
        if (hook->previous != nullptr) report_assertion(hook_header_path, hook_head_previous_line);
        head = hook->next;
        if (head != nullptr) head->previous = nullptr;
    } else {
        if (hook->previous == nullptr) {
            report_assertion(hook_header_path, hook_foreign_line);
        } else {
            hook->previous->next = hook->next;
        }
        if (hook->next != nullptr) hook->next->previous = hook->previous;
    }
    hook->previous = nullptr;
    hook->next = nullptr;
    hook->target = nullptr;
}

}  // namespace servlib
