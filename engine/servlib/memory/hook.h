// Weak references: a hook_s points at a hook_target_c and sits in the
// target's intrusive list of hooks; when the target is destroyed every hook
// on its list is cleared, so holders see a null target instead of a dead
// object. New hooks go to the head of the list.
#pragma once

namespace servlib {

class hook_target_c;

struct hook_s {
    hook_s* previous = nullptr;
    hook_s* next = nullptr;
    hook_target_c* target = nullptr;

    hook_s() = default;
    // Links the hook at the head of the target's list (a null target gives
    // an empty hook).
    explicit hook_s(hook_target_c* target);
    // A copy refers to the same target through a hook of its own.
    hook_s(const hook_s& other) : hook_s(other.target) {}
    hook_s& operator=(const hook_s& other) {
        if (this != &other) set_target(other.target);
        return *this;
    }
    // A hook leaves its target's list when it dies.
    ~hook_s();

    // Moves the hook from its current target's list to the new target's.
    void set_target(hook_target_c* new_target);
    // Leaves the target's list; the hook then refers to nothing.
    void clear();

    template <class T>
    T* get() const {
        return static_cast<T*>(target);
    }
};

// An object that hooks may refer to: it keeps the head of its hook list and
// clears every hook on it when it is destroyed.
class hook_target_c {
public:
    hook_target_c() = default;
    // A copy is a new object that nothing refers to yet.
    hook_target_c(const hook_target_c&) {}
    hook_target_c& operator=(const hook_target_c&) { return *this; }
    virtual ~hook_target_c();

    hook_s* hook_head = nullptr;
};

struct hook_list_c {
    // Removes the hook from the list that starts at head and clears its
    // three fields. A hook that is not on that list is reported ("foreigner
    // hook!!!") and left alone, so that neither list is harmed.
    static void unlink(hook_s*& head, hook_s* hook);
};

}  // namespace servlib
