// The library's in-place quicksort over an inclusive index range: the pivot
// is the key of the middle element, the larger part waits on a fixed stack
// while the smaller one is sorted on, so no allocation is needed and the
// stack depth stays within log2 of the count. Not stable.
#pragma once

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cstdint>

namespace servlib::detail {

// Reads a sort range over count elements as the sorts take it: negative
// positions count from the end, from > to is reported with the message (and
// the sort goes on), both ends are kept within the elements. False when there
// is nothing to sort (fewer than 2 elements).
inline bool sort_bounds(std::int32_t count, std::int32_t& from, std::int32_t& to, const char* message) {
    if (count < 2) return false;
    if (from < 0) from += count;
    if (to < 0) to += count;
    if (from > to) error_hook(message);
    from = std::clamp(from, 0, count - 1);
    to = std::clamp(to, 0, count - 1);
    return true;
}

// less(a, b) compares the keys at indices a and b; swap(a, b) exchanges the
// elements; pivot_less(a) / less_pivot(a) compare index a with the pivot,
// which set_pivot(index) takes from the element at an index.
template <class Ops>
void range_sort(std::int32_t from, std::int32_t to, Ops& ops) {
    struct range_s {
        std::int32_t lo, hi;
    };
    range_s pending[64];  // the smaller part is always sorted first: 32 levels suffice
    int depth = 0;
    std::int32_t lo = from, hi = to;
    for (;;) {
        if (hi - lo < 1) {
            if (depth == 0) return;
            --depth;
            lo = pending[depth].lo;
            hi = pending[depth].hi;
            continue;
        }
        ops.set_pivot(lo + (hi - lo) / 2);
        std::int32_t i = lo, j = hi;
        while (i <= j) {
            while (ops.less_pivot(i)) ++i;
            while (ops.pivot_less(j)) --j;
            if (i <= j) {
                if (i != j) ops.swap(i, j);
                ++i;
                --j;
            }
        }
        // [lo, j] and [i, hi]: keep the larger for later, go on with the smaller.
        if (j - lo > hi - i) {
            if (j - lo >= 1) pending[depth++] = {lo, j};
            lo = i;
        } else {
            if (hi - i >= 1) pending[depth++] = {i, hi};
            hi = j;
        }
    }
}

}  // namespace servlib::detail
