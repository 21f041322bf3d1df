/*
 * Hands out and takes back equal-size blocks at three levels, the upper two built on PoolGroup_c.
 * A block carries no header: its address alone leads back, through range checks, to its group and
 * from there to its word and bit. Allocation looks only at the head of a chain, so words and
 * groups must change chains at the moment they fill up or stop being full. Bitmaps, chains and
 * counters therefore have to change together.
 */
#include "engine/qvt/kernel/memory/pool.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/memory.h"

// ---------------------------------------------------------------------------
// PoolGroup_c

PoolGroup_c::~PoolGroup_c() { Release(); }

// Returns the group to its empty state, in which Alloc finds no free word and Contains answers
// false. Blocks still taken go with the storage, so calling Init again invalidates every pointer
// handed out before.
void PoolGroup_c::Release() {
    zv::freeAligned(storage_);
    zv::free(words_);
    storage_ = nullptr;
    words_ = nullptr;
    wordCount_ = capacity_ = 0;
    freeHead_ = fullHead_ = kEndOfChain;
    used_ = highWater_ = 0;
}

void PoolGroup_c::Init(std::uint32_t count, std::uint32_t blockSize) {
    Release();
    blockSize_ = blockSize;
    // Added in 64 bits so that a count near the 32-bit limit cannot wrap. A count of 33 gives 2
    // words, hence 64 blocks.
    const std::uint64_t words = (std::uint64_t(count) + 31) / 32;
    // Chain links are 16 bits with 65535 as the end mark.
    if (words == 0 || blockSize == 0 || words >= kEndOfChain) return;
    const std::uint64_t bytes = words * 32 * blockSize;
    if (bytes > SIZE_MAX / 2) return;
    storage_ = static_cast<std::uint8_t*>(zv::allocAligned(16, std::size_t(bytes)));
    words_ = static_cast<Word*>(zv::alloc(std::size_t(words) * sizeof(Word)));
    if (storage_ == nullptr || words_ == nullptr) {
        Release();
        return;
    }
    // Set only once both allocations have succeeded, so a failed Init leaves a capacity of 0,
    // which Pool_c::Alloc tests for.
    wordCount_ = std::uint32_t(words);
    capacity_ = wordCount_ * 32;
    // Every word on the free chain in index order.
    for (std::uint32_t w = 0; w < wordCount_; ++w) {
        words_[w].used = 0;
        words_[w].mark = 0;
        words_[w].next = w + 1 < wordCount_ ? std::uint16_t(w + 1) : kEndOfChain;
        words_[w].prev = w > 0 ? std::uint16_t(w - 1) : kEndOfChain;
    }
    freeHead_ = 0;
}

// The head passed in must belong to the chain the word is on, because a first word has no
// predecessor and is removed by changing that head.
void PoolGroup_c::Unlink(std::uint16_t w, std::uint16_t& head) {
    Word& word = words_[w];
    if (word.prev != kEndOfChain)
        words_[word.prev].next = word.next;
    else
        head = word.next;
    if (word.next != kEndOfChain) words_[word.next].prev = word.prev;
    word.next = word.prev = kEndOfChain;
}

void PoolGroup_c::PushFront(std::uint16_t w, std::uint16_t& head) {
    words_[w].prev = kEndOfChain;
    words_[w].next = head;
    if (head != kEndOfChain) words_[head].prev = w;
    head = w;
}

void* PoolGroup_c::Alloc(bool mark) {
    if (freeHead_ == kEndOfChain) return nullptr;
    const std::uint16_t w = freeHead_;
    Word& word = words_[w];
    // A word on the free chain has at least one clear bit, so the result is below 32 and the shift
    // is valid. With used = 0xB (bits 0, 1 and 3) it is 2.
    const std::uint32_t bit = std::uint32_t(std::countr_zero(~word.used));  // lowest clear bit
    word.used |= 1u << bit;
    if (mark) word.mark |= 1u << bit;
    ++used_;
    highWater_ = std::max(highWater_, used_);
    // A full word has to leave the free chain here, as the next Alloc takes the head without
    // checking for room.
    if (word.used == 0xFFFFFFFFu) {
        Unlink(w, freeHead_);
        PushFront(w, fullHead_);
    }
    // Word 2, bit 5 with 48-byte blocks is block 69, at byte 3312.
    return storage_ + (std::size_t(w) * 32 + bit) * blockSize_;
}

// Inverse of the address computation in Alloc: with 48-byte blocks offset 3312 gives 69, while
// 3320 lies inside a block and gives -1.
std::int64_t PoolGroup_c::IndexOf(const void* block) const {
    if (!Contains(block)) return -1;
    const std::size_t offset = std::size_t(static_cast<const std::uint8_t*>(block) - storage_);
    if (offset % blockSize_ != 0) return -1;
    return std::int64_t(offset / blockSize_);
}

bool PoolGroup_c::Free(void* block, bool /*mark*/) {
    const std::int64_t index = IndexOf(block);
    if (index < 0) return false;
    const std::uint16_t w = std::uint16_t(index / 32);
    const std::uint32_t bit = 1u << (index % 32);
    Word& word = words_[w];
    if ((word.used & bit) == 0) return false;  // already free: refuse rather than corrupt the count
    const bool wasFull = word.used == 0xFFFFFFFFu;
    word.used &= ~bit;
    word.mark &= ~bit;  // a later allocation of this block starts unmarked
    --used_;
    // Only a word that was full changes chains; others are on the free chain already. It goes to
    // the front, so the next Alloc takes from it first.
    if (wasFull) {
        Unlink(w, fullHead_);
        PushFront(w, freeHead_);
    }
    return true;
}

bool PoolGroup_c::Contains(const void* block) const {
    if (storage_ == nullptr) return false;
    // Compared as integers, since ordering pointers into unrelated arrays is unspecified in C++.
    // The end of the storage is exclusive.
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    const auto begin = reinterpret_cast<std::uintptr_t>(storage_);
    return p >= begin && p < begin + std::uintptr_t(capacity_) * blockSize_;
}

bool PoolGroup_c::IsMarked(const void* block) const {
    const std::int64_t index = IndexOf(block);
    return index >= 0 && (words_[index / 32].mark >> (index % 32) & 1u) != 0;
}

// ---------------------------------------------------------------------------
// Pool_c

void Pool_c::Init(std::uint32_t expectedCount, std::uint32_t blockSize) {
    Clear();
    used_ = highWater_ = 0;
    blocksPerGroup_ = blockSize_ = 0;
    const std::uint64_t product = std::uint64_t(expectedCount) * blockSize;
    if (product < 1) return;
    // For 1000 blocks of 64 bytes, 64000 / 16 = 4000 is below the minimum, so 262144 / 64 = 4096
    // blocks are used.
    const std::uint64_t blocks = std::max<std::uint64_t>(product / 16, 262144) / blockSize;
    // PoolGroup_c rounds its capacity to 32 as well; using the same multiple here keeps Alloc's
    // comparison with blocksPerGroup_ exact. The cap is the largest multiple of 32 that fits 32
    // bits.
    blocksPerGroup_ = std::uint32_t(std::min<std::uint64_t>((blocks + 31) / 32 * 32, 0xFFFFFFE0u));
    blockSize_ = blockSize;
}

void Pool_c::Unlink(GroupRecord* r, GroupRecord*& head) {
    if (r->prev != nullptr)
        r->prev->next = r->next;
    else
        head = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

void Pool_c::PushFront(GroupRecord* r, GroupRecord*& head) {
    r->prev = nullptr;
    r->next = head;
    if (head != nullptr) head->prev = r;
    head = r;
}

void Pool_c::Destroy(GroupRecord* r) {
    // The record was built by placement new in zv::alloc memory, so its destructor, which frees
    // the group's storage, is called by hand before the memory goes back.
    r->~GroupRecord();
    zv::free(r);
}

void* Pool_c::Alloc(bool mark) {
    if (blockSize_ == 0) return nullptr;
    // An empty room_ list means that every group is full or none exists yet. The spare is used up
    // before new memory is requested.
    if (room_ == nullptr) {
        GroupRecord* r = spare_;
        spare_ = nullptr;
        if (r == nullptr) {
            void* memory = zv::alloc(sizeof(GroupRecord));
            if (memory == nullptr) return nullptr;
            r = new (memory) GroupRecord;
            r->group.Init(blocksPerGroup_, blockSize_);
            if (r->group.Capacity() == 0) {
                Destroy(r);
                return nullptr;
            }
        }
        PushFront(r, room_);
    }
    // Groups on room_ have at least one free block, so this allocation succeeds and can be counted
    // without a check.
    GroupRecord* head = room_;
    void* block = head->group.Alloc(mark);
    ++used_;
    highWater_ = std::max(highWater_, used_);
    if (head->group.UsedCount() == std::int32_t(blocksPerGroup_)) {
        Unlink(head, room_);
        PushFront(head, full_);
    }
    return block;
}

Pool_c::GroupRecord* Pool_c::Find(const void* block, GroupRecord* head) const {
    for (GroupRecord* r = head; r != nullptr; r = r->next)
        if (r->group.Contains(block)) return r;
    return nullptr;
}

bool Pool_c::Free(void* block, bool mark) {
    if (GroupRecord* r = Find(block, room_)) {
        if (!r->group.Free(block, mark)) return false;
        --used_;
        // Keeping one empty group means that freeing and allocating around a group boundary does
        // not create and destroy a group each time.
        if (r->group.UsedCount() == 0) {
            Unlink(r, room_);
            if (spare_ != nullptr)
                Destroy(r);
            else
                spare_ = r;
        }
        return true;
    }
    if (GroupRecord* r = Find(block, full_)) {
        if (!r->group.Free(block, mark)) return false;
        --used_;
        // A group holds at least 32 blocks, so one that was full cannot be empty after a single
        // Free and needs no spare handling.
        Unlink(r, full_);
        PushFront(r, room_);
        return true;
    }
    return false;
}

// Tests address ranges only: a free block, even one in the spare group, counts as contained.
bool Pool_c::Contains(const void* block) const {
    return Find(block, room_) != nullptr || Find(block, full_) != nullptr ||
           (spare_ != nullptr && spare_->group.Contains(block));
}

// Keeps the block size and group size, so Alloc works again afterwards without Init. The
// high-water mark also stays; Init resets it.
void Pool_c::Clear() {
    for (GroupRecord** list : {&full_, &room_}) {
        while (*list != nullptr) {
            GroupRecord* r = *list;
            *list = r->next;
            Destroy(r);
        }
    }
    if (spare_ != nullptr) Destroy(spare_);
    spare_ = nullptr;
    // Every block went with its group.
    used_ = 0;
}

std::int32_t Pool_c::GroupCount() const {
    std::int32_t n = 0;
    for (const GroupRecord* list : {full_, room_})
        for (const GroupRecord* r = list; r != nullptr; r = r->next) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// SizedPool_c

SizedPool_c::SizedPool_c(const char* name) {
    // Copies the name, cut to 255 characters, so the caller's string need not outlive the pool.
    std::snprintf(name_, sizeof name_, "%s", name != nullptr ? name : "");
}

SizedPool_c::~SizedPool_c() {
    for (std::int32_t i = 0; i < classCount_; ++i) {
        const SizeClass& c = classes_[i];
        if (c.group == nullptr) continue;
        const std::int32_t used = c.group->UsedCount();
        if (used != 0)
            std::printf("pool %s group %zi: leaked %i bytes in %i allocations, high-water-mark %i\n", name_,
                        std::size_t(c.blockSize), int(c.blockSize * std::uint32_t(used)), int(used),
                        int(c.group->HighWater()));
        else
            std::printf("pool %s group %zi: high-water-mark %i\n", name_, std::size_t(c.blockSize),
                        int(c.group->HighWater()));
    }
    std::fflush(stdout);
}

bool SizedPool_c::AddClass(std::uint32_t blockSize, std::uint32_t blockCount) {
    if (classCount_ >= kMaxClasses) return false;
    SizeClass& c = classes_[classCount_++];
    c.blockSize = blockSize;
    c.blockCount = blockCount;
    c.group.reset(new (std::nothrow) PoolGroup_c);
    if (c.group != nullptr) c.group->Init(blockCount, blockSize);
    return true;
}

void* SizedPool_c::Alloc(std::uint32_t size, bool mark) {
    for (std::int32_t i = 0; i < classCount_; ++i) {
        SizeClass& c = classes_[i];
        // The first fit is the smallest fit only because classes are added in ascending order.
        // With classes of 16, 32 and 64, a size of 20 takes 32.
        if (c.blockSize < size) continue;
        // A class whose group could not be created is treated like a full one.
        void* block = c.group != nullptr ? c.group->Alloc(mark) : nullptr;
        if (block == nullptr)
            FatalError("pool %s: %i bytes group too small (%i items)", name_, int(c.blockSize), int(c.blockCount));
        return block;
    }
    FatalError("pool %s: allocation size %i too big", name_, int(size));
}

const SizedPool_c::SizeClass* SizedPool_c::ClassOf(const void* block) const {
    for (std::int32_t i = 0; i < classCount_; ++i)
        if (classes_[i].group != nullptr && classes_[i].group->Contains(block)) return &classes_[i];
    return nullptr;
}

bool SizedPool_c::Free(void* block, bool mark) {
    const SizeClass* c = ClassOf(block);
    return c != nullptr && c->group->Free(block, mark);
}

// Gives the class's size, not the requested one: a request for 20 bytes served from the 32-byte
// class reports 32.
std::uint32_t SizedPool_c::SizeOf(const void* block) const {
    const SizeClass* c = ClassOf(block);
    return c != nullptr ? c->blockSize : 0;
}

bool SizedPool_c::IsMarked(const void* block) const {
    const SizeClass* c = ClassOf(block);
    return c != nullptr && c->group->IsMarked(block);
}

// The marks drop to 0, not to the current use; with 10 blocks taken, the next Alloc in that class
// raises its mark to 11.
void SizedPool_c::ResetHighWater() {
    for (std::int32_t i = 0; i < classCount_; ++i)
        if (classes_[i].group != nullptr) classes_[i].group->ResetHighWater();
}

std::int32_t SizedPool_c::HighWater(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= classCount_ || classes_[classIndex].group == nullptr) return -1;
    return classes_[classIndex].group->HighWater();
}
