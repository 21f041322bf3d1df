// StringHash_T<N>: a fixed-capacity open-addressing table keyed by 8-bit
// texts. It never allocates on lookup or plain insert: the plain insert keeps
// the caller's key pointer, which must outlive the entry. The owning insert
// copies the key (at most 127 characters) and owns the value object.
//
// Slot index = hash AND (N - 1); collisions step by 117 slots; a search gives
// up after floor(2N / 3) probes, so a crowded table refuses inserts early.
// Stored keys are also found through a side index (see cached()), and the
// empty slot that ends each probe sequence through a forward-pointer forest
// (see chain_end()), so neither present nor absent keys walk long probe
// sequences. Both are caches of the slots: slots written from outside (through
// find() or slot()) are taken in at the table's next call.
// Other places call the lookup and insert of this table `ConsoleCommandTable_c`
// find/insert; they are these operations.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace servlib {

// Hash of a key: XOR over the bytes, each sign-extended to 32 bits and rotated
// left by its position (mod 32). An empty or null key hashes to 0 but is never
// looked up.
// The hash and, through length, the key's length.
inline std::uint32_t string_hash(const char* key, std::size_t& length) {
    std::uint32_t h = 0;
    std::uint32_t i = 0;
    for (; key[i] != 0; ++i) {
        const std::uint32_t c =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(key[i])));
        h ^= std::rotl(c, static_cast<int>(i & 31u));
    }
    length = i;
    return h;
}
inline std::uint32_t string_hash(const char* key) {
    std::size_t length;
    return string_hash(key, length);
}

namespace detail {

// A second, well-mixed hash of a key for the tables' side index: keys of one
// shape often share the whole 32-bit string_hash.
inline std::uint32_t index_hash(const char* key, std::size_t length) {
    std::uint64_t g = 0x9E3779B97F4A7C15ull ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key + i, 8);
        g = (g ^ w) * 0xFF51AFD7ED558CCDull;
        g ^= g >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, key + i, length - i);
    g = (g ^ tail) * 0xC4CEB9FE1A85EC53ull;
    g ^= g >> 29;
    return static_cast<std::uint32_t>(g);
}

}  // namespace detail

}  // namespace servlib

template <std::uint32_t N, class V = void*>
class StringHash_T {
public:
    static constexpr std::uint32_t probe_step = 117;
    static constexpr std::uint32_t slot_count = N;

    // Insert results.
    static constexpr int inserted = 0;
    static constexpr int present = 1;
    static constexpr int full = 2;

    struct slot_s {
        V value;          // 0 = no value
        const char* key;  // the caller's text, or the table's own copy
        std::uint32_t hash;
        std::uint8_t removed;
        std::uint8_t owned;  // bit 0: key is the table's copy; bit 1: value is owned
    };

    StringHash_T() : mask_(N - 1), probe_limit_(static_cast<std::int32_t>((2ull * N) / 3)) {
        for (std::uint32_t i = 0; i < N; ++i) slots_[i] = slot_s{V{}, nullptr, 0, 0, 0};
        if constexpr (forest)
            for (std::uint32_t i = 0; i < N; ++i) next_[i] = i;
    }

    ~StringHash_T() {
        for (std::uint32_t i = 0; i < N; ++i) release_owned(slots_[i]);
    }

    StringHash_T(const StringHash_T&) = delete;
    StringHash_T& operator=(const StringHash_T&) = delete;

    std::uint32_t mask() const { return mask_; }
    std::int32_t probe_limit() const { return probe_limit_; }

    // The slot holding the key, or the empty slot where the search ended (its
    // key is null), or null when the key is empty or the probe limit ran out.
    slot_s* find(const char* key) { return handed_out(search(key, false)); }
    // Read-only: it changes no cache, so concurrent const look-ups are safe.
    const slot_s* find(const char* key) const { return search_const(key); }

    // Like find, but a removed slot on the way may be returned for reuse.
    // The key's own slot wins when the key is still stored further along, so
    // a key never ends up stored twice.
    slot_s* find_for_insert(const char* key) { return handed_out(search(key, true)); }

    // Stores value under the caller's key pointer: 0 stored, 1 the key is
    // present with a value (nothing changed), 2 no slot within the probe limit.
    int insert(V value, const char* key) {
        slot_s* slot = search(key, true);
        if (slot == nullptr) return full;
        if (slot->value != V{}) return present;
        if (slot->owned & key_copy) {
            delete[] slot->key;
            slot->owned &= ~key_copy;
        }
        slot->value = value;
        slot->key = key;
        slot->hash = servlib::string_hash(key);
        slot->removed = 0;
        note_slot(slot);
        return inserted;
    }

    // Stores an owned value under a copy of the key (first 127 characters),
    // destroying the value it replaces. Returns the slot index, or -1 when no
    // slot is left within the probe limit (the value is then destroyed).
    int insert_owned(const char* key, V value) {
        static_assert(can_own, "owned values are pointers to objects");
        // The stored key is the cut copy, so the slot is searched with it too:
        // a longer key is stored and found as its first 127 characters.
        char cut[128];
        std::size_t n = 0;
        if (key != nullptr)
            for (; n < 127 && key[n] != 0; ++n) cut[n] = key[n];
        cut[n] = 0;
        slot_s* slot = search(cut, true);
        if (slot == nullptr) {
            delete value;
            return -1;
        }
        if (slot->owned & value_owned) delete slot->value;
        slot->value = value;
        slot->owned |= value_owned;
        // A reused removed slot still carries its old key: replace it.
        if (slot->key == nullptr || slot->removed) {
            char* copy = (slot->owned & key_copy) ? const_cast<char*>(slot->key) : new char[128];
            std::memcpy(copy, cut, n + 1);
            slot->key = copy;
            slot->owned |= key_copy;
            slot->hash = servlib::string_hash(copy);
            slot->removed = 0;
            note_slot(slot);
        }
        return static_cast<int>(slot - slots_);
    }

    // Marks the key's slot removed and clears its value (key and hash stay).
    // An owned value is destroyed.
    void remove(const char* key) {
        slot_s* slot = search(key, false);
        if (slot == nullptr || slot->value == V{}) return;
        if (slot->owned & value_owned) {
            if constexpr (can_own) delete slot->value;
            slot->owned &= ~value_owned;
        }
        slot->removed = 1;
        slot->value = V{};
        note_slot(slot);
    }

    slot_s& slot(std::uint32_t index) { return *handed_out(&slots_[index]); }
    const slot_s& slot(std::uint32_t index) const { return slots_[index]; }

private:
    // Only pointers to objects can be owned (and destroyed) by the table.
    static constexpr bool can_own = std::is_pointer_v<V> && !std::is_void_v<std::remove_pointer_t<V>>;
    static constexpr std::uint8_t key_copy = 1;
    static constexpr std::uint8_t value_owned = 2;

    // The probe walk itself: the definition every cache below must agree with.
    slot_s* walk(const char* key, std::uint32_t h, bool for_insert) const {
        std::uint32_t index = h & mask_;
        const slot_s* reusable = nullptr;
        for (std::int32_t probes = 0;;) {
            const slot_s& s = slots_[index];
            if (s.removed) {
                if (for_insert && reusable == nullptr) reusable = &s;
            } else {
                if (s.key == nullptr) return const_cast<slot_s*>(reusable != nullptr ? reusable : &s);
                if (s.hash == h && std::strcmp(s.key, key) == 0) return const_cast<slot_s*>(&s);
            }
            if (++probes >= probe_limit_) return const_cast<slot_s*>(reusable);
            index = (index + probe_step) & mask_;
        }
    }

    slot_s* search(const char* key, bool for_insert) {
        if (key == nullptr || key[0] == 0 || probe_limit_ < 1) return nullptr;
        settle();
        std::size_t length;
        const std::uint32_t h = servlib::string_hash(key, length);
        if (!holes_) {
            if (slot_s* known = cached(key, h, servlib::detail::index_hash(key, length))) return known;
            // Absent: the walk would end at the first empty slot of the
            // sequence, unless a removed one before it is wanted for reuse.
            if (ends_known() && !(for_insert && removed_count_ != 0)) return end_of_sequence(h & mask_, true);
        }
        return walk(key, h, for_insert);
    }

    const slot_s* search_const(const char* key) const {
        if (key == nullptr || key[0] == 0 || probe_limit_ < 1) return nullptr;
        std::size_t length;
        const std::uint32_t h = servlib::string_hash(key, length);
        if (pending_count_ != 0 || stale_ || holes_) return walk(key, h, false);
        auto* self = const_cast<StringHash_T*>(this);
        if (const slot_s* known = self->cached(key, h, servlib::detail::index_hash(key, length))) return known;
        return ends_known() ? self->end_of_sequence(h & mask_, false) : walk(key, h, false);
    }

    // ---- the caches ----------------------------------------------------------------------
    //
    // Every slot has a state: empty (no key, not removed), removed, or in
    // use. Through the table's own calls a slot never becomes empty again, so
    // every stored key stays reachable from its start and the empty slot that
    // ends a probe sequence only moves further along. Writes from outside can
    // break that (clearing a slot under a stored key); then the caches are
    // rebuilt, and while such a hole may hide a stored key, look-ups walk.

    static constexpr std::uint8_t state_empty = 0;
    static constexpr std::uint8_t state_removed = 1;
    static constexpr std::uint8_t state_used = 2;
    // The forward-pointer forest needs the probe sequence to be one cycle
    // through every slot: a power-of-two slot count (the step is odd).
    static constexpr bool forest = std::has_single_bit(N);
    static constexpr std::uint32_t pending_capacity = 8;

    struct pending_s {
        const slot_s* slot;
        const char* key;
        std::uint8_t removed;
    };

    static std::uint8_t state_of(const slot_s& s) {
        return s.removed ? state_removed : (s.key == nullptr ? state_empty : state_used);
    }

    // Whether the forest answers where a sequence ends (it needs an empty slot).
    bool ends_known() const { return forest && empty_count_ != 0; }

    // Slot pointers that callers may write through are checked at the next call.
    slot_s* handed_out(slot_s* s) {
        if (s == nullptr) return s;
        if (pending_count_ < pending_capacity)
            pending_[pending_count_++] = pending_s{s, s->key, s->removed};
        else
            stale_ = true;
        return s;
    }

    void settle() {
        if (stale_) {
            rebuild_caches();
            return;
        }
        const std::uint32_t n = pending_count_;
        pending_count_ = 0;
        for (std::uint32_t i = 0; i < n && !stale_; ++i) {
            const pending_s& p = pending_[i];
            if (p.slot->key != p.key || p.slot->removed != p.removed) note_slot(p.slot);
        }
        if (stale_) rebuild_caches();
    }

    // Takes in a slot's new state after the table or a caller wrote it.
    void note_slot(const slot_s* s) {
        const std::uint32_t i = static_cast<std::uint32_t>(s - slots_);
        const std::uint8_t now = state_of(*s);
        const std::uint8_t was = state_[i];
        if (now == state_empty && was != state_empty) {
            stale_ = true;  // a hole: only a rebuild can say what it hides
            return;
        }
        if (was == state_removed) --removed_count_;
        if (now == state_removed) ++removed_count_;
        if (was == state_empty && now != state_empty) {
            --empty_count_;
            if constexpr (forest) next_[i] = chain_end((i + probe_step) & mask_);
        }
        state_[i] = now;
        if (now == state_used) remember(s);
    }

    void rebuild_caches() {
        stale_ = false;
        pending_count_ = 0;
        bool emptied = false;
        std::uint32_t used = 0;
        removed_count_ = empty_count_ = 0;
        for (std::uint32_t i = 0; i < N; ++i) {
            const std::uint8_t now = state_of(slots_[i]);
            emptied = emptied || (now == state_empty && state_[i] != state_empty);
            state_[i] = now;
            used += now == state_used ? 1u : 0u;
            removed_count_ += now == state_removed ? 1u : 0u;
            empty_count_ += now == state_empty ? 1u : 0u;
            if constexpr (forest) next_[i] = now == state_empty ? i : ((i + probe_step) & mask_);
        }
        // A hole under a stored key hides it from the walk: until the table
        // is emptied, look-ups walk as the slots say.
        holes_ = used != 0 && (holes_ || emptied);
        rebuild_index();
    }

    // The first empty slot of the probe sequence from `start` (there is one:
    // empty_count_ is not 0). Non-empty slots point further along their
    // sequence; with `compress` the walked pointers are shortened (halving).
    std::uint32_t chain_end(std::uint32_t start, bool compress = true) {
        std::uint32_t x = start;
        while (next_[x] != x) {
            if (compress) next_[x] = next_[next_[x]];
            x = next_[x];
        }
        return x;
    }

    // The slot the walk from start ends at for an absent key: that empty
    // slot when it lies within the probe limit, else none.
    slot_s* end_of_sequence(std::uint32_t start, bool compress) {
        const std::uint32_t end = chain_end(start, compress);
        // Place of a slot on the one cycle: slot = place * step (mod N).
        const std::uint32_t probes = ((end - start) * step_inverse) & mask_;
        return probes < static_cast<std::uint32_t>(probe_limit_) ? &slots_[end] : nullptr;
    }

    // The inverse of the step modulo a power-of-two N (Newton's iteration).
    static constexpr std::uint32_t inverse_of_step() {
        std::uint32_t x = probe_step;
        for (int i = 0; i < 5; ++i) x *= 2u - probe_step * x;
        return x;
    }
    static constexpr std::uint32_t step_inverse = inverse_of_step();

    // Keys that share their structure (paths, numbered names) give hashes
    // whose low bits differ little (and often equal hashes), so their probe
    // sequences overlap and grow to hundreds of slots. A side index over a
    // second, well-mixed hash of the key finds a stored key's slot at once. It is only a cache: every hit is checked
    // against the slot, and a miss falls back to the probe walk, so slots
    // written from outside stay correct.
    static constexpr std::uint32_t index_size = std::bit_ceil(2u * N);

    slot_s* cached(const char* key, std::uint32_t h, std::uint32_t g) {
        for (std::uint32_t i = g & (index_size - 1);; i = (i + 1) & (index_size - 1)) {
            const std::uint64_t entry = index_[i];
            if (entry == 0) return nullptr;
            if (static_cast<std::uint32_t>(entry) != g) continue;
            slot_s& s = slots_[(entry >> 32) - 1];
            if (!s.removed && s.key != nullptr && s.hash == h && std::strcmp(s.key, key) == 0) return &s;
        }
    }

    void remember(const slot_s* s) {
        if (index_used_ + 1 > index_size / 4 * 3) rebuild_index();
        place(s);
    }

    void place(const slot_s* s) {
        const std::uint32_t g = servlib::detail::index_hash(s->key, std::strlen(s->key));
        std::uint32_t i = g & (index_size - 1);
        while (index_[i] != 0) i = (i + 1) & (index_size - 1);
        index_[i] = (std::uint64_t{static_cast<std::uint32_t>(s - slots_) + 1u} << 32) | g;
        ++index_used_;
    }

    // Drops stale entries (removed or replaced keys): at most N remain.
    void rebuild_index() {
        std::memset(index_, 0, sizeof(index_));
        index_used_ = 0;
        for (std::uint32_t k = 0; k < N; ++k)
            if (!slots_[k].removed && slots_[k].key != nullptr) place(&slots_[k]);
    }

    static void release_owned(slot_s& s) {
        if constexpr (can_own) {
            if (s.owned & value_owned) delete s.value;
        }
        if (s.owned & key_copy) delete[] s.key;
        s.owned = 0;
    }

    slot_s slots_[N];
    std::uint32_t mask_;
    std::int32_t probe_limit_;
    std::uint64_t index_[index_size] = {};  // {slot + 1, index hash}; 0 is free
    std::uint32_t index_used_ = 0;
    std::uint8_t state_[N] = {};                 // state_empty ... state_used per slot
    std::uint32_t next_[forest ? N : 1] = {};    // forward pointers; empty slots point to themselves
    std::uint32_t empty_count_ = N;
    std::uint32_t removed_count_ = 0;
    pending_s pending_[pending_capacity] = {};
    std::uint32_t pending_count_ = 0;
    bool stale_ = false;
    bool holes_ = false;
};
