#include "game/logic/lua_value.h"

#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/core_owned.h"
#include "game/core/module_core.h"

#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <vector>

// What a capture under way knows: the tables on its path (a table met again
// there reaches itself) and whether the cut was reported.
struct lua_capture_s {
    static constexpr std::size_t kMaxDepth = 64;
    std::vector<const void*> path;
    bool reported = false;

    // False (reported once per capture) when the table at the index is on
    // the path already or the path is too deep.
    bool enter(const void* table) {
        bool cycle = path.size() >= kMaxDepth;
        for (const void* p : path) cycle = cycle || p == table;
        if (cycle) {
            if (!reported)
                DAchtung("Lua value capture: a table reaches itself or nests deeper than %u levels; taken as nil",
                         static_cast<unsigned>(kMaxDepth));
            reported = true;
            return false;
        }
        path.push_back(table);
        return true;
    }
    void leave() { path.pop_back(); }
};

namespace {

int lua_value_absolute(lua_State* state, int index) {
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(state) + index + 1;
}

std::uint64_t lua_value_next_serial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

// The shared script table the core keeps.
class lua_value_globals_c final : public core_owned_c {
public:
    lua_TableValue table;
};

core_owned_c* lua_value_create_globals() { return new lua_value_globals_c(); }  // the core owns it

lua_TableValue& lua_value_scratch_table() {
    if (g_core != nullptr && g_core->lua_globals)
        if (auto* globals = dynamic_cast<lua_value_globals_c*>(g_core->lua_globals.get())) return globals->table;
    // Without a core the slot still has to live somewhere.
    static lua_TableValue fallback;
    return fallback;
}

}  // namespace

// ---- the value blocks ------------------------------------------------------------------------
// A checked build hands every block to the system allocator, so that a
// value used after it was dropped is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define ULM_LUA_VALUE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULM_LUA_VALUE_POOL 0
#endif
#endif
#ifndef ULM_LUA_VALUE_POOL
#define ULM_LUA_VALUE_POOL 1
#endif

namespace {

#if ULM_LUA_VALUE_POOL
// Freed blocks per size (in steps of 8 bytes up to 96), at most kKeep of
// each; the rest go back to the system. Plain data, so that values dropped
// while the thread ends (statics) still find it.
struct lua_value_pool_s {
    static constexpr std::size_t kStep = 8;
    static constexpr std::size_t kClasses = 13;
    static constexpr std::size_t kKeep = 4096;
    struct block_s {
        block_s* next;
    };
    block_s* heads[kClasses];
    std::uint32_t counts[kClasses];
    bool registered;
    bool closed;
};

constinit thread_local lua_value_pool_s t_value_pool{};

// Gives the kept blocks back when the thread ends; later drops go to the
// system.
struct lua_value_pool_drain_s {
    ~lua_value_pool_drain_s() {
        lua_value_pool_s& pool = t_value_pool;
        pool.closed = true;
        for (std::size_t c = 0; c < lua_value_pool_s::kClasses; ++c) {
            while (pool.heads[c] != nullptr) {
                lua_value_pool_s::block_s* block = pool.heads[c];
                pool.heads[c] = block->next;
                ::operator delete(block);
            }
            pool.counts[c] = 0;
        }
    }
};
#endif

}  // namespace

void* lua_BaseValue::operator new(std::size_t size) {
#if ULM_LUA_VALUE_POOL
    const std::size_t c = (size + lua_value_pool_s::kStep - 1) / lua_value_pool_s::kStep;
    if (c < lua_value_pool_s::kClasses) {
        lua_value_pool_s& pool = t_value_pool;
        if (lua_value_pool_s::block_s* block = pool.heads[c]) {
            pool.heads[c] = block->next;
            --pool.counts[c];
            return block;
        }
        return ::operator new(c * lua_value_pool_s::kStep);
    }
#endif
    return ::operator new(size);
}

void lua_BaseValue::operator delete(void* pointer, std::size_t size) noexcept {
#if ULM_LUA_VALUE_POOL
    const std::size_t c = (size + lua_value_pool_s::kStep - 1) / lua_value_pool_s::kStep;
    lua_value_pool_s& pool = t_value_pool;
    if (c < lua_value_pool_s::kClasses && !pool.closed && pool.counts[c] < lua_value_pool_s::kKeep) {
        if (!pool.registered) {
            pool.registered = true;
            thread_local lua_value_pool_drain_s drain;
            (void)drain;
        }
        auto* block = static_cast<lua_value_pool_s::block_s*>(pointer);
        block->next = pool.heads[c];
        pool.heads[c] = block;
        ++pool.counts[c];
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(pointer);
}

std::unique_ptr<lua_BaseValue> lua_BaseValue::from_stack(lua_State* state, int index) {
    lua_capture_s capture;
    return from_stack(state, index, capture);
}

// The kinds a capture meets seldom are kept out of its common path.
[[gnu::noinline]] std::unique_ptr<lua_BaseValue> lua_BaseValue::capture_table(lua_State* state, int index,
                                                                               lua_capture_s& capture) {
    if (!capture.enter(lua_topointer(state, index))) return std::make_unique<lua_NilValue>();
    auto table = std::make_unique<lua_TableValue>();
    table->read(state, index, &capture);
    capture.leave();
    return table;
}

std::unique_ptr<lua_BaseValue> lua_BaseValue::from_stack(lua_State* state, int index, lua_capture_s& capture) {
    index = lua_value_absolute(state, index);
    switch (lua_type(state, index)) {
        case LUA_TNIL:
            return std::make_unique<lua_NilValue>();
        case LUA_TBOOLEAN:
            return std::make_unique<lua_BooleanValue>(lua_toboolean(state, index) != 0);
        case LUA_TLIGHTUSERDATA:
        case LUA_TUSERDATA:
            return std::make_unique<lua_LightuserdataValue>(lua_touserdata(state, index));
        case LUA_TNUMBER:
            return std::make_unique<lua_NumberValue>(LuaToFloat(lua_tonumber(state, index)));
        case LUA_TSTRING:
            return std::make_unique<lua_StringValue>(lua_tostring(state, index));
        case LUA_TTABLE:
            return capture_table(state, index, capture);
        case LUA_TFUNCTION:
            return capture_closure(state, index, capture);
        default:
            return nullptr;
    }
}

[[gnu::noinline]] std::unique_ptr<lua_BaseValue> lua_BaseValue::capture_closure(lua_State* state, int index,
                                                                                 lua_capture_s& capture) {
    // Only a C function can be pushed back; a script function would come
    // back as a null function.
    if (lua_tocfunction(state, index) == nullptr) return std::make_unique<lua_NilValue>();
    std::unique_ptr<lua_CClosureValue> closure(new lua_CClosureValue());
    closure->function_ = lua_tocfunction(state, index);
    for (int n = 1; n <= lua_CClosureValue::kMaxUpvalues; ++n) {
        if (lua_getupvalue(state, index, n) == nullptr) break;
        closure->upvalues_[n - 1] = from_stack(state, -1, capture);
        lua_pop(state, 1);
        closure->count_ = n;
    }
    return closure;
}

bool lua_LightuserdataValue::less(const lua_BaseValue& other) const {
    return std::less<const void*>()(pointer_, static_cast<const lua_LightuserdataValue&>(other).pointer_);
}

bool lua_value_less_s::compare(const lua_BaseValue* a, const lua_BaseValue* b) {
    const int type = a->type();
    if (type != b->type()) return type < b->type();
    switch (type) {
        case LUA_TNUMBER:
            return static_cast<const lua_NumberValue*>(a)->value() < static_cast<const lua_NumberValue*>(b)->value();
        case LUA_TSTRING: {
            const auto* left = static_cast<const lua_StringValue*>(a);
            const auto* right = static_cast<const lua_StringValue*>(b);
            if (left->order_prefix() != right->order_prefix()) return left->order_prefix() < right->order_prefix();
            // The same eight bytes: both shorter than eight (equal), one
            // shared text (equal), or the rest decides.
            if ((left->order_prefix() & 0xFFu) == 0 || left->shares_text(*right)) return false;
            return std::strcmp(left->c_str() + 8, right->c_str() + 8) < 0;
        }
        case LUA_TBOOLEAN:
            return static_cast<const lua_BooleanValue*>(a)->value() < static_cast<const lua_BooleanValue*>(b)->value();
        case LUA_TLIGHTUSERDATA:
            return std::less<const void*>()(static_cast<const lua_LightuserdataValue*>(a)->pointer(),
                                            static_cast<const lua_LightuserdataValue*>(b)->pointer());
        default:
            return a->less(*b);
    }
}

lua_value_map_c::iterator lua_value_map_c::lower_bound(const lua_BaseValue* key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, [](const value_type& entry, const lua_BaseValue* k) {
        return lua_value_less_s::compare(entry.first.get(), k);
    });
}

lua_value_map_c::iterator lua_value_map_c::find(const lua_BaseValue* key) {
    const iterator at = lower_bound(key);
    return at != entries_.end() && !lua_value_less_s::compare(key, at->first.get()) ? at : entries_.end();
}

lua_value_map_c::const_iterator lua_value_map_c::find(const lua_BaseValue* key) const {
    return const_cast<lua_value_map_c*>(this)->find(key);
}

lua_slot_t& lua_value_map_c::operator[](lua_slot_t key) { return emplace(std::move(key), nullptr).first->second; }

std::pair<lua_value_map_c::iterator, bool> lua_value_map_c::emplace(lua_slot_t key, lua_slot_t value) {
    const iterator at = lower_bound(key.get());
    if (at != entries_.end() && !lua_value_less_s::compare(key.get(), at->first.get())) return {at, false};
    const std::size_t offset = static_cast<std::size_t>(at - entries_.begin());
    make_room();
    return {entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(offset), std::move(key), std::move(value)),
            true};
}

std::pair<lua_value_map_c::iterator, bool> lua_value_map_c::insert_or_assign(lua_slot_t key, lua_slot_t value) {
    auto [at, made] = emplace(std::move(key), nullptr);
    at->second = std::move(value);
    return {at, made};
}

lua_value_map_c::iterator lua_value_map_c::emplace_hint(const_iterator, lua_slot_t key, lua_slot_t value) {
    if (entries_.empty() || lua_value_less_s::compare(entries_.back().first.get(), key.get())) {
        make_room();
        entries_.emplace_back(std::move(key), std::move(value));
        return entries_.end() - 1;
    }
    return emplace(std::move(key), std::move(value)).first;
}

namespace {

// A key's place in the order as far as one number tells it: numbers by
// their bits turned to order, strings by their first bytes, booleans and
// light userdata by value. Keys whose numbers are equal are compared in
// full (or are equal).
struct lua_value_sort_key_s {
    std::uint64_t primary;
    std::uint16_t type;
    std::uint16_t partial;  // keys with equal numbers may still differ
    std::uint32_t index;
};

std::uint64_t lua_value_primary(const lua_BaseValue* key) {
    switch (key->type()) {
        case LUA_TNUMBER: {
            float value = static_cast<const lua_NumberValue*>(key)->value();
            if (value == 0.0f) value = 0.0f;  // -0 is 0
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            return (bits & 0x80000000u) != 0 ? ~bits & 0xFFFFFFFFu : bits | 0x80000000u;
        }
        case LUA_TSTRING:
            return static_cast<const lua_StringValue*>(key)->order_prefix();
        case LUA_TBOOLEAN:
            return static_cast<const lua_BooleanValue*>(key)->value() ? 1 : 0;
        case LUA_TLIGHTUSERDATA:
            return reinterpret_cast<std::uintptr_t>(static_cast<const lua_LightuserdataValue*>(key)->pointer());
        default:
            return 0;
    }
}

// Whether two keys with one type and one primary number may still differ.
bool lua_value_primary_is_partial(const lua_value_sort_key_s& key) {
    switch (key.type) {
        case LUA_TNUMBER:
        case LUA_TBOOLEAN:
        case LUA_TLIGHTUSERDATA:
        case LUA_TNIL:
            return false;
        case LUA_TSTRING:
            return (key.primary & 0xFFu) != 0;  // eight bytes or more
        default:
            return true;
    }
}

// Sorts the keys by type, then number, keeping the order they have among
// equal ones: a least-significant-digit radix sort over the eight bytes of
// the number and then the type, passing over every digit all keys share.
void lua_value_radix_sort(lua_value_sort_key_s* keys, std::size_t count) {
    if (count < 2) return;
    constexpr int kDigits = 9;
    const auto digit = [](const lua_value_sort_key_s& key, int d) -> unsigned {
        return d < 8 ? static_cast<unsigned>(key.primary >> (8 * d)) & 0xFFu : key.type & 0xFFu;
    };
    thread_local std::vector<std::uint32_t> counts;
    thread_local std::vector<lua_value_sort_key_s> scratch;
    // The digits some keys differ in; only those are passed over.
    std::uint64_t any_primary = 0, all_primary = ~std::uint64_t{0};
    unsigned any_type = 0, all_type = ~0u;
    for (std::size_t i = 0; i < count; ++i) {
        any_primary |= keys[i].primary;
        all_primary &= keys[i].primary;
        any_type |= keys[i].type;
        all_type &= keys[i].type;
    }
    const std::uint64_t varies = any_primary ^ all_primary;
    const auto differ = [&](int d) { return d < 8 ? ((varies >> (8 * d)) & 0xFFu) != 0 : ((any_type ^ all_type) & 0xFFu) != 0; };
    counts.resize(kDigits * 256);
    for (int d = 0; d < kDigits; ++d) {
        if (!differ(d)) continue;
        std::uint32_t* bucket = &counts[static_cast<std::size_t>(d) * 256];
        std::fill(bucket, bucket + 256, 0u);
        for (std::size_t i = 0; i < count; ++i) ++bucket[digit(keys[i], d)];
    }
    scratch.resize(count);
    lua_value_sort_key_s* from = keys;
    lua_value_sort_key_s* to = scratch.data();
    for (int d = 0; d < kDigits; ++d) {
        if (!differ(d)) continue;
        std::uint32_t* bucket = &counts[static_cast<std::size_t>(d) * 256];
        std::uint32_t offset = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t here = bucket[b];
            bucket[b] = offset;
            offset += here;
        }
        for (std::size_t i = 0; i < count; ++i) to[bucket[digit(from[i], d)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + count, keys);
}

}  // namespace

void lua_value_map_c::order_appended() {
    // The run already in order at the start (a copy, a list filled by
    // index, the number keys of Lua's array part) is kept as it stands;
    // the rest is sorted and merged with it.
    const std::size_t count = entries_.size();
    std::size_t run = count == 0 ? 0 : 1;
    for (; run < count; ++run) {
        const lua_BaseValue* a = entries_[run - 1].first.get();
        const lua_BaseValue* b = entries_[run].first.get();
        // The run ends where the key type changes: Lua's walk gives its
        // array part (numbers) first, and the hash part after it, whose
        // first key alone would otherwise lengthen the run and leave the
        // rest to be merged with the whole run rather than put behind it.
        if (a->type() != b->type()) break;
        // The array part: numbers, compared here without the call.
        if (a->type() == LUA_TNUMBER) {
            if (!(static_cast<const lua_NumberValue*>(a)->value() < static_cast<const lua_NumberValue*>(b)->value()))
                break;
        } else if (!lua_value_less_s::compare(a, b)) {
            break;
        }
    }
    if (run == count) return;

    // Ordered by the keys' numbers, then in full, then by the order added
    // (so of equal keys the last added is last).
    thread_local std::vector<lua_value_sort_key_s> keys;
    const auto key_of = [this](std::size_t i) {
        const lua_BaseValue* key = entries_[i].first.get();
        lua_value_sort_key_s sort_key{lua_value_primary(key), static_cast<std::uint16_t>(key->type()), 0,
                                      static_cast<std::uint32_t>(i)};
        sort_key.partial = lua_value_primary_is_partial(sort_key) ? 1 : 0;
        return sort_key;
    };
    const auto before = [this](const lua_value_sort_key_s& x, const lua_value_sort_key_s& y) {
        if (x.type != y.type) return x.type < y.type;
        if (x.primary != y.primary) return x.primary < y.primary;
        if (x.partial != 0) {
            const lua_BaseValue* a = entries_[x.index].first.get();
            const lua_BaseValue* b = entries_[y.index].first.get();
            if (lua_value_less_s::compare(a, b)) return true;
            if (lua_value_less_s::compare(b, a)) return false;
        }
        return x.index < y.index;
    };
    keys.clear();
    keys.reserve(count - run);
    for (std::size_t i = run; i < count; ++i) keys.push_back(key_of(i));
    lua_value_radix_sort(keys.data(), keys.size());
    // Keys whose numbers tie but may still differ are put in full order
    // among themselves.
    for (auto at = keys.begin(); at != keys.end();) {
        auto end = at + 1;
        while (end != keys.end() && end->type == at->type && end->primary == at->primary) ++end;
        if (end - at > 1 && at->partial != 0) std::sort(at, end, before);
        at = end;
    }
    // Whether key k of the order equals the next (then it goes).
    const auto superseded = [this](const std::vector<lua_value_sort_key_s>& order, std::size_t k) {
        if (k + 1 >= order.size()) return false;
        const lua_value_sort_key_s& key = order[k];
        const lua_value_sort_key_s& next = order[k + 1];
        return next.type == key.type && next.primary == key.primary &&
               !lua_value_less_s::compare(entries_[key.index].first.get(), entries_[next.index].first.get());
    };

    if (lua_value_less_s::compare(entries_[run - 1].first.get(), entries_[keys.front().index].first.get())) {
        // Every key of the rest follows the run (the array part, then the
        // rest of a Lua table): the rest is put in order behind it.
        // A superseded key is marked by a type no key has.
        constexpr std::uint16_t kGone = UINT16_MAX;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (superseded(keys, k)) keys[k].type = kGone;
        // The rest is held as bare pointers while it is put back in order
        // (moving the owning pairs twice cost more than the sort).
        thread_local std::vector<std::pair<lua_BaseValue*, lua_BaseValue*>> rest;
        rest.resize(count - run);
        std::pair<lua_BaseValue*, lua_BaseValue*>* held = rest.data();
        value_type* tail = entries_.data() + run;
        for (std::size_t i = 0; i < count - run; ++i) held[i] = {tail[i].first.release(), tail[i].second.release()};
        value_type* out = tail;
        for (const lua_value_sort_key_s& key : keys) {
            const std::pair<lua_BaseValue*, lua_BaseValue*>& entry = held[key.index - run];
            if (key.type == kGone) {
                // Dropped: of equal keys the one added last stays.
                lua_slot_t gone_key(entry.first);
                lua_slot_t gone_value(entry.second);
                continue;
            }
            out->first.reset(entry.first);
            out->second.reset(entry.second);
            ++out;
        }
        entries_.erase(entries_.begin() + (out - entries_.data()), entries_.end());
        return;
    }

    thread_local std::vector<lua_value_sort_key_s> head;
    thread_local std::vector<lua_value_sort_key_s> merged;
    head.clear();
    for (std::size_t i = 0; i < run; ++i) head.push_back(key_of(i));
    merged.resize(count);
    std::merge(head.begin(), head.end(), keys.begin(), keys.end(), merged.begin(), before);
    std::vector<value_type> sorted;
    sorted.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        if (!superseded(merged, k)) sorted.push_back(std::move(entries_[merged[k].index]));
    entries_.swap(sorted);
}

lua_StringValue::lua_StringValue(const char* text) : lua_BaseValue(LUA_TSTRING) {
    if (text == nullptr) text = "";
    assign(text, std::strlen(text), nullptr);
}

lua_StringValue::lua_StringValue(const text_t& text) : lua_BaseValue(LUA_TSTRING) {
    const char* bytes = text ? text->c_str() : "";
    assign(bytes, std::strlen(bytes), text ? &text : nullptr);
}

lua_StringValue::lua_StringValue(const lua_StringValue& other)
    : lua_BaseValue(LUA_TSTRING), prefix_(other.prefix_), length_(other.length_), long_(other.long_) {
    if (!long_) std::memcpy(short_, other.short_, sizeof short_);
}

void lua_StringValue::assign(const char* text, std::size_t length, const text_t* shared) {
    // Longer texts than 32 bits can count are cut there.
    length = std::min<std::size_t>(length, UINT32_MAX);
    length_ = static_cast<std::uint32_t>(length);
    if (length <= kShortLength) {
        // The text and its ending zero (text[length] is the first zero),
        // in two overlapping fixed-size copies rather than a call.
        static_assert(kShortLength + 1 <= 24, "two copies of 16 and 8 bytes cover a short text");
        const std::size_t n = length + 1;
        if (n >= 16) {
            std::memcpy(short_, text, 16);
            std::memcpy(short_ + n - 8, text + n - 8, 8);
        } else if (n >= 8) {
            std::memcpy(short_, text, 8);
            std::memcpy(short_ + n - 8, text + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(short_, text, 4);
            std::memcpy(short_ + n - 4, text + n - 4, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i) short_[i] = text[i];
        }
    } else if (shared != nullptr && (*shared)->size() == length) {
        long_ = *shared;
    } else {
        long_ = std::make_shared<const std::string>(text, length);
    }
    // The first eight bytes in reading order (zero-padded), as prefix_of
    // makes them: a short text's room is zero past its end, a long one has
    // more than eight bytes.
    std::uint64_t word = 0;
    std::memcpy(&word, c_str(), 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    prefix_ = word;
}

void lua_StringValue::push(lua_State* state) const { lua_pushlstring(state, c_str(), length_); }

bool lua_StringValue::less(const lua_BaseValue& other) const { return lua_value_less_s::compare(this, &other); }

lua_TableValue::lua_TableValue() : lua_BaseValue(LUA_TTABLE), serial_(lua_value_next_serial()) {}

lua_TableValue::lua_TableValue(const lua_TableValue& other) : lua_BaseValue(LUA_TTABLE), serial_(lua_value_next_serial()) {
    copy_map(other.entries_, entries_);
    copy_map(other.metatable_, metatable_);
}

lua_TableValue::lua_TableValue(const lua_value_map_t& entries) : lua_BaseValue(LUA_TTABLE), serial_(lua_value_next_serial()) {
    copy_map(entries, entries_);
}

lua_TableValue::lua_TableValue(lua_State* state, int index) : lua_BaseValue(LUA_TTABLE), serial_(lua_value_next_serial()) {
    lua_capture_s capture;
    index = lua_value_absolute(state, index);
    if (index > lua_gettop(state) || lua_type(state, index) != LUA_TTABLE) return;
    if (capture.enter(lua_topointer(state, index))) read(state, index, &capture);
}

void lua_TableValue::copy_map(const lua_value_map_t& from, lua_value_map_t& to) {
    to.reserve(to.size() + from.size());
    for (const auto& [key, value] : from) to.emplace_hint(to.end(), key->clone(), value ? value->clone() : nullptr);
}

namespace {

// A table's key or value at an absolute index: numbers and strings, most of
// what tables hold, made here; the rest as from_stack makes them.
inline lua_slot_t lua_value_capture_at(lua_State* state, int at, lua_capture_s& capture) {
    switch (lua_type(state, at)) {
        case LUA_TNUMBER:
            return std::make_unique<lua_NumberValue>(LuaToFloat(lua_tonumber(state, at)));
        case LUA_TSTRING:
            return std::make_unique<lua_StringValue>(lua_tostring(state, at));
        default:
            return lua_BaseValue::from_stack(state, at, capture);
    }
}

}  // namespace

void lua_TableValue::read(lua_State* state, int index, lua_capture_s* capture) {
    if (index > lua_gettop(state)) return;
    lua_checkstack(state, 4);
    // Room for the array part (its count is known at once) and a few more
    // is made in one step: a long list does not grow the entries by doubling.
    const std::size_t listed = lua_objlen(state, index);
    if (listed > 8) entries_.reserve(listed + 8);
    // lua_next leaves the key and the value at fixed places above the top.
    const int key_at = lua_gettop(state) + 1;
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        lua_slot_t key = lua_value_capture_at(state, key_at, *capture);
        lua_slot_t value = lua_value_capture_at(state, key_at + 1, *capture);
        lua_pop(state, 1);
        if (key) entries_.append_unordered(std::move(key), std::move(value));
    }
    entries_.order_appended();
    if (lua_getmetatable(state, index) != 0) {
        const int meta = lua_gettop(state);
        if (capture->enter(lua_topointer(state, meta))) {
            lua_pushnil(state);
            while (lua_next(state, meta) != 0) {
                lua_slot_t key = lua_value_capture_at(state, meta + 1, *capture);
                lua_slot_t value = lua_value_capture_at(state, meta + 2, *capture);
                lua_pop(state, 1);
                if (key) metatable_.append_unordered(std::move(key), std::move(value));
            }
            metatable_.order_appended();
            capture->leave();
        }
        lua_pop(state, 1);
    }
}

namespace {

// Pushes the value; the common kinds without a call through the value.
inline void lua_value_push_one(lua_State* state, const lua_BaseValue& value) {
    switch (value.type()) {
        case LUA_TNUMBER:
            lua_pushnumber(state, static_cast<const lua_NumberValue&>(value).value());
            return;
        case LUA_TSTRING: {
            const auto& text = static_cast<const lua_StringValue&>(value);
            lua_pushlstring(state, text.c_str(), text.length());
            return;
        }
        case LUA_TBOOLEAN:
            lua_pushboolean(state, static_cast<const lua_BooleanValue&>(value).value() ? 1 : 0);
            return;
        default:
            value.push(state);
    }
}

void lua_value_push_map(lua_State* state, const lua_value_map_t& map) {
    lua_checkstack(state, 4);
    // Sized once: number keys are taken for the array part, the rest for
    // the hash part (Lua moves them where they belong either way).
    // The keys are ordered by type first: the numbers are one run.
    const auto type_below = [](int type) {
        return [type](const lua_value_map_t::value_type& entry) { return entry.first->type() < type; };
    };
    const auto first_number = std::partition_point(map.begin(), map.end(), type_below(LUA_TNUMBER));
    const auto past_numbers = std::partition_point(first_number, map.end(), type_below(LUA_TNUMBER + 1));
    const auto numbers = static_cast<int>(past_numbers - first_number);
    lua_createtable(state, numbers, static_cast<int>(map.size()) - numbers);
    for (const auto& [key, value] : map) {
        if (!key || !value) continue;
        // A nil or NaN key cannot be stored: the pair is dropped. Numbers,
        // strings, booleans, light userdata and tables are told by their
        // own type; a function or userdata may push as nil.
        switch (key->type()) {
            case LUA_TNIL:
                continue;
            case LUA_TNUMBER: {
                const float number = static_cast<const lua_NumberValue&>(*key).value();
                if (number != number) continue;
                break;
            }
            case LUA_TSTRING:
            case LUA_TBOOLEAN:
            case LUA_TLIGHTUSERDATA:
            case LUA_TTABLE:
                break;
            default:
                key->push(state);
                lua_value_push_one(state, *value);
                if (lua_isnil(state, -2)) {
                    lua_pop(state, 2);
                    continue;
                }
                lua_rawset(state, -3);
                continue;
        }
        lua_value_push_one(state, *key);
        lua_value_push_one(state, *value);
        lua_rawset(state, -3);
    }
}

}  // namespace

void lua_TableValue::push(lua_State* state) const {
    lua_value_push_map(state, entries_);
    if (!metatable_.empty()) {
        lua_value_push_map(state, metatable_);
        lua_setmetatable(state, -2);
    }
}

lua_slot_t& lua_TableValue::slot_by_key(const lua_BaseValue& key) {
    auto found = entries_.find(&key);
    if (found == entries_.end()) found = entries_.emplace(key.clone(), nullptr).first;
    return found->second;
}

lua_slot_t& lua_TableValue::slot_by_index(std::int32_t index) {
    const lua_NumberValue key(static_cast<float>(index));
    return slot_by_key(key);
}

lua_slot_t& lua_TableValue::slot_by_name(const char* name) {
    const lua_StringValue key(name);
    return slot_by_key(key);
}

lua_CClosureValue::lua_CClosureValue(const lua_CClosureValue& other)
    : lua_BaseValue(LUA_TFUNCTION), function_(other.function_), count_(other.count_) {
    for (int i = 0; i < count_; ++i)
        if (other.upvalues_[i]) upvalues_[i] = other.upvalues_[i]->clone();
}

lua_CClosureValue::lua_CClosureValue(lua_CFunction function, void* upvalue)
    : lua_BaseValue(LUA_TFUNCTION), function_(function), count_(1) {
    upvalues_[0] = std::make_unique<lua_LightuserdataValue>(upvalue);
}

lua_CClosureValue::lua_CClosureValue(lua_CFunction function, void* first, void* second)
    : lua_BaseValue(LUA_TFUNCTION), function_(function), count_(2) {
    upvalues_[0] = std::make_unique<lua_LightuserdataValue>(first);
    upvalues_[1] = std::make_unique<lua_LightuserdataValue>(second);
}

lua_CClosureValue::lua_CClosureValue(lua_CFunction function, const lua_TableValue& upvalue)
    : lua_BaseValue(LUA_TFUNCTION), function_(function), count_(1) {
    upvalues_[0] = std::make_unique<lua_TableValue>(upvalue);
}

lua_CClosureValue::lua_CClosureValue(lua_CFunction function, std::initializer_list<const lua_BaseValue*> upvalues)
    : lua_BaseValue(LUA_TFUNCTION), function_(function) {
    for (const lua_BaseValue* v : upvalues) {
        if (count_ == kMaxUpvalues) break;
        upvalues_[count_++] = v != nullptr ? v->clone() : std::make_unique<lua_NilValue>();
    }
}

lua_CClosureValue::lua_CClosureValue(lua_State* state, int index) : lua_BaseValue(LUA_TFUNCTION) {
    std::unique_ptr<lua_BaseValue> captured = from_stack(state, index);
    if (captured && captured->type() == LUA_TFUNCTION) {
        auto& closure = static_cast<lua_CClosureValue&>(*captured);
        function_ = closure.function_;
        count_ = closure.count_;
        for (int i = 0; i < count_; ++i) upvalues_[i] = std::move(closure.upvalues_[i]);
    }
}

void lua_CClosureValue::push(lua_State* state) const {
    if (function_ == nullptr) {
        lua_pushnil(state);
        return;
    }
    lua_checkstack(state, count_ + 1);
    for (int i = 0; i < count_; ++i) {
        if (upvalues_[i])
            upvalues_[i]->push(state);
        else
            lua_pushnil(state);
    }
    lua_pushcclosure(state, function_, count_);
}

bool lua_CClosureValue::less(const lua_BaseValue& other) const {
    return std::less<const void*>()(reinterpret_cast<const void*>(function_),
                                    reinterpret_cast<const void*>(static_cast<const lua_CClosureValue&>(other).function_));
}

template <class T>
void lua_UserdataValue<T>::push(lua_State* state) const {
    LuaFuncArgs_c::ArgumentTyped_t<T>::PushValue(LuaStack_c(state), pointer_);
}

template <class T>
bool lua_UserdataValue<T>::less(const lua_BaseValue& other) const {
    // Both typed pointers order by address, whatever their type.
    const void* mine = pointer_;
    const void* theirs = nullptr;
    if (const auto* cell = dynamic_cast<const lua_UserdataValue<chesscell_c*>*>(&other)) theirs = cell->pointer();
    if (const auto* unit = dynamic_cast<const lua_UserdataValue<client_arena_actor_c*>*>(&other)) theirs = unit->pointer();
    return std::less<const void*>()(mine, theirs);
}

template class lua_UserdataValue<chesscell_c*>;
template class lua_UserdataValue<client_arena_actor_c*>;

lua_slot_t& lua_slot_by_name(lua_BaseValue* value, const char* name) {
    if (value != nullptr && value->type() == LUA_TTABLE) return static_cast<lua_TableValue*>(value)->slot_by_name(name);
    return lua_value_scratch_table().slot_by_name(name);
}

lua_slot_t& lua_slot_by_index(lua_BaseValue* value, std::int32_t index) {
    if (value != nullptr && value->type() == LUA_TTABLE) return static_cast<lua_TableValue*>(value)->slot_by_index(index);
    return lua_value_scratch_table().slot_by_index(index);
}

void lua_slot_set(lua_slot_t& slot, std::int32_t value) {
    slot.reset();
    slot = std::make_unique<lua_NumberValue>(static_cast<float>(value));
}

void lua_slot_set(lua_slot_t& slot, float value) {
    slot.reset();
    slot = std::make_unique<lua_NumberValue>(value);
}

void lua_slot_set(lua_slot_t& slot, void* pointer) {
    slot.reset();
    slot = std::make_unique<lua_LightuserdataValue>(pointer);
}

void lua_slot_set(lua_slot_t& slot, const char* text) {
    slot.reset();
    slot = std::make_unique<lua_StringValue>(text);
}

void lua_slot_set(lua_slot_t& slot, const lua_StringValue::text_t& text) {
    slot.reset();
    slot = std::make_unique<lua_StringValue>(text);
}

void lua_slot_set_nil(lua_slot_t& slot) {
    slot.reset();
    slot = std::make_unique<lua_NilValue>();
}

void lua_slot_set(lua_slot_t& slot, const lua_TableValue& table) {
    slot.reset();
    slot = std::make_unique<lua_TableValue>(table);
}

float lua_slot_to_float(const lua_slot_t& slot) {
    if (!slot) return 0.0f;
    switch (slot->type()) {
        case LUA_TBOOLEAN:
            return static_cast<const lua_BooleanValue&>(*slot).value() ? 1.0f : 0.0f;
        case LUA_TNUMBER:
            return static_cast<const lua_NumberValue&>(*slot).value();
        case LUA_TSTRING:
        {
            // The leading decimal integer, saturated to 32 bits.
            const long long number = std::strtoll(static_cast<const lua_StringValue&>(*slot).c_str(), nullptr, 10);
            return static_cast<float>(number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : number);
        }
        default:
            return 0.0f;
    }
}

float max_float(float a, float b) { return a > b ? a : b; }

std::unique_ptr<lua_BaseValue> lua_call_global(LuaStateMachine_c& machine, const char* name,
                                               std::initializer_list<const lua_BaseValue*> arguments) {
    lua_State* state = machine.GetLuaStateMachine();
    const int top = lua_gettop(state);
    lua_checkstack(state, static_cast<int>(arguments.size()) + 2);
    LuaRawGetGlobal(state, name);
    for (const lua_BaseValue* argument : arguments) {
        if (argument != nullptr)
            argument->push(state);
        else
            lua_pushnil(state);
    }
    std::unique_ptr<lua_BaseValue> result;
    if (lua_pcall(state, static_cast<int>(arguments.size()), 1, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        DAchtung("Error executing lua function '%s':\n%s", name, message != nullptr ? message : "(no message)");
    } else if (lua_gettop(state) > top) {
        result = lua_BaseValue::from_stack(state, -1);
    }
    lua_settop(state, top);
    return result;
}

std::unique_ptr<lua_BaseValue> lua_call_global_with_table(LuaStateMachine_c& machine, const char* name,
                                                          const lua_TableValue& table) {
    lua_State* state = machine.GetLuaStateMachine();
    const int top = lua_gettop(state);
    lua_checkstack(state, 3);
    LuaRawGetGlobal(state, name);
    table.push(state);
    if (lua_pcall(state, 1, 1, 0) != 0) {
        const char* message = lua_tostring(state, -1);
        DAchtung("Error executing lua function '%s':\n%s", name, message != nullptr ? message : "(no message)");
    }
    std::unique_ptr<lua_BaseValue> result;
    if (lua_gettop(state) > top) result = lua_BaseValue::from_stack(state, -1);
    lua_settop(state, top);
    return result;
}

void push_arena_unit(lua_State* state, client_arena_actor_c* unit) {
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(LuaStack_c(state), unit);
}

void lua_value_install_core_hooks() { CoreHooks().create_lua_globals = &lua_value_create_globals; }
