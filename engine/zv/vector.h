// The engine's growable array: elements in a 16-byte aligned buffer from
// the engine allocator, capacity doubling on a full append (1 from empty).
// Flag bit 0 marks a buffer the array does not own (a view over another
// array's elements): its destructor then leaves elements and buffer alone.
// Copies share nothing but the elements' own sharing (reference-counted
// strings stay shared) and own their buffer.
#pragma once

#include "engine/zv/memory.h"

#include <cstdint>
#include <new>
#include <utility>

namespace zv {

template <class T>
class Vector {
public:
    static constexpr std::uint32_t kNotOwn = 0x1;

    Vector() = default;
    Vector(const Vector& other) { copy_from(other); }
    Vector& operator=(const Vector& other) {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    Vector(Vector&& other) noexcept
        : data_(other.data_), count_(other.count_), capacity_(other.capacity_), flags_(other.flags_) {
        other.data_ = nullptr;
        other.count_ = other.capacity_ = other.flags_ = 0;
    }
    Vector& operator=(Vector&& other) noexcept {
        if (this != &other) {
            release();
            std::swap(data_, other.data_);
            std::swap(count_, other.count_);
            std::swap(capacity_, other.capacity_);
            std::swap(flags_, other.flags_);
        }
        return *this;
    }
    ~Vector() { release(); }

    // A view of count elements at data that the array neither destroys nor
    // frees; appending to it is refused (false).
    static Vector view(T* data, std::uint32_t count) {
        Vector v;
        v.data_ = data;
        v.count_ = v.capacity_ = count;
        v.flags_ = kNotOwn;
        return v;
    }

    // False when the buffer cannot grow (exhausted, or a view).
    bool push_back(T value) {
        if ((flags_ & kNotOwn) != 0) return false;
        if (count_ == capacity_ && !grow(capacity_ == 0 ? 1u : capacity_ * 2u)) return false;
        new (&data_[count_]) T(std::move(value));
        ++count_;
        return true;
    }

    T& operator[](std::uint32_t i) { return data_[i]; }
    const T& operator[](std::uint32_t i) const { return data_[i]; }
    T* data() const { return data_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + count_; }
    std::uint32_t size() const { return count_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t flags() const { return flags_; }

private:
    bool grow(std::uint32_t capacity) {
        if (capacity <= capacity_ || capacity > 0x7FFFFFFFu / sizeof(T)) return false;
        T* buffer = static_cast<T*>(allocAligned(16, sizeof(T) * capacity));
        if (buffer == nullptr) return false;
        for (std::uint32_t i = 0; i < count_; ++i) {
            new (&buffer[i]) T(std::move(data_[i]));
            data_[i].~T();
        }
        if (data_ != nullptr) freeAligned(data_);
        data_ = buffer;
        capacity_ = capacity;
        return true;
    }
    void copy_from(const Vector& other) {
        if (other.count_ == 0 || !grow(other.count_)) return;
        for (std::uint32_t i = 0; i < other.count_; ++i) new (&data_[i]) T(other.data_[i]);
        count_ = other.count_;
    }
    void release() {
        if ((flags_ & kNotOwn) == 0) {
            for (std::uint32_t i = 0; i < count_; ++i) data_[i].~T();
            if (data_ != nullptr) freeAligned(data_);
        }
        data_ = nullptr;
        count_ = capacity_ = flags_ = 0;
    }

    T* data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t flags_ = 0;
};

}  // namespace zv
