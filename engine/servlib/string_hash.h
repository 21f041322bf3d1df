// StringHash_T<N>: a fixed-capacity open-addressing table keyed by 8-bit
// texts. It never allocates on lookup or plain insert: the plain insert keeps
// the caller's key pointer, which must outlive the entry. The owning insert
// copies the key (at most 127 characters) and owns the value object.
//
// Slot index = hash AND (N - 1); collisions step by 117 slots; a search gives
// up after floor(2N / 3) probes, so a crowded table refuses inserts early.
// Other places call the lookup and insert of this table `ConsoleCommandTable_c`
// find/insert; they are these operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace servlib {

// Hash of a key: XOR over the bytes, each sign-extended to 32 bits and rotated
// left by its position (mod 32). An empty or null key hashes to 0 but is never
// looked up.
inline std::uint32_t string_hash(const char* key) {
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; key[i] != 0; ++i) {
        const std::uint32_t c =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(key[i])));
        const std::uint32_t r = i & 31u;
        h ^= r == 0 ? c : (c << r) | (c >> (32u - r));
    }
    return h;
}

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
        const std::uint32_t h = servlib::string_hash(key);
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
};
