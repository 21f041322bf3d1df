// Typed lists of plain callback functions, newest first. A call walks from
// the newest callback and stops after one whose stop flag is set, or as soon
// as a callback adds or removes a callback; a list already being called is not
// entered again.
#pragma once

#include <cstddef>
#include <list>

// Releases every list constructed as global (the engine's global callback
// lists), at the end of the game's message loop.
void ReleaseGlobalCallbackLists();

class CallbackerBase {
public:
    virtual ~CallbackerBase();
    virtual void ReleaseList() = 0;

protected:
    explicit CallbackerBase(bool global);

private:
    friend void ReleaseGlobalCallbackLists();
    bool global_;
    CallbackerBase* nextGlobal_ = nullptr;
};

// The list itself, over the function type F.
template <typename F>
class CallbackList : public CallbackerBase {
public:
    using Function = F;

    void Add(Function f, bool stopAfter = false) {
        changed_ = true;
        records_.push_front(Record{f, stopAfter});
    }

    void Remove(Function f) {
        changed_ = true;
        for (auto it = records_.begin(); it != records_.end(); ++it)
            if (it->function == f) {
                records_.erase(it);
                return;
            }
    }

    void ReleaseList() override {
        changed_ = true;
        records_.clear();
    }

    bool isCalling() const { return calling_; }
    // From inside a callback: the call in progress ends after it (the list's
    // stop flag, cleared when a call starts).
    void StopCalling() { stop_ = true; }
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }

protected:
    explicit CallbackList(bool global) : CallbackerBase(global) {}

    template <typename... A>
    void callWith(A... arguments) {
        // An empty list has nothing to walk: the flags below are only read
        // during a walk, and each walk sets them first.
        if (calling_ || records_.empty()) return;
        changed_ = false;
        stop_ = false;
        calling_ = true;
        for (auto it = records_.begin(); it != records_.end();) {
            const Record r = *it++;
            r.function(arguments...);
            // A changed list may have lost the records ahead: stop here.
            if (r.stopAfter || changed_ || stop_) break;
        }
        calling_ = false;
    }

private:
    struct Record {
        Function function;
        bool stopAfter;
    };
    std::list<Record> records_;
    bool changed_ = false;
    bool stop_ = false;
    bool calling_ = false;
};

template <typename T>
class Callbacker_T : public CallbackList<void (*)(T)> {
public:
    explicit Callbacker_T(bool global = false) : CallbackList<void (*)(T)>(global) {}
    void Call(T argument) { this->callWith(argument); }
};

// The no-argument form (the idle list).
template <>
class Callbacker_T<void> : public CallbackList<void (*)()> {
public:
    explicit Callbacker_T(bool global = false) : CallbackList<void (*)()>(global) {}
    void Call() { this->callWith(); }
};
