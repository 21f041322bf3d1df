// multivar_T<T>: a value shared between threads, guarded by a recursive
// critical section that a writer holds from lock_write until it unlocks.
// lock_write answers a writer_c, the only way to the value; a writer unlocks
// once, explicitly or when it goes out of scope. Misuse is reported through
// the library's error hook: "variable not locked" (a value taken from, or an
// unlock of, a writer that is not locked), "threads not same" (a writer
// count found held by another thread), "try to unlock not locked variable
// (write)".
//
// Only writers are built: every user of the shared values here writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/servlib/servlib.h"

namespace servlib {

template <class T>
class multivar_T {
public:
    explicit multivar_T(const char* name) : name_(name) {}
    multivar_T(const multivar_T&) = delete;
    multivar_T& operator=(const multivar_T&) = delete;

    class writer_c {
    public:
        writer_c(writer_c&& other) noexcept : owner_(other.owner_), locked_(other.locked_) { other.locked_ = false; }
        writer_c(const writer_c&) = delete;
        writer_c& operator=(const writer_c&) = delete;
        ~writer_c() {
            if (locked_) owner_->unlock_write();
        }
        T& value() {
            if (!locked_) owner_->report("variable not locked");
            return owner_->value_;
        }
        T* operator->() { return &value(); }
        void unlock() {
            if (!locked_) {
                owner_->report("variable not locked");
                return;
            }
            locked_ = false;
            owner_->unlock_write();
        }
        bool locked() const { return locked_; }

    private:
        friend class multivar_T;
        explicit writer_c(multivar_T* owner) : owner_(owner) {}
        multivar_T* owner_;
        bool locked_ = true;
    };

    writer_c lock_write() {
        section_.lock();
        if (writers_ > 0 && owner_ != std::this_thread::get_id()) report("threads not same");
        owner_ = std::this_thread::get_id();
        ++writers_;
        return writer_c(this);
    }

    void unlock_write() {
        if (writers_ == 0 || owner_ != std::this_thread::get_id()) {
            report("try to unlock not locked variable (write)");
            return;
        }
        if (--writers_ == 0) owner_ = std::thread::id();
        section_.unlock();
    }

    const char* name() const { return name_; }

private:
    void report(const char* what) const {
        const std::string text = std::string(name_) + ": " + what;
        if (error_hook != nullptr) error_hook(text.c_str());
    }

    const char* name_;
    std::recursive_mutex section_;
    std::thread::id owner_;
    std::int32_t writers_ = 0;
    T value_{};
};

}  // namespace servlib
