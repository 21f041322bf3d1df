// Intrusive doubly linked lists of self-registering nodes. Constructing a node
// appends it at the tail of its class's one global list; destroying it
// unlinks it. Walks go from the head (the first constructed) to the tail.
// The list, destroyed at process end, detaches the nodes still on it, or
// deletes them first when it was marked as owning.
#pragma once

#include <cstdint>

namespace zv {

class AutoList;

class AutoListNode {
public:
    AutoListNode(const AutoListNode&) = delete;
    AutoListNode& operator=(const AutoListNode&) = delete;

    AutoListNode* nextNode() const { return next_; }

protected:
    explicit AutoListNode(AutoList& list);
    virtual ~AutoListNode();

private:
    friend class AutoList;
    AutoList* owner_ = nullptr;
    AutoListNode* prev_ = nullptr;
    AutoListNode* next_ = nullptr;
};

class AutoList {
public:
    explicit AutoList(bool owning = false) : owning_(owning) {}
    ~AutoList();
    AutoList(const AutoList&) = delete;
    AutoList& operator=(const AutoList&) = delete;

    AutoListNode* head() const { return head_; }
    std::uint32_t count() const { return count_; }
    void setOwning(bool owning) { owning_ = owning; }
    // Deletes every node (owning lists do this at their end).
    void deleteAll();

private:
    friend class AutoListNode;
    void append(AutoListNode* node);
    void unlink(AutoListNode* node);

    AutoListNode* head_ = nullptr;
    AutoListNode* tail_ = nullptr;
    std::uint32_t count_ = 0;
    bool owning_;
};

// The node type of one interface T: one global list per T, created on first
// use. `forEach` walks head to tail and tolerates a node destroying itself.
template <typename T>
class AutoListNodeOf : public AutoListNode {
public:
    static AutoList& list() {
        static AutoList instance;
        return instance;
    }

    template <typename F>
    static void forEach(F&& f) {
        for (AutoListNode* n = list().head(); n != nullptr;) {
            AutoListNode* next = n->nextNode();
            f(static_cast<T*>(n));
            n = next;
        }
    }

protected:
    AutoListNodeOf() : AutoListNode(list()) {}
};

}  // namespace zv
