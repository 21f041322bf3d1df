// Pointer arrays and the other array shapes of the system.
//
// servarray_c<T, G, Owns>: a growable array of T pointers whose buffer lives
// in the "servlib/arr" heap and grows in steps of G slots. With Owns the
// array deletes its elements (last first) on clear_owned and destruction;
// destroy_at/destroy_fast always delete the element they drop. Range errors
// go to the library's error hook and change nothing ("get: out of range of
// array" and kin); get then answers null.
//
// servarray_values_c<T>: the same heap's array of plain values whose resize
// sets the count, filling new entries with a given value.
// doubling_array_T<T>: a pointer array that doubles from 1 slot.
// fixed_array_T<T>: a count fixed when made, elements by value, the buffer
// made (zeroed) on first need.
// Array_T<T>: the 3D layer's array {capacity, data, count} that its users grow
// with Reserve.
#pragma once

#include "engine/servlib/text/number_text.h"
#include "engine/servlib/memory/range_sort.h"
#include "engine/servlib/memory/servheap.h"
#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace servlib {

namespace detail {

// An element's name for the name sorts: name() answering a library string or
// a zero-terminated text (null counts as empty).
template <class S>
const char* name_text(const S& name) {
    return name.c_str();
}
inline const char* name_text(const char* name) { return name != nullptr ? name : ""; }

template <class T>
const char* element_name(const T* element) {
    return name_text(element->name());
}

inline std::uint32_t name_number(const char* name) {
    std::uint32_t value = 0;
    return str_to_uint(name, value) ? value : 0;
}

}  // namespace detail

template <class T, std::uint32_t G, bool Owns = false>
class servarray_c {
    static_assert(G >= 1 && G <= 128, "growth granule of 1 to 128 slots");

public:
    static constexpr std::uint32_t granule = G;

    servarray_c() { make_buffer(); }
    ~servarray_c() {
        if constexpr (Owns) delete_all();
        arr_heap_free(data_);
    }
    servarray_c(const servarray_c&) = delete;
    servarray_c& operator=(const servarray_c&) = delete;

    std::uint32_t count() const { return count_; }
    std::uint32_t capacity() const { return capacity_; }
    T** data() { return data_; }
    T* const* data() const { return data_; }

    // Element i, or null with a report when i is not below the count.
    T* get(std::uint32_t i) const {
        if (i >= count_) {
            error_hook("get: out of range of array");
            return nullptr;
        }
        return data_[i];
    }
    T* operator[](std::uint32_t i) const { return get(i); }

    T* set_at(std::uint32_t i, T* element) {
        if (i < count_) {
            data_[i] = element;
            return element;
        }
        if (i + 1 > capacity_) grow_to(i + 1 + G);
        for (std::uint32_t k = count_; k < i; ++k) data_[k] = nullptr;
        data_[i] = element;
        count_ = i + 1;
        return element;
    }
    std::uint32_t push(T* element) {
        set_at(count_, element);
        return count_ - 1;
    }

    std::uint32_t insert_at(std::uint32_t i, T* element) {
        if (i >= count_) {
            set_at(i, element);
            return i;
        }
        ++count_;
        if (count_ >= capacity_) grow_to(capacity_ + G);
        std::memmove(data_ + i + 1, data_ + i, (count_ - 1 - i) * sizeof(T*));
        data_[i] = element;
        return i;
    }

    // Elements behind i move down; the vacated last slot keeps its value.
    void remove_slow(std::uint32_t i) {
        if (i >= count_) {
            error_hook("remove_slow: out of range of array");
            return;
        }
        std::memmove(data_ + i, data_ + i + 1, (count_ - 1 - i) * sizeof(T*));
        --count_;
    }
    // The last element moves into slot i.
    void remove_fast(std::uint32_t i) {
        if (i >= count_) {
            error_hook("remove_fast: out of range of array");
            return;
        }
        --count_;
        data_[i] = data_[count_];
        data_[count_] = nullptr;
    }
    void destroy_at(std::uint32_t i) {
        if (i >= count_) {
            error_hook("destroy: out of range of array");
            return;
        }
        delete data_[i];
        remove_slow(i);
        data_[count_] = nullptr;
    }
    void destroy_fast(std::uint32_t i) {
        if (i >= count_) {
            error_hook("destroy: out of range of array");
            return;
        }
        delete data_[i];
        remove_fast(i);
    }

    // Drops the elements from i on (deleting them when the array owns them).
    void truncate(std::uint32_t i) {
        if (i >= count_) return;
        for (std::uint32_t k = i; k < count_; ++k) {
            if constexpr (Owns) delete data_[k];
            data_[k] = nullptr;
        }
        count_ = i;
    }

    // Deletes every element, last first, and goes back to G slots.
    void clear_owned() {
        delete_all();
        back_to_granule();
    }
    // Forgets the elements without deleting them and goes back to G slots.
    void reset() { back_to_granule(); }

    // Unlinks (through their destructors) and frees owned hooks, last first,
    // and the buffer; the array is then empty with G slots.
    void delete_hooks() { clear_owned(); }

    // Sorts [from, to] by element name in unsigned byte order (negative
    // positions count from the end).
    void sort(std::int32_t from, std::int32_t to) {
        sort_by(from, to, [](const T* a, const T* b) {
            return std::strcmp(detail::element_name(a), detail::element_name(b)) < 0;
        });
    }
    // The same by the name read as an unsigned number (0 when it is none).
    void sort_numeric(std::int32_t from, std::int32_t to) {
        sort_by(from, to, [](const T* a, const T* b) {
            return detail::name_number(detail::element_name(a)) < detail::name_number(detail::element_name(b));
        });
    }

    // Binary search by name in an array kept sorted by name; the element or null.
    T* find_sorted_by_name(const char* name) const {
        const char* key = detail::name_text(name);
        std::uint32_t lo = 0, hi = count_;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const int c = std::strcmp(detail::element_name(data_[mid]), key);
            if (c == 0) return data_[mid];
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }

private:
    template <class Less>
    void sort_by(std::int32_t from, std::int32_t to, Less less) {
        if (!detail::sort_bounds(static_cast<std::int32_t>(count_), from, to, "incorrect range for servarray_c::sort"))
            return;
        struct ops_s {
            T** items;
            Less less;
            const T* pivot = nullptr;
            void set_pivot(std::int32_t i) { pivot = items[i]; }
            bool less_pivot(std::int32_t i) const { return less(items[i], pivot); }
            bool pivot_less(std::int32_t i) const { return less(pivot, items[i]); }
            void swap(std::int32_t a, std::int32_t b) { std::swap(items[a], items[b]); }
        } ops{data_, less};
        detail::range_sort(from, to, ops);
    }

    void make_buffer() {
        data_ = static_cast<T**>(arr_heap_alloc(G * sizeof(T*)));
        std::memset(data_, 0, G * sizeof(T*));
        capacity_ = G;
        count_ = 0;
    }
    void grow_to(std::uint32_t slots) {
        data_ = static_cast<T**>(arr_heap_realloc(data_, slots * static_cast<std::uint32_t>(sizeof(T*))));
        std::memset(data_ + capacity_, 0, (slots - capacity_) * sizeof(T*));
        capacity_ = slots;
    }
    void delete_all() {
        while (count_ > 0) {
            --count_;
            delete data_[count_];
            data_[count_] = nullptr;
        }
    }
    void back_to_granule() {
        if (capacity_ == G) {
            std::memset(data_, 0, G * sizeof(T*));
            count_ = 0;
            return;
        }
        arr_heap_free(data_);
        make_buffer();
    }

    T** data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// An array of plain values {data, count, capacity} in the "servlib/arr"
// heap (the pointer arrays' form for records held by value, such as a
// shader file's vertex/pixel shader pairs).
template <class T>
class servarray_values_c {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    servarray_values_c() = default;
    ~servarray_values_c() { arr_heap_free(data_); }
    servarray_values_c(const servarray_values_c&) = delete;
    servarray_values_c& operator=(const servarray_values_c&) = delete;

    std::uint32_t count() const { return count_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t size() const { return count_; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }
    // Element i; i below the count is the caller's to check.
    T& operator[](std::uint32_t i) { return data_[i]; }
    const T& operator[](std::uint32_t i) const { return data_[i]; }

    // Sets the count to n: the first min(n, count) elements stay, entries
    // past the old count become `fill`; the storage grows to exactly n when
    // it is short and never shrinks. A size the heap cannot give is
    // reported and changes nothing (false).
    bool resize(std::uint32_t n, const T& fill) {
        if (n > capacity_) {
            if (n > std::numeric_limits<std::uint32_t>::max() / sizeof(T)) {
                error_hook("resize: array too large");
                return false;
            }
            T* grown = static_cast<T*>(arr_heap_realloc(data_, n * static_cast<std::uint32_t>(sizeof(T))));
            if (grown == nullptr) {
                error_hook("resize: out of memory");
                return false;
            }
            data_ = grown;
            capacity_ = n;
        }
        for (std::uint32_t i = count_; i < n; ++i) std::memcpy(static_cast<void*>(data_ + i), &fill, sizeof(T));
        count_ = n;
        return true;
    }

private:
    T* data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// A pointer array that doubles its capacity from 1 slot.
template <class T>
class doubling_array_T {
public:
    doubling_array_T() = default;
    ~doubling_array_T() { std::free(data_); }
    doubling_array_T(const doubling_array_T&) = delete;
    doubling_array_T& operator=(const doubling_array_T&) = delete;

    std::uint32_t count() const { return count_; }
    std::uint32_t capacity() const { return capacity_; }
    T* operator[](std::uint32_t i) const { return i < count_ ? data_[i] : nullptr; }
    T** data() { return data_; }

    bool reserve(std::uint32_t n) {
        if (n <= capacity_) return true;
        T** fresh = static_cast<T**>(std::aligned_alloc(16, round16(n * sizeof(T*))));
        if (fresh == nullptr) return false;
        if (count_ != 0) std::memcpy(fresh, data_, count_ * sizeof(T*));
        std::free(data_);
        data_ = fresh;
        capacity_ = n;
        return true;
    }
    bool push_back(T* element) {
        if (count_ == capacity_ && !reserve(capacity_ == 0 ? 1 : 2 * capacity_)) return false;
        data_[count_++] = element;
        return true;
    }
    void clear() { count_ = 0; }

private:
    static std::size_t round16(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

    T** data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// A fixed count of elements held by value; the buffer is made, zeroed, by
// alloc (only once, and never for a count of 0).
template <class T>
class fixed_array_T {
    static_assert(std::is_trivially_copyable_v<T>, "elements are plain records");

public:
    explicit fixed_array_T(std::int32_t count) : count_(count) {}
    ~fixed_array_T() { std::free(data_); }
    fixed_array_T(const fixed_array_T&) = delete;
    fixed_array_T& operator=(const fixed_array_T&) = delete;

    void alloc() {
        if (count_ < 1 || data_ != nullptr) return;
        data_ = static_cast<T*>(std::calloc(static_cast<std::size_t>(count_), sizeof(T)));
    }
    std::int32_t count() const { return count_; }
    bool allocated() const { return data_ != nullptr; }

    // Element i. An index not below the count (or before alloc) is reported
    // and answers a zeroed scratch element outside the buffer.
    // The lines the reports name are reported values, not positions in this
    // file.
    T& operator[](std::int32_t i) { return checked(i, 976); }
    T& at(std::int32_t i) { return checked(i, 970); }

private:
    T& checked(std::int32_t i, int line) {
        if (i < 0 || i >= count_ || data_ == nullptr) {
            report_assertion("engine/servlib/memory/servarray.h", line);
            static thread_local T scratch;
            scratch = T{};
            return scratch;
        }
        return data_[i];
    }

    T* data_ = nullptr;
    std::int32_t count_;
};

}  // namespace servlib

// The 3D layer's growable array {capacity, data, count}; its users append by
// writing data[count++] after making room with Reserve.
template <class T>
struct Array_T {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

    std::int32_t capacity = 0;
    T* data = nullptr;
    std::int32_t count = 0;

    Array_T() = default;
    ~Array_T() { std::free(data); }
    Array_T(const Array_T&) = delete;
    Array_T& operator=(const Array_T&) = delete;

    // Grows to n slots (16-byte aligned), keeping the elements; false when
    // the memory cannot be had (a size beyond 32 bits never can).
    bool Reserve(std::int32_t n) {
        if (n <= capacity) return true;
        const std::uint64_t bytes = std::uint64_t(n) * sizeof(T);
        if (bytes > std::numeric_limits<std::uint32_t>::max()) return false;
        T* fresh = static_cast<T*>(std::aligned_alloc(16, (bytes + 15) & ~std::uint64_t{15}));
        if (fresh == nullptr) return false;
        if (count > 0) std::memcpy(static_cast<void*>(fresh), data, std::size_t(count) * sizeof(T));
        std::free(data);
        data = fresh;
        capacity = n;
        return true;
    }
};
