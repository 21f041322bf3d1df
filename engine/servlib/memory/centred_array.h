// centred_sorted_array_T<T, KeyOf, Slots>: a fixed array of Slots pointers
// to records kept in ascending key order in the occupied range [begin, end).
// An empty array has begin = end = Slots / 2, so the range grows at both
// ends: putting a record before the first or after the last moves no other
// record, and any other insertion moves only the shorter side. KeyOf is a
// callable giving a record's 32-bit key. The array never owns its records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

namespace servlib {

namespace centred_detail {

// Sorts (key << 32 | position) pairs by key, keeping the order given for
// equal keys (the positions come in ascending, so the pairs end fully
// ascending): a radix sort over the key's four bytes from the lowest, each
// pass stable, a byte that every key shares skipped. Uids a location hands
// out share their upper bytes, so most sorts take one or two passes.
inline void radix_sort_by_key(std::vector<std::uint64_t>& keyed) {
    const std::size_t n = keyed.size();
    if (n < 2) return;
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (const std::uint64_t pair : keyed) {
        const auto key = static_cast<std::uint32_t>(pair >> 32);
        ++counts[0][key & 0xFFu];
        ++counts[1][(key >> 8) & 0xFFu];
        ++counts[2][(key >> 16) & 0xFFu];
        ++counts[3][key >> 24];
    }
    std::vector<std::uint64_t> scratch;
    for (unsigned byte = 0; byte < 4; ++byte) {
        std::array<std::uint32_t, 256>& count = counts[byte];
        const unsigned shift = 32 + 8 * byte;
        if (count[(keyed[0] >> shift) & 0xFFu] == n) continue;
        std::uint32_t start = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = start;
            start += here;
        }
        scratch.resize(n);
        for (const std::uint64_t pair : keyed) scratch[count[(pair >> shift) & 0xFFu]++] = pair;
        keyed.swap(scratch);
    }
}

}  // namespace centred_detail

template <class T, class KeyOf, std::int32_t Slots = 16384>
class centred_sorted_array_T {
    static_assert(Slots >= 2 && Slots % 2 == 0, "the array starts in its middle");

public:
    static constexpr std::int32_t kSlots = Slots;
    static constexpr std::int32_t kCentre = Slots / 2;

    centred_sorted_array_T() : slots_(std::make_unique<T*[]>(Slots)) {}
    centred_sorted_array_T(const centred_sorted_array_T&) = delete;
    centred_sorted_array_T& operator=(const centred_sorted_array_T&) = delete;

    std::int32_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    std::int32_t begin_index() const { return begin_; }
    std::int32_t end_index() const { return end_; }
    // The k-th record in key order (0 <= k < size()).
    T* at(std::int32_t k) const { return slots_[begin_ + k]; }
    // The record in an absolute slot of the occupied range, else null.
    T* slot(std::int32_t index) const { return index >= begin_ && index < end_ ? slots_[index] : nullptr; }

    // Forgets every record (their owner frees them) and re-centres.
    void clear() { begin_ = end_ = kCentre; }

    // The position (0-based, in key order) of a record with the key, or -1.
    std::int32_t find(std::uint32_t key) const {
        const std::int32_t k = lower_bound(key);
        return k < size() && key_of_(*at(k)) == key ? k : -1;
    }
    T* find_record(std::uint32_t key) const {
        const std::int32_t k = find(key);
        return k >= 0 ? at(k) : nullptr;
    }

    // Puts the record in key order (after records of an equal key). False,
    // with nothing changed, when the array is full at both ends.
    bool insert(T* record) {
        const std::uint32_t key = key_of_(*record);
        std::int32_t at_slot = begin_ + upper_bound(key);
        const std::int32_t left = at_slot - begin_, right = end_ - at_slot;
        const bool can_left = begin_ >= 1, can_right = end_ < Slots;
        if (!can_left && !can_right) return false;
        if (can_left && (left < right || !can_right)) {
            for (std::int32_t i = begin_; i < at_slot; ++i) slots_[i - 1] = slots_[i];
            --begin_;
            slots_[at_slot - 1] = record;
        } else {
            for (std::int32_t i = end_; i > at_slot; --i) slots_[i] = slots_[i - 1];
            ++end_;
            slots_[at_slot] = record;
        }
        return true;
    }

    // The same contents and occupied range as insert() of each record in
    // turn, without moving the array once per record: the side each insert
    // would take follows from how many records sort at or below it at that
    // moment, counted in a Fenwick tree over the records' sorted positions.
    // Records past a full array are not taken (as insert() refuses them);
    // returns how many were taken, always the first ones given.
    std::int32_t insert_all(std::span<T* const> records) {
        const auto room = static_cast<std::size_t>(Slots - size());
        const std::size_t n = std::min(records.size(), room);
        if (n == 0) return 0;
        // The new records in key order; equal keys keep the order given, as
        // each insert goes after the records of its key already in.
        // Sorted as (key, given position) pairs: the keys sit beside the
        // positions, which a stable sort of the keys leaves in the order given.
        std::vector<std::uint64_t> keyed(n);
        for (std::size_t i = 0; i < n; ++i)
            keyed[i] = (static_cast<std::uint64_t>(key_of_(*records[i])) << 32) | static_cast<std::uint32_t>(i);
        centred_detail::radix_sort_by_key(keyed);
        std::vector<std::int32_t> order(n);
        std::vector<std::int32_t> sorted_at(n);
        for (std::size_t k = 0; k < n; ++k) {
            order[k] = static_cast<std::int32_t>(keyed[k] & 0xFFFFFFFFu);
            sorted_at[order[k]] = static_cast<std::int32_t>(k);
        }
        std::vector<std::int32_t> tree(n + 1, 0);
        std::int32_t begin = begin_, end = end_;
        for (std::size_t i = 0; i < n; ++i) {
            // Earlier new records before it in key order, then the records
            // already in the array at or below its key.
            std::int32_t below = 0;
            for (std::int32_t k = sorted_at[i]; k > 0; k -= k & -k) below += tree[k];
            for (std::int32_t k = sorted_at[i] + 1; k <= static_cast<std::int32_t>(n); k += k & -k) ++tree[k];
            const std::int32_t left = upper_bound(key_of_(*records[i])) + below;
            const std::int32_t right = end - begin - left;
            if (begin >= 1 && (left < right || end >= Slots))
                --begin;
            else
                ++end;
        }
        // Merge the array's records (first among equal keys) with the new.
        std::vector<T*> merged;
        merged.reserve(static_cast<std::size_t>(size()) + n);
        std::int32_t old = 0;
        for (std::size_t k = 0; k < n; ++k) {
            T* record = records[order[k]];
            const std::uint32_t key = key_of_(*record);
            while (old < size() && !(key < key_of_(*at(old)))) merged.push_back(at(old++));
            merged.push_back(record);
        }
        while (old < size()) merged.push_back(at(old++));
        begin_ = begin;
        end_ = end;
        std::copy(merged.begin(), merged.end(), slots_.get() + begin_);
        return static_cast<std::int32_t>(n);
    }

    // Takes the k-th record out, closing the gap from the end side.
    void remove_at(std::int32_t k) {
        if (k < 0 || k >= size()) return;
        for (std::int32_t i = begin_ + k; i + 1 < end_; ++i) slots_[i] = slots_[i + 1];
        --end_;
    }
    // Takes the record out (looked up by its key); false when it is absent.
    bool remove(const T* record) {
        const std::uint32_t key = key_of_(*record);
        for (std::int32_t k = lower_bound(key); k < size() && key_of_(*at(k)) == key; ++k)
            if (at(k) == record) {
                remove_at(k);
                return true;
            }
        return false;
    }

    // Replaces the contents by records already in key order, centred:
    // [centre - n / 2, centre - n / 2 + n). False, with the array emptied,
    // when more than Slots records are given.
    bool assign(std::span<T* const> records) {
        clear();
        const auto n = static_cast<std::int64_t>(records.size());
        if (n > Slots) return false;
        begin_ = kCentre - static_cast<std::int32_t>(n / 2);
        end_ = begin_ + static_cast<std::int32_t>(n);
        for (std::int32_t k = 0; k < static_cast<std::int32_t>(n); ++k) slots_[begin_ + k] = records[k];
        return true;
    }

private:
    // First position whose key is not below / above the key.
    std::int32_t lower_bound(std::uint32_t key) const {
        std::int32_t lo = 0, hi = size();
        while (lo < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (key_of_(*at(mid)) < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    std::int32_t upper_bound(std::uint32_t key) const {
        std::int32_t lo = 0, hi = size();
        while (lo < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (key < key_of_(*at(mid)))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }

    std::unique_ptr<T*[]> slots_;
    std::int32_t begin_ = kCentre;
    std::int32_t end_ = kCentre;
    [[no_unique_address]] KeyOf key_of_{};
};

}  // namespace servlib
