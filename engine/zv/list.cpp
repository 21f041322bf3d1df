/*
 * Links and unlinks nodes without allocating or deleting them. A node's list pointer must name the
 * list that holds it, since removal and the node's destructor go by it.
 */
#include "engine/zv/list.h"

namespace zv {

ListNodeBase::~ListNodeBase() {
    if (list_) list_->remove(this);
}

List::~List() {
    for (ListNodeBase* n = head_; n != nullptr;) {
        ListNodeBase* next = n->next_;
        n->list_ = nullptr;
        n->prev_ = n->next_ = nullptr;
        n = next;
    }
}

void List::append(ListNodeBase* node) {
    if (node == nullptr) return;
    // Leaving the old list first keeps its links and count right; a node already on this list
    // moves to the tail.
    if (node->list_) node->list_->remove(node);
    node->list_ = this;
    node->prev_ = tail_;
    node->next_ = nullptr;
    if (tail_) tail_->next_ = node;
    else head_ = node;
    tail_ = node;
    ++count_;
}

void List::remove(ListNodeBase* node) {
    if (node == nullptr || node->list_ != this) return;
    if (node->prev_) node->prev_->next_ = node->next_;
    else head_ = node->next_;
    if (node->next_) node->next_->prev_ = node->prev_;
    else tail_ = node->prev_;
    node->list_ = nullptr;
    node->prev_ = node->next_ = nullptr;
    --count_;
}

}  // namespace zv
