// Pools of equal-size blocks for objects made and destroyed in large numbers.
//
//   PoolGroup_c: one fixed array of blocks with an occupancy bitmap, one
//     12-byte word record per 32 blocks; words with a free block sit on the
//     free chain, full ones on the full chain, so allocation is one bit
//     search in the first free word.
//   Pool_c: a growable set of groups of one block size (groups of at least
//     256 KiB of blocks), keeping one empty group spare.
//   SizedPool_c: a named pool of up to 12 size classes, one group each; a
//     request larger than every class or one that finds its class full is
//     fatal.
//
// Each block can carry one mark bit, set at allocation on request. A pool is
// used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class PoolGroup_c {
public:
    static constexpr std::uint16_t kEndOfChain = 65535;

    PoolGroup_c() = default;
    ~PoolGroup_c();
    PoolGroup_c(const PoolGroup_c&) = delete;
    PoolGroup_c& operator=(const PoolGroup_c&) = delete;

    // Capacity = count rounded up to a multiple of 32. Nothing is allocated
    // when count or block size is 0, when the word count would not fit the
    // 16-bit chain links, or when memory runs out; Alloc then answers null.
    void Init(std::uint32_t count, std::uint32_t blockSize);
    // The lowest free block of the first word with room; null when full.
    void* Alloc(bool mark);
    // False for an address that is not the start of a taken block of this
    // group (outside the storage, inside a block, or already free). The
    // block's mark bit is cleared whatever `mark` says.
    bool Free(void* block, bool mark);
    bool Contains(const void* block) const;
    bool IsMarked(const void* block) const;

    std::uint32_t Capacity() const { return capacity_; }
    std::uint32_t BlockSize() const { return blockSize_; }
    std::int32_t UsedCount() const { return used_; }
    std::int32_t HighWater() const { return highWater_; }
    void ResetHighWater() { highWater_ = 0; }

private:
    struct Word {
        std::uint32_t used;  // bit i: block 32 w + i is taken
        std::uint32_t mark;
        std::uint16_t next;  // neighbours on the chain this word is on
        std::uint16_t prev;
    };
    static_assert(sizeof(Word) == 12, "one 12-byte record per 32 blocks");

    void Release();
    void Unlink(std::uint16_t w, std::uint16_t& head);
    void PushFront(std::uint16_t w, std::uint16_t& head);
    std::int64_t IndexOf(const void* block) const;

    Word* words_ = nullptr;
    std::uint8_t* storage_ = nullptr;
    std::uint32_t wordCount_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint16_t freeHead_ = kEndOfChain;
    std::uint16_t fullHead_ = kEndOfChain;
    std::int32_t used_ = 0;
    std::int32_t highWater_ = 0;
};

class Pool_c {
public:
    Pool_c() = default;
    ~Pool_c() { Clear(); }
    Pool_c(const Pool_c&) = delete;
    Pool_c& operator=(const Pool_c&) = delete;

    // Blocks per group = max(expected * blockSize / 16, 262144) / blockSize,
    // rounded up to a multiple of 32. Allocates nothing yet. A product below
    // 1 leaves the pool uninitialised (Alloc answers null).
    void Init(std::uint32_t expectedCount, std::uint32_t blockSize);
    // From the first group with room; a new group (or the spare) when none
    // has room. Null when uninitialised or out of memory.
    void* Alloc(bool mark);
    // False (nothing changed) when no group holds the block as taken. A group
    // left empty becomes the spare, or is destroyed when a spare exists.
    bool Free(void* block, bool mark);
    bool Contains(const void* block) const;
    // Destroys every group and the spare.
    void Clear();

    std::int32_t UsedCount() const { return used_; }
    std::int32_t HighWater() const { return highWater_; }
    std::uint32_t BlocksPerGroup() const { return blocksPerGroup_; }
    // Groups holding blocks (full or with room), and whether a spare exists.
    std::int32_t GroupCount() const;
    bool HasSpare() const { return spare_ != nullptr; }

private:
    struct GroupRecord {
        GroupRecord* next = nullptr;
        GroupRecord* prev = nullptr;
        PoolGroup_c group;
    };

    static void Unlink(GroupRecord* r, GroupRecord*& head);
    static void PushFront(GroupRecord* r, GroupRecord*& head);
    static void Destroy(GroupRecord* r);
    GroupRecord* Find(const void* block, GroupRecord* head) const;

    std::int32_t used_ = 0;
    std::int32_t highWater_ = 0;
    GroupRecord* full_ = nullptr;
    GroupRecord* room_ = nullptr;
    GroupRecord* spare_ = nullptr;
    std::uint32_t blocksPerGroup_ = 0;
    std::uint32_t blockSize_ = 0;
};

class SizedPool_c {
public:
    static constexpr std::int32_t kMaxClasses = 12;

    explicit SizedPool_c(const char* name);
    // Prints one line per class to standard output: the leaked bytes and
    // allocations when blocks are still taken, and the high-water mark.
    ~SizedPool_c();
    SizedPool_c(const SizedPool_c&) = delete;
    SizedPool_c& operator=(const SizedPool_c&) = delete;

    // Appends a class with its own group of blockCount blocks. Classes are
    // added in ascending block size. False when all 12 classes exist.
    bool AddClass(std::uint32_t blockSize, std::uint32_t blockCount);
    // From the first class whose blocks are at least `size` bytes; never
    // from a larger class. Fatal when no class is large enough or the class
    // is full.
    void* Alloc(std::uint32_t size, bool mark);
    bool Free(void* block, bool mark);
    // The block size of the class holding the block, 0 when none does.
    std::uint32_t SizeOf(const void* block) const;
    bool IsMarked(const void* block) const;
    void ResetHighWater();
    // That class's high-water mark; -1 when the class has no group.
    std::int32_t HighWater(std::int32_t classIndex) const;
    std::int32_t ClassCount() const { return classCount_; }

private:
    struct SizeClass {
        std::uint32_t blockCount = 0;
        std::uint32_t blockSize = 0;
        std::unique_ptr<PoolGroup_c> group;
        bool allowedToFail = false;
    };
    const SizeClass* ClassOf(const void* block) const;

    SizeClass classes_[kMaxClasses];
    std::int32_t classCount_ = 0;
    char name_[256];
};
