#include "engine/zv/auto_list.h"

namespace zv {

AutoListNode::AutoListNode(AutoList& list) { list.append(this); }

AutoListNode::~AutoListNode() {
    if (owner_ != nullptr) owner_->unlink(this);
}

AutoList::~AutoList() {
    if (owning_) deleteAll();
    // Detach what is left, so later node destructors touch nothing of ours.
    for (AutoListNode* n = head_; n != nullptr;) {
        AutoListNode* next = n->next_;
        n->owner_ = nullptr;
        n->prev_ = n->next_ = nullptr;
        n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
}

void AutoList::deleteAll() {
    while (head_ != nullptr) delete head_;  // the destructor unlinks it
}

void AutoList::append(AutoListNode* node) {
    node->owner_ = this;
    node->prev_ = tail_;
    node->next_ = nullptr;
    if (tail_ != nullptr)
        tail_->next_ = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;
}

void AutoList::unlink(AutoListNode* node) {
    if (node->prev_ != nullptr)
        node->prev_->next_ = node->next_;
    else
        head_ = node->next_;
    if (node->next_ != nullptr)
        node->next_->prev_ = node->prev_;
    else
        tail_ = node->prev_;
    node->owner_ = nullptr;
    node->prev_ = node->next_ = nullptr;
    --count_;
}

}  // namespace zv
