// Intrusive doubly linked lists whose owner decides membership (unlike the
// auto-lists, nodes are not linked by their constructors). A list is {head,
// tail, count}; the count is 16 bits wide and only informative: walks follow
// the links. Insertion is at the tail; removal unlinks the node. A list
// destroyed with nodes on it clears their list pointers and leaves them alive.
#pragma once

#include <cstdint>

namespace zv {

class List;

class ListNodeBase {
public:
    ListNodeBase() = default;
    ListNodeBase(const ListNodeBase&) = delete;
    ListNodeBase& operator=(const ListNodeBase&) = delete;

    List* list() const { return list_; }
    ListNodeBase* nextNode() const { return next_; }
    ListNodeBase* prevNode() const { return prev_; }

protected:
    ~ListNodeBase();

private:
    friend class List;
    List* list_ = nullptr;
    ListNodeBase* prev_ = nullptr;
    ListNodeBase* next_ = nullptr;
};

class List {
public:
    List() = default;
    ~List();
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Appends a node that is on no list (a node on a list moves here).
    void append(ListNodeBase* node);
    // Unlinks a node of this list; nothing for others.
    void remove(ListNodeBase* node);

    ListNodeBase* head() const { return head_; }
    ListNodeBase* tail() const { return tail_; }
    std::uint16_t count() const { return count_; }
    bool empty() const { return head_ == nullptr; }

private:
    ListNodeBase* head_ = nullptr;
    ListNodeBase* tail_ = nullptr;
    std::uint16_t count_ = 0;
};

// A node of a list of T (T derives from ListNode<T>).
template <class T>
class ListNode : public ListNodeBase {
public:
    T* next() const { return static_cast<T*>(static_cast<ListNode*>(nextNode())); }

protected:
    ListNode() = default;
    ~ListNode() = default;
};

}  // namespace zv
