// StringHash_T<N>: a fixed-capacity open-addressing table keyed by 8-bit
// texts. It never allocates on lookup or plain insert: the plain insert keeps
// the caller's key pointer, which must outlive the entry. The owning insert
// copies the key (at most 127 characters) and owns the value object.
//
// Slot index = hash AND (N - 1); collisions step by 117 slots; a search gives
// up after floor(2N / 3) probes, so a crowded table refuses inserts early.
// Stored keys are also found through a side index (see cached()), so lookups
// of present keys do not walk long probe sequences.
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
    slot_s* find(const char* key) { return search(key, false); }
    const slot_s* find(const char* key) const {
        return const_cast<StringHash_T*>(this)->search(key, false);
    }

    // Like find, but a removed slot on the way may be returned for reuse.
    // The key's own slot wins when the key is still stored further along, so
    // a key never ends up stored twice.
    slot_s* find_for_insert(const char* key) { return search(key, true); }

    // Stores value under the caller's key pointer: 0 stored, 1 the key is
    // present with a value (nothing changed), 2 no slot within the probe limit.
    int insert(V value, const char* key) {
        slot_s* slot = find_for_insert(key);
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
        remember(slot);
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
        slot_s* slot = find_for_insert(cut);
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
            remember(slot);
        }
        slot->removed = 0;
        return static_cast<int>(slot - slots_);
    }

    // Marks the key's slot removed and clears its value (key and hash stay).
    // An owned value is destroyed.
    void remove(const char* key) {
        slot_s* slot = find(key);
        if (slot == nullptr || slot->value == V{}) return;
        if (slot->owned & value_owned) {
            if constexpr (can_own) delete slot->value;
            slot->owned &= ~value_owned;
        }
        slot->removed = 1;
        slot->value = V{};
    }

    slot_s& slot(std::uint32_t index) { return slots_[index]; }
    const slot_s& slot(std::uint32_t index) const { return slots_[index]; }

private:
    // Only pointers to objects can be owned (and destroyed) by the table.
    static constexpr bool can_own = std::is_pointer_v<V> && !std::is_void_v<std::remove_pointer_t<V>>;
    static constexpr std::uint8_t key_copy = 1;
    static constexpr std::uint8_t value_owned = 2;

    slot_s* search(const char* key, bool for_insert) {
        if (key == nullptr || key[0] == 0 || probe_limit_ < 1) return nullptr;
        std::size_t length;
        const std::uint32_t h = servlib::string_hash(key, length);
        if (slot_s* known = cached(key, h, servlib::detail::index_hash(key, length))) return known;
        std::uint32_t index = h & mask_;
        slot_s* reusable = nullptr;
        for (std::int32_t probes = 0;;) {
            slot_s& s = slots_[index];
            if (s.removed) {
                if (for_insert && reusable == nullptr) reusable = &s;
            } else {
                if (s.key == nullptr) return reusable != nullptr ? reusable : &s;
                if (s.hash == h && std::strcmp(s.key, key) == 0) return &s;
            }
            if (++probes >= probe_limit_) return reusable;
            index = (index + probe_step) & mask_;
        }
    }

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
};
