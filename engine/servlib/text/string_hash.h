// StringHash_T<N>: a fixed-capacity open-addressing table keyed by 8-bit
// texts. It never allocates on lookup or plain insert: the plain insert keeps
// the caller's key pointer, which must outlive the entry. The owning insert
// copies the key (at most 127 characters) and owns the value object.
//
// Slot index = hash AND (N - 1); collisions step by 117 slots; a search gives
// up after floor(2N / 3) probes, so a crowded table refuses inserts early.
// A key's first slot is looked at early: a key stored there, or an empty
// slot there, is the walk's answer at once. Stored keys further along are
// found through a side index (see cached()) that grows with them and that
// read-only look-ups ask first, checking its entry against the key's text,
// and the empty slot that ends each probe sequence through a forward-pointer
// forest (see chain_end()), so neither present nor absent keys walk long probe
// sequences. Both are caches of the slots: slots written from outside (through
// find() or slot()) are taken in at the table's next call; a run of slots
// handed out in a row (a caller walking the table) is checked as one range.
// Other places call the lookup and insert of this table `ConsoleCommandTable_c`
// find/insert; they are these operations.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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
    for (; i + 8 < length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key + i, 8);
        g = (g ^ w) * 0xFF51AFD7ED558CCDull;
        g ^= g >> 32;
    }
    // The last bytes as one or two loads that may overlap bytes already
    // taken (the length is in the hash): no call for a short copy.
    std::uint64_t tail = 0;
    if (length >= 8) {
        std::memcpy(&tail, key + length - 8, 8);
    } else if (length >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, key, 4);
        std::memcpy(&b, key + length - 4, 4);
        tail = a | (std::uint64_t{b} << 32);
    } else if (length > 0) {
        tail = static_cast<std::uint8_t>(key[0]) | (std::uint64_t{static_cast<std::uint8_t>(key[length / 2])} << 8) |
               (std::uint64_t{static_cast<std::uint8_t>(key[length - 1])} << 16);
    }
    // The index takes the low bits: every input bit must reach them.
    g = (g ^ tail) * 0xC4CEB9FE1A85EC53ull;
    g ^= g >> 33;
    g *= 0xFF51AFD7ED558CCDull;
    g ^= g >> 33;
    return static_cast<std::uint32_t>(g);
}

// Whether two keys are equal. Keys are short: a plain loop beats a library
// call on the look-up road.
// Inlined wherever it is used: out of line, the call costs about as much
// as the compare of a short key.
[[gnu::always_inline]] inline bool same_key(const char* a, const char* b) {
    if (a == b) return true;  // a key asked by the stored pointer itself
    // Two characters a step: a byte is read only after the one before it
    // proved not to end the key.
    for (;; a += 2, b += 2) {
        if (a[0] != b[0]) return false;
        if (a[0] == 0) return true;
        if (a[1] != b[1]) return false;
        if (a[1] == 0) return true;
    }
}

// Whether two blocks of n bytes (1 to 128) are equal, in word-sized loads:
// the last load of a block may overlap the one before it.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::uint64_t x, y;
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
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

    // The slots and caches live in one zero-filled block: every slot empty,
    // every forward pointer to itself. Large blocks come straight from the
    // system's zero pages, so a table costs memory only where it is used.
    StringHash_T()
        : block_(static_cast<block_s*>(std::calloc(1, sizeof(block_s)))),
          mask_(N - 1),
          probe_limit_(static_cast<std::int32_t>((2ull * N) / 3)) {
        if (block_ == nullptr) throw std::bad_alloc();
        slots_ = block_->slots;
        reset_index();
        state_ = block_->state;
        next_ = block_->next;
        if constexpr (forest)
            for (std::uint32_t c = 0; c < class_count; ++c) class_empty_[c] = slots_in_class(c);
    }

    ~StringHash_T() {
        if (!ever_owned_) return;
        // Slots written from outside may hold owned parts the caches do not
        // see (an emptied slot): then every slot is looked at.
        if (ever_handed_out_) {
            for (std::uint32_t i = 0; i < N; ++i) release_owned(slots_[i]);
            return;
        }
        for_each_filled([this](std::uint32_t i) { release_owned(slots_[i]); });
    }

    StringHash_T(const StringHash_T&) = delete;
    StringHash_T& operator=(const StringHash_T&) = delete;

    std::uint32_t mask() const { return mask_; }
    std::int32_t probe_limit() const { return probe_limit_; }

    // The slot holding the key, or the empty slot where the search ended (its
    // key is null), or null when the key is empty or the probe limit ran out.
    slot_s* find(const char* key) { return handed_out(search(key, false)); }
    // Read-only: it changes no cache, so concurrent const look-ups are safe.
    const slot_s* find(const char* key) const { return search_const(key, nullptr); }
    // The same, for a caller that knows the key's length (strlen(key)).
    const slot_s* find(const char* key, std::size_t length) const { return search_const(key, &length); }

    // Like find, but a removed slot on the way may be returned for reuse.
    // The key's own slot wins when the key is still stored further along, so
    // a key never ends up stored twice.
    slot_s* find_for_insert(const char* key) { return handed_out(search(key, true)); }

    // Stores value under the caller's key pointer: 0 stored, 1 the key is
    // present with a value (nothing changed), 2 no slot within the probe limit.
    int insert(V value, const char* key) {
        key_hashes_s hashes;
        slot_s* slot = search(key, true, &hashes);
        if (slot == nullptr) return full;
        if (slot->value != V{}) return present;
        if (slot->owned & key_copy) {
            delete[] slot->key;
            slot->owned &= ~key_copy;
        }
        slot->value = value;
        slot->key = key;
        slot->hash = hashes.hash;
        slot->removed = 0;
        note_slot(slot, &hashes);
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
        ever_owned_ = true;
        if (slot->owned & value_owned) delete slot->value;
        slot->value = value;
        slot->owned |= value_owned;
        // A reused removed slot still carries its old key: replace it.
        if (slot->key == nullptr || slot->removed) {
            // A fresh copy is zero-filled: its 128 bytes may all be read (see holds()).
            char* copy = (slot->owned & key_copy) ? const_cast<char*>(slot->key) : new char[128]();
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

    // The same as remove(key) followed by insert(value, new_key), in one
    // look-up, when the slot holding `expected` under key is the slot that
    // insert would take (the two keys are the same text and no removed slot
    // comes before it on its probe sequence): the value and key pointer are
    // swapped in place and true is answered. Otherwise nothing changes and
    // false is answered: the caller removes and inserts. Owned slots are
    // left to the owning operations.
    bool replace(const char* key, V expected, V value, const char* new_key) {
        // Slots written from outside are taken in first (the count of
        // removed slots below must be true); then the read-only look-up finds
        // the slot the other one would, and nothing here changes what the
        // caches know of it.
        settle();
        return replace_in(search_const(key, nullptr), expected, value, new_key);
    }

    // The same as replace, given the slot a find of the key answered before
    // (for a caller that looked the key up already): the slot is checked
    // again as it is now, since the table may have changed in between.
    bool replace_at(const slot_s* slot, V expected, V value, const char* new_key) {
        settle();
        // A hole written from outside may lie before the slot on its probe
        // sequence: an insert would land there, so the caller removes and
        // inserts (the look-up of replace() would have stopped at the hole).
        if (holes_) return false;
        const auto at = reinterpret_cast<std::uintptr_t>(slot);
        const auto first = reinterpret_cast<std::uintptr_t>(slots_);
        if (at < first || at >= first + sizeof(slot_s) * N) return false;  // not a slot of this table
        return replace_in(slot, expected, value, new_key);
    }

    slot_s& slot(std::uint32_t index) { return *handed_out(&slots_[index]); }
    const slot_s& slot(std::uint32_t index) const { return slots_[index]; }

    // Empties every slot, as zeroing each from outside would (owned keys and
    // values are not destroyed: the caller owns them then), at the cost of
    // the filled slots only. Keys are not read: their owners may have freed
    // them already. The side index starts again small and empty.
    void clear_slots() {
        // Slots filled from outside and not yet taken in are filled too.
        const auto mark = [this](std::uint32_t i) {
            if (slots_[i].key != nullptr || slots_[i].removed) block_->filled[i / 64] |= std::uint64_t{1} << (i % 64);
        };
        for (std::uint32_t p = 0; p < pending_count_; ++p) mark(static_cast<std::uint32_t>(pending_[p].slot - slots_));
        for (std::uint32_t i = dirty_lo_; i <= dirty_hi_ && i < N; ++i) mark(i);
        pending_count_ = 0;
        dirty_lo_ = N;
        dirty_hi_ = 0;
        stale_ = false;
        for (std::uint32_t w = 0; w < filled_words; ++w) {
            std::uint64_t bits = block_->filled[w];
            block_->filled[w] = 0;
            while (bits != 0) {
                const std::uint32_t i = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                bits &= bits - 1;
                slots_[i] = slot_s{V{}, nullptr, 0, 0, 0};
                if (state_[i] != state_empty) {
                    state_[i] = state_empty;
                    if constexpr (forest) {
                        ++class_empty_[i >> cycle_bits];
                        set_next(i, i);
                    }
                }
            }
        }
        removed_count_ = 0;
        removed_listed_ = 0;
        holes_ = false;
        ever_handed_out_ = false;
        if (index_mask_ + 1 == index_initial) {
            std::memset(index_.get(), 0, sizeof(std::uint64_t) * index_initial);
            index_used_ = 0;
        } else {
            reset_index();
        }
    }

    // Calls f(index) for every slot that is not empty (in use or removed), in
    // slot order: a walk over the table that skips its empty stretches. f may
    // remove keys.
    template <class F>
    void for_each_filled(F&& f) {
        settle();
        for (std::uint32_t w = 0; w < filled_words; ++w) {
            std::uint64_t bits = block_->filled[w];
            while (bits != 0) {
                const std::uint32_t i = w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                bits &= bits - 1;
                f(i);
            }
        }
    }

    // The first slot at or after `from` that is not empty (in use or
    // removed), or slot_count when none is: for a caller walking the table
    // in slot order past its empty stretches.
    std::uint32_t next_filled(std::uint32_t from) {
        settle();
        std::uint32_t w = from / 64;
        if (w >= filled_words) return N;
        std::uint64_t bits = block_->filled[w] & (~std::uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (++w == filled_words) return N;
            bits = block_->filled[w];
        }
        return w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
    }

private:
    // Only pointers to objects can be owned (and destroyed) by the table.
    static constexpr bool can_own = std::is_pointer_v<V> && !std::is_void_v<std::remove_pointer_t<V>>;
    static constexpr std::uint8_t key_copy = 1;
    static constexpr std::uint8_t value_owned = 2;
    // The block is zero-filled, not constructed: its parts must be plain data.
    static_assert(std::is_trivial_v<V>, "values are plain data (pointers)");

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
                if (s.hash == h && servlib::detail::same_key(s.key, key)) return const_cast<slot_s*>(&s);
            }
            if (++probes >= probe_limit_) return const_cast<slot_s*>(reusable);
            index = (index + probe_step) & mask_;
        }
    }

    // replace() on its key's slot (null: nothing found), the caches settled.
    bool replace_in(const slot_s* found, V expected, V value, const char* new_key) {
        if (new_key == nullptr || value == V{} || found == nullptr) return false;
        slot_s* slot = const_cast<slot_s*>(found);
        if (slot->key == nullptr || slot->removed || slot->value != expected || slot->owned != 0 ||
            std::strcmp(slot->key, new_key) != 0)
            return false;
        if (removed_count_ != 0) {
            const auto target = static_cast<std::uint32_t>(slot - slots_);
            std::uint32_t index = slot->hash & mask_;
            for (std::int32_t probes = 0; index != target; ++probes) {
                if (slots_[index].removed || probes >= probe_limit_) return false;
                index = (index + probe_step) & mask_;
            }
        }
        // The slot stays in use under the same text: its state, its hash and
        // its side-index entry (kept by the text's own hash) still hold.
        slot->value = value;
        slot->key = new_key;
        return true;
    }

    // A key's two hashes, as a search worked them out: an insert that
    // follows stores them instead of reading the key again.
    struct key_hashes_s {
        std::uint32_t hash = 0;
        std::uint32_t index = 0;
        bool index_known = false;
    };

    slot_s* search(const char* key, bool for_insert, key_hashes_s* hashes = nullptr) {
        if (key == nullptr || key[0] == 0 || probe_limit_ < 1) return nullptr;
        settle();
        std::size_t length;
        const std::uint32_t h = servlib::string_hash(key, length);
        if (hashes != nullptr) hashes->hash = h;
        if (slot_s* first = at_first_slot(key, h, length)) return first;
        if (!holes_) {
            const std::uint32_t g = servlib::detail::index_hash(key, length);
            if (hashes != nullptr) {
                hashes->index = g;
                hashes->index_known = true;
            }
            if (slot_s* known = cached(key, g, length)) return known;
            // Absent: the walk would end at the first empty slot of the
            // sequence, unless a removed one before it is wanted for reuse.
            if (for_insert && removed_count_ != 0)
                return removed_listed_ == removed_count_ && ends_known(h & mask_) ? first_free_listed(h & mask_)
                                                                                 : first_free(h & mask_);
            if (ends_known(h & mask_)) return end_of_sequence(h & mask_, true);
        }
        return walk(key, h, for_insert);
    }

    // The walk's answer when its first step gives it: the key's first slot
    // when that holds the key or is empty (whatever the caches say); else null.
    slot_s* at_first_slot(const char* key, std::uint32_t h, std::size_t length) {
        slot_s& s = slots_[h & mask_];
        if (s.removed) return nullptr;
        if (s.key == nullptr) return &s;
        return s.hash == h && holds(s, key, length) ? &s : nullptr;
    }

    // Whether a slot in use holds the key of `length` characters. The
    // table's own copy of a key has 128 bytes to read: compared with the
    // key's bytes and its ending zero as words (a shorter copy differs at
    // its own ending zero); any other key is compared up to its end.
    static bool holds(const slot_s& s, const char* key, std::size_t length) {
        if ((s.owned & key_copy) != 0 && length < 128) return servlib::detail::same_bytes(s.key, key, length + 1);
        return servlib::detail::same_key(s.key, key);
    }

    // The walk for a key known to be absent: the first removed or empty slot
    // of the sequence, with no key compared on the way.
    slot_s* first_free(std::uint32_t index) {
        for (std::int32_t probes = 0; probes < probe_limit_; ++probes) {
            slot_s& s = slots_[index];
            if (s.removed || s.key == nullptr) return &s;
            index = (index + probe_step) & mask_;
        }
        return nullptr;
    }

    // The same answer from the caches while the removed slots are few and
    // all listed: the sequence's empty end from the forest, or a listed
    // removed slot on the sequence before it, whichever comes first.
    slot_s* first_free_listed(std::uint32_t start) {
        slot_s* answer = end_of_sequence(start, true);
        std::uint32_t best = answer != nullptr ? place_on_sequence(static_cast<std::uint32_t>(answer - slots_), start)
                                               : static_cast<std::uint32_t>(probe_limit_);
        for (std::uint32_t k = 0; k < removed_listed_; ++k) {
            const std::uint32_t r = removed_list_[k];
            if ((r >> cycle_bits) != (start >> cycle_bits)) continue;  // another cycle
            const std::uint32_t place = place_on_sequence(r, start);
            if (place < best) {
                best = place;
                answer = &slots_[r];
            }
        }
        return answer;
    }

    // The look-up's common road (a key the side index holds) is inlined
    // into the caller; the rest is one call.
    [[gnu::always_inline]] const slot_s* search_const(const char* key, const std::size_t* known_length) const {
        if (key == nullptr || key[0] == 0 || probe_limit_ < 1) return nullptr;
        const bool caches_hold = pending_count_ == 0 && dirty_lo_ > dirty_hi_ && !stale_ && !holes_;
        // Keys of one shape share their whole hash, so the key in a first
        // slot is often another key of the same hash: while the side index
        // holds keys it is asked first (its entry is checked against the
        // key's text), and only a key it does not hold (one in its first
        // slot, or absent) needs the slot hash and the first slot.
        if (caches_hold && index_used_ != 0) {
            const std::size_t length = known_length != nullptr ? *known_length : std::strlen(key);
            if (const slot_s* known =
                    const_cast<StringHash_T*>(this)->cached(key, servlib::detail::index_hash(key, length), length))
                return known;
        }
        return search_const_past_index(key, caches_hold);
    }

    [[gnu::noinline]] const slot_s* search_const_past_index(const char* key, bool caches_hold) const {
        auto* self = const_cast<StringHash_T*>(this);
        std::size_t length;
        const std::uint32_t h = servlib::string_hash(key, length);
        if (const slot_s* first = self->at_first_slot(key, h, length)) return first;
        if (!caches_hold) return walk(key, h, false);
        return ends_known(h & mask_) ? self->end_of_sequence(h & mask_, false) : walk(key, h, false);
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
    // The forward-pointer forest needs every probe sequence to be a cycle
    // whose length is known. With a power-of-two slot count (the step is odd)
    // there is one cycle through every slot. Otherwise the mask N - 1 ends in
    // `cycle_bits` one bits under a zero bit: adding the step carries into
    // that zero bit, which the mask drops, so a sequence keeps the slot's
    // higher bits and cycles through the 2^cycle_bits values of the lower
    // ones (when the step is below that). Each such class of slots is a cycle.
    static constexpr std::uint32_t cycle_bits =
        std::has_single_bit(N) ? static_cast<std::uint32_t>(std::countr_zero(N))
                               : static_cast<std::uint32_t>(std::countr_one(N - 1));
    static constexpr bool forest = std::has_single_bit(N) || (std::uint64_t{1} << cycle_bits) > probe_step;
    static constexpr std::uint32_t cycle_mask = static_cast<std::uint32_t>((std::uint64_t{1} << cycle_bits) - 1);
    static constexpr std::uint32_t class_count = forest ? ((N - 1) >> cycle_bits) + 1 : 1;
    static constexpr std::uint32_t pending_capacity = 8;

    // Slots in a class: the slot indexes below N with these higher bits.
    static constexpr std::uint32_t slots_in_class(std::uint32_t c) {
        const std::uint64_t first = std::uint64_t{c} << cycle_bits;
        const std::uint64_t end = std::min<std::uint64_t>(first + cycle_mask + 1, N);
        return static_cast<std::uint32_t>(end - first);
    }

    struct pending_s {
        const slot_s* slot;
        const char* key;
        std::uint8_t removed;
    };

    static std::uint8_t state_of(const slot_s& s) {
        return s.removed ? state_removed : (s.key == nullptr ? state_empty : state_used);
    }

    // Whether the forest answers where the sequence from `start` ends (it
    // needs an empty slot in the start's class).
    bool ends_known(std::uint32_t start) const {
        if constexpr (forest) return class_empty_[start >> cycle_bits] != 0;
        return false;
    }

    // Slot pointers that callers may write through are checked at the next
    // call: the first few one by one, the rest as the range they span.
    slot_s* handed_out(slot_s* s) {
        if (s == nullptr) return s;
        ever_handed_out_ = true;
        if (pending_count_ < pending_capacity) {
            pending_[pending_count_++] = pending_s{s, s->key, s->removed};
        } else {
            const std::uint32_t i = static_cast<std::uint32_t>(s - slots_);
            dirty_lo_ = std::min(dirty_lo_, i);
            dirty_hi_ = std::max(dirty_hi_, i);
        }
        return s;
    }

    // Nothing to take in (the common case) is told inline.
    [[gnu::always_inline]] void settle() {
        if (pending_count_ != 0 || dirty_lo_ <= dirty_hi_ || stale_) take_in();
    }

    [[gnu::noinline]] void take_in() {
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
        const std::uint32_t lo = dirty_lo_;
        const std::uint32_t hi = dirty_hi_;
        dirty_lo_ = N;
        dirty_hi_ = 0;
        for (std::uint32_t i = lo; i <= hi && i < N && !stale_; ++i)
            if (!known(i)) note_slot(&slots_[i]);
        if (stale_) rebuild_caches();
    }

    // Whether the caches know the slot as it is: its state, and for a slot
    // in use its key in the side index.
    bool known(std::uint32_t i) const {
        const slot_s& s = slots_[i];
        const std::uint8_t now = state_of(s);
        if (now != state_[i]) return false;
        if (now != state_used || at_home(s, i)) return true;
        const std::uint32_t g = servlib::detail::index_hash(s.key, std::strlen(s.key));
        const std::uint64_t wanted = (std::uint64_t{i + 1u} << 32) | g;
        for (std::uint32_t k = g & index_mask_;; k = (k + 1) & index_mask_) {
            if (index_[k] == 0) return false;
            if (index_[k] == wanted) return true;
        }
    }

    // Takes in a slot's new state after the table or a caller wrote it.
    void note_slot(const slot_s* s, const key_hashes_s* hashes = nullptr) {
        const std::uint32_t i = static_cast<std::uint32_t>(s - slots_);
        const std::uint8_t now = state_of(*s);
        const std::uint8_t was = state_[i];
        if (now == state_empty && was != state_empty) {
            stale_ = true;  // a hole: only a rebuild can say what it hides
            return;
        }
        if (was == state_removed) {
            --removed_count_;
            unlist_removed(i);
        }
        if (now == state_removed) {
            ++removed_count_;
            list_removed(i);
        }
        if (was == state_empty && now != state_empty) {
            block_->filled[i / 64] |= std::uint64_t{1} << (i % 64);
            if constexpr (forest) {
                --class_empty_[i >> cycle_bits];
                set_next(i, chain_end((i + probe_step) & mask_));
            }
        }
        state_[i] = now;
        if (now == state_used && !at_home(*s, i))
            remember(s, hashes != nullptr && hashes->index_known ? hashes->index
                                                                  : servlib::detail::index_hash(s->key, std::strlen(s->key)));
    }

    // A short list of the removed slots, complete while it holds as many as
    // removed_count_ says there are.
    void list_removed(std::uint32_t i) {
        if (removed_listed_ < removed_list_capacity) removed_list_[removed_listed_++] = i;
    }
    void unlist_removed(std::uint32_t i) {
        for (std::uint32_t k = 0; k < removed_listed_; ++k)
            if (removed_list_[k] == i) {
                removed_list_[k] = removed_list_[--removed_listed_];
                return;
            }
    }

    void rebuild_caches() {
        stale_ = false;
        pending_count_ = 0;
        bool emptied = false;
        std::uint32_t used = 0;
        removed_count_ = 0;
        removed_listed_ = 0;
        if constexpr (forest)
            for (std::uint32_t c = 0; c < class_count; ++c) class_empty_[c] = 0;
        std::memset(block_->filled, 0, sizeof block_->filled);
        for (std::uint32_t i = 0; i < N; ++i) {
            const std::uint8_t now = state_of(slots_[i]);
            emptied = emptied || (now == state_empty && state_[i] != state_empty);
            state_[i] = now;
            if (now != state_empty) block_->filled[i / 64] |= std::uint64_t{1} << (i % 64);
            used += now == state_used ? 1u : 0u;
            if (now == state_removed) {
                ++removed_count_;
                list_removed(i);
            }
            if constexpr (forest) {
                class_empty_[i >> cycle_bits] += now == state_empty ? 1u : 0u;
                set_next(i, now == state_empty ? i : ((i + probe_step) & mask_));
            }
        }
        // A hole under a stored key hides it from the walk: until the table
        // is emptied, look-ups walk as the slots say.
        holes_ = used != 0 && (holes_ || emptied);
        rebuild_index();
    }

    // The first empty slot of the probe sequence from `start` (there is one:
    // the start's class has an empty slot). Non-empty slots point further along their
    // sequence; with `compress` the walked pointers are shortened (halving).
    std::uint32_t chain_end(std::uint32_t start, bool compress = true) {
        std::uint32_t x = start;
        while (next_of(x) != x) {
            if (compress) set_next(x, next_of(next_of(x)));
            x = next_of(x);
        }
        return x;
    }

    // A forward pointer is kept as its XOR with its own slot: zero points to
    // itself, so a zero-filled forest is all ends.
    std::uint32_t next_of(std::uint32_t x) const { return next_[x] ^ x; }
    void set_next(std::uint32_t x, std::uint32_t to) { next_[x] = to ^ x; }

    // The slot the walk from start ends at for an absent key: that empty
    // slot when it lies within the probe limit, else none.
    slot_s* end_of_sequence(std::uint32_t start, bool compress) {
        const std::uint32_t end = chain_end(start, compress);
        return place_on_sequence(end, start) < static_cast<std::uint32_t>(probe_limit_) ? &slots_[end] : nullptr;
    }

    // How many probes from start the walk takes to reach slot i of the same
    // cycle: low bits = place * step (mod the cycle).
    static std::uint32_t place_on_sequence(std::uint32_t i, std::uint32_t start) {
        return ((i - start) * step_inverse) & cycle_mask;
    }

    // The inverse of the step modulo 2^32, and so modulo every cycle length
    // (Newton's iteration).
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
    // written from outside stay correct. A key in its first slot needs no
    // entry (the first-slot check finds it). The index starts small and
    // doubles as keys come, so a table holding few keys keeps it in the
    // processor's cache; it never grows past twice the slot count.
    static constexpr std::uint32_t index_initial = 64;
    static constexpr std::uint32_t index_largest = std::max(std::bit_ceil(2u * N), index_initial);

    // A key stored in the slot its hash starts from.
    bool at_home(const slot_s& s, std::uint32_t i) const { return (s.hash & mask_) == i; }

    // The slot of a key the side index holds, known by the key's text alone
    // (an entry's index hash only narrows the candidates); null when absent.
    [[gnu::always_inline]] slot_s* cached(const char* key, std::uint32_t g, std::size_t length) {
        for (std::uint32_t i = g & index_mask_;; i = (i + 1) & index_mask_) {
            const std::uint64_t entry = index_[i];
            if (entry == 0) return nullptr;
            if (static_cast<std::uint32_t>(entry) != g) continue;
            slot_s& s = slots_[(entry >> 32) - 1];
            if (!s.removed && s.key != nullptr && holds(s, key, length)) return &s;
        }
    }

    // g: the key's index hash.
    void remember(const slot_s* s, std::uint32_t g) {
        // At most half full: a look-up of a key meets about one other entry.
        if (index_used_ + 1 > (index_mask_ + 1) / 2) {
            if (index_mask_ + 1 < index_largest)
                grow_index();
            else
                rebuild_index();
        }
        place(s, g);
    }

    void place(const slot_s* s, std::uint32_t g) {
        std::uint32_t i = g & index_mask_;
        while (index_[i] != 0) i = (i + 1) & index_mask_;
        index_[i] = (std::uint64_t{static_cast<std::uint32_t>(s - slots_) + 1u} << 32) | g;
        ++index_used_;
    }

    // An empty index of the given size (a power of two).
    void make_index(std::uint32_t size) {
        std::uint64_t* fresh = static_cast<std::uint64_t*>(std::calloc(size, sizeof(std::uint64_t)));
        if (fresh == nullptr) throw std::bad_alloc();
        index_.reset(fresh);
        index_mask_ = size - 1;
        index_used_ = 0;
    }
    void reset_index() { make_index(index_initial); }

    // Twice the size; entries of slots no longer in use are dropped (an
    // entry's own index hash is kept in it, so no key is read).
    void grow_index() {
        const std::unique_ptr<std::uint64_t[], index_free_s> old(index_.release());
        const std::uint32_t old_size = index_mask_ + 1;
        make_index(old_size * 2);
        for (std::uint32_t k = 0; k < old_size; ++k) {
            const std::uint64_t entry = old[k];
            if (entry == 0) continue;
            const slot_s& s = slots_[(entry >> 32) - 1];
            if (s.removed || s.key == nullptr) continue;
            std::uint32_t i = static_cast<std::uint32_t>(entry) & index_mask_;
            while (index_[i] != 0) i = (i + 1) & index_mask_;
            index_[i] = entry;
            ++index_used_;
        }
    }

    // Drops stale entries (removed or replaced keys): at most N remain, in an
    // index at most half full.
    void rebuild_index() {
        std::uint32_t wanted = 0;
        for (std::uint32_t k = 0; k < N; ++k)
            if (!slots_[k].removed && slots_[k].key != nullptr && !at_home(slots_[k], k)) ++wanted;
        const std::uint32_t size = std::clamp(std::bit_ceil(2u * wanted + 1u), index_initial, index_largest);
        if (size != index_mask_ + 1) {
            make_index(size);
        } else {
            std::memset(index_.get(), 0, sizeof(std::uint64_t) * size);
            index_used_ = 0;
        }
        for (std::uint32_t k = 0; k < N; ++k)
            if (!slots_[k].removed && slots_[k].key != nullptr && !at_home(slots_[k], k))
                place(&slots_[k], servlib::detail::index_hash(slots_[k].key, std::strlen(slots_[k].key)));
    }

    static void release_owned(slot_s& s) {
        if constexpr (can_own) {
            if (s.owned & value_owned) delete s.value;
        }
        if (s.owned & key_copy) delete[] s.key;
        s.owned = 0;
    }

    static constexpr std::uint32_t filled_words = (N + 63) / 64;
    struct block_s {
        slot_s slots[N];
        std::uint8_t state[N];              // state_empty ... state_used per slot
        std::uint32_t next[forest ? N : 1];  // forward pointers; empty slots point to themselves
        std::uint64_t filled[filled_words];  // a bit per slot that is not empty
    };
    struct block_free_s {
        void operator()(block_s* b) const { std::free(b); }
    };
    struct index_free_s {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };

    std::unique_ptr<block_s, block_free_s> block_;
    slot_s* slots_ = nullptr;
    std::unique_ptr<std::uint64_t[], index_free_s> index_;  // {slot + 1, index hash}; 0 is free
    std::uint32_t index_mask_ = 0;                          // index size - 1
    std::uint8_t* state_ = nullptr;
    std::uint32_t* next_ = nullptr;
    std::uint32_t mask_;
    std::int32_t probe_limit_;
    std::uint32_t index_used_ = 0;
    bool ever_owned_ = false;
    bool ever_handed_out_ = false;
    std::uint32_t class_empty_[class_count] = {};  // empty slots per cycle class
    std::uint32_t removed_count_ = 0;
    static constexpr std::uint32_t removed_list_capacity = 8;
    std::uint32_t removed_list_[removed_list_capacity] = {};
    std::uint32_t removed_listed_ = 0;
    pending_s pending_[pending_capacity] = {};
    std::uint32_t pending_count_ = 0;
    std::uint32_t dirty_lo_ = N;  // slots handed out past the pending list: [lo, hi]
    std::uint32_t dirty_hi_ = 0;
    bool stale_ = false;
    bool holes_ = false;
};
