// A unit's parameter block through a snapshot stream. One routine serves
// both directions (the stream's mode), so writing and reading cannot drift
// apart. Modificator nodes may be linked from several slots: each node is
// written once, and every link, chain head included, as the node's position
// in the block's modificator list.
//
// Reading reuses the block's nodes and spell entries that nobody else holds,
// so a restore that runs every round allocates nothing once the block has
// reached its size. Reference counts are rebuilt from the holders the read
// restores (the list and every chain that reaches a node), never taken from
// the stream: a count written while some other holder existed would leak the
// node or free it twice.
//
// A restore mostly finds the block as it was written (every round start
// writes, a time return reads seldom, and the history steps back and forth
// over unchanged units). So a read first runs the routine in a third mode
// that compares what the block would write now with the stored bytes, and
// rebuilds the block only when they differ. Fields go through a cursor into
// the stream's current chunk; the stream's own transfer runs only at a
// chunk's edge.

#include "game/arena/arena_attack.h"
#include "game/arena/arena_snapshot.h"
#include "game/arena/arena_unit_params.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/storage/storage_image.h"
#include "game/core/achtung.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

enum class snap_mode_e { write, compare, read };

// Whether n bytes agree, in whole words: inlined where n is a field's fixed
// size (a call into the library per field would cost more than the field).
template <std::size_t... I>
bool snap_equal_words(const std::uint8_t* x, const std::uint8_t* y, std::index_sequence<I...>) {
    [[maybe_unused]] auto word = [](const std::uint8_t* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    return ((word(x + 8 * I) ^ word(y + 8 * I)) | ... | std::uint64_t{0}) == 0;
}

// The bits in which a stored value differs from the value, folded into one
// word: a record's fields are compared without a branch each.
template <class T>
[[gnu::always_inline]] inline std::uint64_t snap_diff_at(const std::uint8_t* at, T value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    T stored;
    std::memcpy(&stored, at, sizeof stored);
    return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(stored ^ value));
}

// The same for any value of up to 8 bytes (a pointer, a flag byte).
template <class T>
[[gnu::always_inline]] inline std::uint64_t snap_diff_value(const std::uint8_t* at, const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    std::uint64_t stored = 0, mine = 0;
    std::memcpy(&stored, at, sizeof(T));
    std::memcpy(&mine, &value, sizeof(T));
    return stored ^ mine;
}

[[gnu::always_inline]] inline std::uint64_t snap_load_u64(const std::uint8_t* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
}

// A short run of bytes (a name of at most 32) copied in whole words, the
// last word overlapping the one before.
[[gnu::always_inline]] inline void snap_put_short(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        const std::uint64_t head = snap_load_u64(from), tail = snap_load_u64(from + n - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

template <std::size_t N>
bool snap_equal(const void* a, const void* b) {
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    if constexpr (N % 8 != 0)
        if (std::memcmp(x + N / 8 * 8, y + N / 8 * 8, N % 8) != 0) return false;
    return snap_equal_words(x, y, std::make_index_sequence<N / 8>{});
}

// A cursor over the stream's current chunk, in one of the three modes. The
// stream's position is brought up to date (sync) before anything else uses
// the stream, and taken back (load) after.
template <snap_mode_e Mode>
class snap_io_c {
public:
    static constexpr bool writing = Mode == snap_mode_e::write;
    static constexpr bool comparing = Mode == snap_mode_e::compare;
    static constexpr bool reading = Mode == snap_mode_e::read;

    explicit snap_io_c(snapshot_stream_s& stream) : stream_(stream) {
        if constexpr (writing) stream.written = true;
        load();
    }
    snap_io_c(const snap_io_c&) = delete;
    snap_io_c& operator=(const snap_io_c&) = delete;
    ~snap_io_c() { sync(); }

    // A fixed-size field inside the chunk is one inlined copy or
    // comparison; only a field that reaches the chunk's edge goes through
    // the stream.
    template <class T>
    [[gnu::always_inline]] void field(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (sizeof value <= static_cast<std::size_t>(end_ - at_)) {
            if constexpr (writing)
                std::memcpy(at_, &value, sizeof value);
            else if constexpr (comparing)
                differs = differs | !snap_equal<sizeof value>(at_, &value);
            else
                std::memcpy(&value, at_, sizeof value);
            at_ += sizeof value;
            return;
        }
        across(&value, sizeof value);
    }
    // Fields that follow each other in the record: one bounds check for
    // all when the chunk holds them, the stores or comparisons straight
    // after each other; field by field when they reach the chunk's edge.
    template <class... T>
    [[gnu::always_inline]] void fields(T&... values) {
        static_assert((std::is_trivially_copyable_v<T> && ...) && ((sizeof(T) <= 8) && ...));
        constexpr std::size_t total = (sizeof(T) + ...);
        if (total > static_cast<std::size_t>(end_ - at_)) {
            (field(values), ...);
            return;
        }
        std::uint8_t* at = at_;
        if constexpr (writing) {
            ((std::memcpy(at, &values, sizeof values), at += sizeof values), ...);
        } else if constexpr (comparing) {
            std::uint64_t diff = 0;
            ((diff |= snap_diff_value(at, values), at += sizeof values), ...);
            differs = differs | (diff != 0);
        } else {
            ((std::memcpy(&values, at, sizeof values), at += sizeof values), ...);
        }
        at_ = at;
    }
    // Inlined for the fixed sizes of fields; a run that reaches the chunk's
    // edge goes through the stream.
    void bytes(void* data, std::size_t n) {
        if (n <= static_cast<std::size_t>(end_ - at_)) {
            part(static_cast<std::uint8_t*>(data), n);
            return;
        }
        across(data, n);
    }
    // The next n bytes of the chunk, passed over; null when the chunk ends
    // first.
    std::uint8_t* claim(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - at_)) return nullptr;
        std::uint8_t* at = at_;
        at_ += n;
        return at;
    }
    // A length-prefixed text.
    void text(std::string& value) {
        std::uint32_t size = static_cast<std::uint32_t>(value.size());
        field(size);
        if constexpr (reading) {
            // A snapshot of this run never holds more than was written: a
            // wild size means the stream was never written this far.
            if (size > snapshot_stream_s::kChunk * stream_.chunks.size()) return;
            value.assign(size, '\0');
        }
        if constexpr (comparing)
            if (size != value.size()) {
                differs = true;
                return;
            }
        if (size != 0) bytes(value.data(), size);
    }
    // A folder record: written, compared with or read into the folder.
    void folder(servlib::storage_folder_c& value) {
        if constexpr (!reading)
            if (number_folder(value)) return;
        sync();
        if constexpr (comparing)
            differs = differs || !snapshot_folder_matches(stream_, value);
        else
            serialize_folder(stream_, value);
        load();
    }
    std::size_t room() const { return static_cast<std::size_t>(end_ - at_); }
    snapshot_stream_s& stream() { return stream_; }

    bool differs = false;  // comparing: some stored byte is not the block's
    // Writing: some chain may reach a detached node (a node of the list is
    // detached, or a link leads outside the list), so the chains must be
    // purged and the record written again.
    bool unclean = false;

private:
    // A folder of one whole number (a spell's level, an attack's power: the
    // folders a block mostly holds) is written or compared right here, the
    // same bytes its save writes: size, flags, name, count 1, the number's
    // kind, the number's name (none when it has none), the value. Any other
    // folder, or one whose record would reach the chunk's edge, goes
    // through the stream (false).
    bool number_folder(const servlib::storage_folder_c& f) {
        if (f.count() != 1) return false;
        const servlib::storage_item_base_c* child = f.get(0);
        if (typeid(*child) != typeid(servlib::storage_int_c)) return false;
        const servlib::storage_name_t& folder_name = f.name();
        const servlib::storage_name_t& child_name = child->name();
        const std::uint32_t fn = folder_name.length(), cn = child_name.length();
        if (fn > kNumberFolderName || cn > kNumberFolderName) return false;
        const std::uint32_t size = 4 + 4 + fn + 4 + 4 + (cn != 0 ? 4 + cn : 0) + 4;
        if (4 + size > static_cast<std::size_t>(end_ - at_)) return false;
        const std::uint32_t flags = (f.flags() & servlib::storage_folder_sorted) | servlib::storage_folder_from_stream |
                                    (cn == 0 ? std::uint32_t{servlib::storage_folder_nameless_children} : 0u);
        const std::int32_t value = static_cast<const servlib::storage_int_c*>(child)->value();
        std::uint8_t* at = at_;
        std::uint64_t diff = 0;
        auto word = [&](std::uint32_t w) {
            if constexpr (writing)
                std::memcpy(at, &w, 4);
            else
                diff |= snap_diff_at(at, w);
            at += 4;
        };
        auto name = [&](const servlib::storage_name_t& text, std::uint32_t n) {
            word(n);
            if constexpr (writing)
                snap_put_short(at, reinterpret_cast<const std::uint8_t*>(text.c_str()), n);
            else
                diff |= servlib::storage_same_bytes(at, reinterpret_cast<const std::uint8_t*>(text.c_str()), n) ? 0u : 1u;
            at += n;
        };
        word(size);
        word(flags);
        name(folder_name, fn);
        word(1);
        word(servlib::storage_kind_int);
        if (cn != 0) name(child_name, cn);
        word(static_cast<std::uint32_t>(value));
        if constexpr (comparing) differs = differs | (diff != 0);
        at_ = at;
        return true;
    }
    static constexpr std::uint32_t kNumberFolderName = 32;

    void sync() { stream_.offset = static_cast<std::size_t>(at_ - stream_.chunks[stream_.current]->data()); }
    void load() {
        std::uint8_t* base = stream_.chunks[stream_.current]->data();
        at_ = base + stream_.offset;
        end_ = base + snapshot_stream_s::kChunk;
    }
    // Bytes that reach the chunk's edge. When the rest lies within the
    // next chunk and that chunk exists (a stream written before), the two
    // parts are done in place; otherwise the stream's transfer finds or
    // makes the chunks.
    void across(void* data, std::size_t n) {
        const auto room = static_cast<std::size_t>(end_ - at_);
        if (n > room && n - room <= snapshot_stream_s::kChunk && stream_.current + 1 < stream_.chunks.size()) {
            auto* mine = static_cast<std::uint8_t*>(data);
            part(mine, room);
            ++stream_.current;
            stream_.offset = 0;
            load();
            part(mine + room, n - room);
            return;
        }
        sync();
        if constexpr (comparing) {
            auto* mine = static_cast<const std::uint8_t*>(data);
            std::uint8_t stored[128] = {};
            while (n != 0 && !differs) {
                const std::size_t step = std::min(n, sizeof stored);
                differs = !stream_.transfer(stored, step) || std::memcmp(stored, mine, step) != 0;
                mine += step;
                n -= step;
            }
        } else {
            stream_.transfer(data, n);
        }
        load();
    }

    void part(std::uint8_t* data, std::size_t n) {
        if (n == 0) return;
        if constexpr (writing)
            std::memcpy(at_, data, n);
        else if constexpr (comparing)
            differs = differs || std::memcmp(at_, data, n) != 0;
        else
            std::memcpy(data, at_, n);
        at_ += n;
    }

    snapshot_stream_s& stream_;
    std::uint8_t* at_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

// A count as far as the stream can hold it: every entry takes at least one
// byte, so a count larger than the stream's bytes is no count of this run
// (a stream never written that far reads zeros anyway).
std::uint32_t snap_count_limit(const snapshot_stream_s& stream) {
    return static_cast<std::uint32_t>(snapshot_stream_s::kChunk * stream.chunks.size());
}

template <snap_mode_e Mode>
void snap_posthit(snap_io_c<Mode>& io, posthit_entry_s& entry) {
    io.fields(entry.removal_mark, entry.duration);
    io.text(entry.function);
    io.text(entry.parameter);
}

// A stored count that differs from the list's length is reported; the
// stored entries fill the list's entries from the front and the surplus is
// read and dropped, so the stream stays in step. The list never grows or
// shrinks here.
template <snap_mode_e Mode>
void snap_posthits(snap_io_c<Mode>& io, std::vector<posthit_entry_s>& list, const char* failure) {
    std::uint32_t count = static_cast<std::uint32_t>(list.size());
    io.field(count);
    if constexpr (!snap_io_c<Mode>::reading) {
        for (posthit_entry_s& entry : list) {
            if (io.differs) return;
            snap_posthit(io, entry);
        }
    } else {
        if (count != list.size()) DAchtung("%s", failure);
        if (count > snap_count_limit(io.stream())) count = 0;
        posthit_entry_s dropped;
        for (std::uint32_t i = 0; i < count; ++i) snap_posthit(io, i < list.size() ? list[i] : dropped);
    }
}

// A node's position in the block's list, as the write noted it in the
// node; taken only when the list holds the node there. A node outside the
// list is written as -1 and, when comparing, makes the block differ: read
// back, it would be gone.
template <snap_mode_e Mode>
[[gnu::always_inline]] inline std::int32_t snap_position_of(snap_io_c<Mode>& io, const std::vector<param_modificator_s*>& list,
                              const param_modificator_s* node) {
    if (node == nullptr) return -1;
    const std::int32_t at = node->snap_position;
    if (at >= 0 && static_cast<std::size_t>(at) < list.size() && list[static_cast<std::size_t>(at)] == node)
        return at;
    if constexpr (snap_io_c<Mode>::comparing) io.differs = true;
    if constexpr (snap_io_c<Mode>::writing) io.unclean = true;
    return -1;
}

// The same over the list held in locals, for runs of records: a store into
// the chunk may alias any memory, so nothing the loop needs is read back
// from the list or the cursor after one. outside: the link leads out of
// the list.
[[gnu::always_inline]] inline std::int32_t snap_link(param_modificator_s* const* nodes, std::size_t count,
                                                     const param_modificator_s* node, bool& outside) {
    if (node == nullptr) return -1;
    const std::int32_t at = node->snap_position;
    if (static_cast<std::uint32_t>(at) < count && nodes[static_cast<std::uint32_t>(at)] == node) return at;
    outside = true;
    return -1;
}

// The bits in which two runs of N bytes differ, folded into one word, in
// 16-byte steps.
using snap_v2_t = std::uint64_t __attribute__((vector_size(16)));

template <std::size_t... I>
[[gnu::always_inline]] inline snap_v2_t snap_diff_v2(const std::uint8_t* x, const std::uint8_t* y, std::index_sequence<I...>) {
    auto load = [](const std::uint8_t* at) {
        snap_v2_t v;
        std::memcpy(&v, at, 16);
        return v;
    };
    return ((load(x + 16 * I) ^ load(y + 16 * I)) | ... | snap_v2_t{0, 0});
}

template <std::size_t N>
[[gnu::always_inline]] inline std::uint64_t snap_diff_bytes(const std::uint8_t* x, const std::uint8_t* y) {
    const snap_v2_t v = snap_diff_v2(x, y, std::make_index_sequence<N / 16>{});
    std::uint64_t diff = v[0] | v[1];
    constexpr std::size_t done = N / 16 * 16;
    if constexpr (N - done >= 8) diff |= snap_diff_at(x + done, snap_load_u64(y + done));
    for (std::size_t k = done + (N - done) / 8 * 8; k < N; ++k) diff |= static_cast<std::uint64_t>(x[k] ^ y[k]);
    return diff;
}

param_modificator_s* snap_node_at(const std::vector<param_modificator_s*>& list, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

// A slot's base and chain head; a read sets the head without references
// (they are counted once every chain is back).
template <snap_mode_e Mode>
[[gnu::always_inline]] inline void snap_slot(snap_io_c<Mode>& io, param_slot_s& slot, const std::vector<param_modificator_s*>& list) {
    std::int32_t head = snap_io_c<Mode>::reading ? -1 : snap_position_of(io, list, slot.chain);
    if constexpr (!snap_io_c<Mode>::reading) {
        if (std::uint8_t* at = io.claim(8)) {
            if constexpr (snap_io_c<Mode>::writing) {
                std::memcpy(at, &slot.base, 4);
                std::memcpy(at + 4, &head, 4);
            } else {
                io.differs = io.differs | ((snap_diff_at(at, slot.base) | snap_diff_at(at + 4, head)) != 0);
            }
            return;
        }
    }
    io.field(slot.base);
    io.field(head);
    if constexpr (snap_io_c<Mode>::reading) slot.chain = snap_node_at(list, head);
}

// Slots that lie together in the block (the parameters, the resistances,
// an attack's damage) have their records together in the stream: the slots
// that fit in the rest of the chunk go as one run, a slot across the
// chunk's edge through a record put together aside.
template <snap_mode_e Mode>
[[gnu::always_inline]] inline void snap_slots(snap_io_c<Mode>& io, param_slot_s* slots, std::size_t n, const std::vector<param_modificator_s*>& list) {
    if constexpr (!snap_io_c<Mode>::reading) {
        const std::size_t count = list.size();
        param_modificator_s* const* const nodes = list.data();
        std::uint64_t diff = 0;
        bool outside = false;
        auto record_of = [&](const param_slot_s& slot) {
            const std::int32_t head = snap_link(nodes, count, slot.chain, outside);
            return static_cast<std::uint32_t>(slot.base) | std::uint64_t{static_cast<std::uint32_t>(head)} << 32;
        };
        for (std::size_t i = 0; i < n;) {
            const std::size_t fit = std::min(n - i, io.room() / 8);
            std::uint8_t* at = io.claim(8 * fit);
            for (const std::size_t end = i + fit; i < end; ++i, at += 8) {
                const std::uint64_t record = record_of(slots[i]);
                if constexpr (snap_io_c<Mode>::writing)
                    std::memcpy(at, &record, 8);
                else
                    diff |= snap_diff_at(at, record);
            }
            if (i < n) {
                std::uint64_t record = record_of(slots[i]);
                io.bytes(&record, 8);
                ++i;
            }
        }
        if constexpr (snap_io_c<Mode>::comparing) io.differs = io.differs | (diff != 0) | outside;
        if constexpr (snap_io_c<Mode>::writing) io.unclean = io.unclean | outside;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) snap_slot(io, slots[i], list);
}

// One reference for every node the slot's chain reaches. A walk is bounded
// by the list's size: restored links never form a cycle, and a corrupt one
// must not hang the game.
void snap_count_chain(const param_slot_s& slot, std::size_t limit) {
    std::size_t steps = 0;
    for (param_modificator_s* g = slot.chain; g != nullptr && steps <= limit; g = g->next_group)
        for (param_modificator_s* n = g; n != nullptr && steps <= limit; n = n->next_in_group, ++steps)
            n->add_ref();
}

// What a node holds besides its description, as a read takes it (no
// padding: a comparison looks at every byte).
struct snap_node_state_s {
    std::uint32_t references = 0;  // informative only: reading recounts
    std::int32_t next_in_group = -1;
    std::int32_t next_group = -1;
    std::uint16_t stamp = 0;
    std::uint8_t attached = 0;
    std::uint8_t unused = 0;
};
static_assert(sizeof(snap_node_state_s) == 16);

// A node as its description in one plain copy, then its state (the
// bytes of snap_node_state_s). A node that fits in the chunk is written or
// compared right there, its state kept in registers: a record put together
// in memory first would be read back before its stores landed. Only the
// node across a chunk's edge is put together aside.
constexpr std::size_t kSnapNodeBytes = sizeof(param_modificator_desc_s) + sizeof(snap_node_state_s);

// The node's image with its links as list positions, stored at at.
[[gnu::always_inline]] inline void snap_put_node(std::uint8_t* at, const param_modificator_s& node, std::int32_t next_in_group,
                                                 std::int32_t next_group) {
    constexpr std::size_t d = sizeof(param_modificator_desc_s);
    const std::uint32_t references = node.references;
    const std::uint64_t links =
        static_cast<std::uint32_t>(next_in_group) | std::uint64_t{static_cast<std::uint32_t>(next_group)} << 32;
    const auto tail = static_cast<std::uint32_t>(node.stamp | (node.attached ? 1u : 0u) << 16);
    std::uint8_t state[sizeof(snap_node_state_s)];
    std::memcpy(state, &references, 4);
    std::memcpy(state + 4, &links, 8);
    std::memcpy(state + 12, &tail, 4);
    std::memcpy(at, static_cast<const param_modificator_desc_s*>(&node), d);
    std::memcpy(at + d, state, sizeof state);
}

// The bits in which the image stored at at differs from the node's.
[[gnu::always_inline]] inline std::uint64_t snap_node_diff(const std::uint8_t* at, const param_modificator_s& node,
                                                           std::int32_t next_in_group, std::int32_t next_group) {
    constexpr std::size_t d = sizeof(param_modificator_desc_s);
    const auto tail = static_cast<std::uint32_t>(node.stamp | (node.attached ? 1u : 0u) << 16);
    return snap_diff_bytes<d>(at, reinterpret_cast<const std::uint8_t*>(static_cast<const param_modificator_desc_s*>(&node))) |
           snap_diff_at(at + d, node.references) | snap_diff_at(at + d + 4, next_in_group) |
           snap_diff_at(at + d + 8, next_group) | snap_diff_at(at + d + 12, tail);
}

// Reading a node's image: the description and the state, the links as the
// stored positions.
void snap_read_node(snap_io_c<snap_mode_e::read>& io, param_modificator_s& node, std::int32_t& next_in_group,
                    std::int32_t& next_group) {
    static_assert(std::is_trivially_copyable_v<param_modificator_desc_s>);
    auto& desc = static_cast<param_modificator_desc_s&>(node);
    snap_node_state_s state;
    io.bytes(&desc, sizeof desc);
    io.field(state);
    desc.name[sizeof desc.name - 1] = 0;
    node.stamp = state.stamp;
    node.attached = (state.attached & 1) != 0;
    next_in_group = state.next_in_group;
    next_group = state.next_group;
}

// Every chain drops its detached nodes. Most chains hold none: a walk that
// finds none leaves the slot alone.
void snap_purge_slot(param_slot_s& slot) {
    for (const param_modificator_s* g = slot.chain; g != nullptr; g = g->next_group)
        for (const param_modificator_s* n = g; n != nullptr; n = n->next_in_group)
            if (!n->attached) {
                slot.purge_detached();
                return;
            }
}

void snap_purge_detached(arena_actor_logic_params_s& block) {
    for (param_slot_s& slot : block.params) snap_purge_slot(slot);
    for (param_slot_s& slot : block.resistances) snap_purge_slot(slot);
    for (const std::unique_ptr<aa_attack_c>& attack : block.attacks)
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) snap_purge_slot(attack->damage_slot(i));
}

template <snap_mode_e Mode>
void snap_spells(snap_io_c<Mode>& io, arena_actor_logic_params_s& block) {
    auto& spells = block.spells;
    std::uint32_t spell_count = static_cast<std::uint32_t>(spells.size());
    io.field(spell_count);
    if constexpr (snap_io_c<Mode>::reading) {
        // The entries are replaced without announcing any end and without
        // touching the owner's bonus and penalty counters.
        if (spell_count > snap_count_limit(io.stream())) spell_count = 0;
        if (spells.size() > spell_count) spells.resize(spell_count);
        while (spells.size() < spell_count) {
            auto entry = std::make_unique<actor_spell_s>();
            entry->parameters = std::make_unique<servlib::storage_folder_c>();
            spells.push_back(std::move(entry));
        }
    }
    for (std::unique_ptr<actor_spell_s>& entry : spells) {
        if (io.differs) return;
        io.fields(entry->spell, entry->duration, entry->dod);
        if (entry->parameters == nullptr) entry->parameters = std::make_unique<servlib::storage_folder_c>();
        io.folder(*entry->parameters);
    }
}

// Writing or comparing: the nodes in list order, each link as the linked
// node's list position. The nodes that fit whole in the rest of the chunk
// go as one run with one bounds check; a node across the chunk's edge goes
// through an image put together aside.
template <snap_mode_e Mode>
void snap_nodes_out(snap_io_c<Mode>& io, std::vector<param_modificator_s*>& list) {
    constexpr bool writing = snap_io_c<Mode>::writing;
    constexpr bool comparing = snap_io_c<Mode>::comparing;
    param_modificator_s* const* const nodes = list.data();
    const std::size_t count = list.size();
    for (std::size_t i = count; i-- > 0;) nodes[i]->snap_position = static_cast<std::int32_t>(i);
    std::uint32_t node_count = static_cast<std::uint32_t>(count);
    io.field(node_count);
    bool outside = false;     // a link leads outside the list
    bool detached = false;    // a node of the list is detached
    std::uint64_t diff = 0;   // comparing: stored bits that differ
    for (std::size_t i = 0; i < count;) {
        const std::size_t fit = std::min(count - i, io.room() / kSnapNodeBytes);
        std::uint8_t* at = io.claim(fit * kSnapNodeBytes);
        for (const std::size_t end = i + fit; i < end; ++i, at += kSnapNodeBytes) {
            const param_modificator_s& node = *nodes[i];
            const std::int32_t next_in_group = snap_link(nodes, count, node.next_in_group, outside);
            const std::int32_t next_group = snap_link(nodes, count, node.next_group, outside);
            if constexpr (writing) {
                detached = detached | !node.attached;
                snap_put_node(at, node, next_in_group, next_group);
            } else {
                // A node listed twice would read back as two nodes.
                diff |= snap_node_diff(at, node, next_in_group, next_group) |
                        static_cast<std::uint32_t>(node.snap_position ^ static_cast<std::int32_t>(i));
            }
        }
        if (i < count) {
            const param_modificator_s& node = *nodes[i];
            if constexpr (comparing) diff |= static_cast<std::uint32_t>(node.snap_position ^ static_cast<std::int32_t>(i));
            detached = detached | !node.attached;
            std::uint8_t image[kSnapNodeBytes];
            snap_put_node(image, node, snap_link(nodes, count, node.next_in_group, outside),
                          snap_link(nodes, count, node.next_group, outside));
            io.bytes(image, sizeof image);
            ++i;
        }
        if constexpr (comparing)
            if (io.differs | (diff != 0) | outside) {
                io.differs = true;
                return;
            }
    }
    if constexpr (writing) io.unclean = io.unclean | outside | detached;
}

// Reading: every chain lets go of its nodes (they end detached); the list
// keeps the nodes only it holds, for reuse, and lets go of the rest; then
// the stored nodes fill it and their links are made again.
void snap_nodes_in(snap_io_c<snap_mode_e::read>& io, arena_actor_logic_params_s& block) {
    auto& modificators = block.modificators;
    for (param_slot_s& slot : block.params) slot.clear();
    for (param_slot_s& slot : block.resistances) slot.clear();
    for (const std::unique_ptr<aa_attack_c>& attack : block.attacks)
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) attack->damage_slot(i).clear();
    std::size_t reusable = 0;
    for (param_modificator_s* node : modificators) {
        node->attached = false;
        if (node->references == 1)
            modificators[reusable++] = node;
        else
            node->release();
    }
    modificators.resize(reusable);

    std::uint32_t node_count = 0;
    io.field(node_count);
    if (node_count > snap_count_limit(io.stream())) node_count = 0;
    while (modificators.size() > node_count) {
        modificators.back()->release();
        modificators.pop_back();
    }
    while (modificators.size() < node_count) modificators.push_back(param_modificator_s::make({}));
    static thread_local std::vector<std::int32_t> links;  // kept: no allocation once grown
    links.assign(2 * static_cast<std::size_t>(node_count), -1);
    for (std::uint32_t i = 0; i < node_count; ++i) {
        param_modificator_s& node = *modificators[i];
        node.next_in_group = nullptr;
        node.next_group = nullptr;
        snap_read_node(io, node, links[2 * i], links[2 * i + 1]);
        node.references = 1;  // the list's
    }
    for (std::uint32_t i = 0; i < node_count; ++i) {
        modificators[i]->next_in_group = snap_node_at(modificators, links[2 * i]);
        modificators[i]->next_group = snap_node_at(modificators, links[2 * i + 1]);
    }
}

// The whole record in one routine for the three modes. Comparing stops at
// the first difference (the stream's position is then of no use).
template <snap_mode_e Mode>
void snap_record(snap_io_c<Mode>& io, arena_actor_logic_params_s& block) {
    constexpr bool reading = snap_io_c<Mode>::reading;
    // 1. The counters.
    io.fields(block.top_health, block.count, block.movement_left, block.current_attack, block.hit_counter,
              block.knockouts, block.unit_flags, block.script_health);
    if (io.differs) return;

    // 2. Spells: the record's own reference, duration, dod, parameters.
    snap_spells(io, block);
    if (io.differs) return;

    // 3. The post-hit lists.
    snap_posthits(io, block.master_hits, "FATAL - client_area_actor_cpp master hits serialization failure!");
    if (io.differs) return;
    snap_posthits(io, block.slave_hits, "FATAL - client_area_actor_cpp slave hits serialization failure!");
    if (io.differs) return;

    // 4. The modificator web.
    if constexpr (reading)
        snap_nodes_in(io, block);
    else
        snap_nodes_out(io, block.modificators);
    if (io.differs) return;

    // 5. Slots: the parameters, the resistances (as many as the block has
    // damage types), each attack's custom parameters, damage slots and
    // counters.
    const std::vector<param_modificator_s*>& list = block.modificators;
    snap_slots(io, block.params, PARAM_COUNT, list);
    const std::size_t resistance_slots =
        block.resistance_count > 0 ? static_cast<std::size_t>(block.resistance_count) : 0;
    const std::size_t held_resistances = std::min(resistance_slots, block.resistances.size());
    snap_slots(io, block.resistances.data(), held_resistances, list);
    for (std::size_t i = held_resistances; i < resistance_slots; ++i) {
        if (i < block.resistances.size()) {
            snap_slot(io, block.resistances[i], list);
            continue;
        }
        // A block whose resistances were never touched holds none: they
        // read as base 0 without chain.
        param_slot_s untouched;
        snap_slot(io, untouched, list);
        if (!reading || (untouched.base == 0 && untouched.chain == nullptr)) {
            untouched.chain = nullptr;  // not counted: no reference to give back
            continue;
        }
        block.resistances.resize(resistance_slots);
        for (param_slot_s& slot : block.resistances)
            if (slot.chain == nullptr && slot.floor == 0 && slot.base == 0) slot.floor = -1000;
        block.resistances[i].base = untouched.base;
        block.resistances[i].chain = std::exchange(untouched.chain, nullptr);
    }
    for (const std::unique_ptr<aa_attack_c>& attack : block.attacks) {
        if (io.differs) return;
        io.folder(attack->custom_params);
        if (attack->damage_slot_count() != 0) snap_slots(io, &attack->damage_slot(0), attack->damage_slot_count(), list);
        io.fields(attack->moves_left, attack->moves, attack->reload_countdown, attack->reload);
    }

    if constexpr (reading) {
        // Every chain is back: each holds one reference to every node it
        // reaches.
        const std::size_t limit = block.modificators.size();
        for (const param_slot_s& slot : block.params) snap_count_chain(slot, limit);
        for (const param_slot_s& slot : block.resistances) snap_count_chain(slot, limit);
        for (const std::unique_ptr<aa_attack_c>& attack : block.attacks)
            for (std::size_t i = 0; i < attack->damage_slot_count(); ++i)
                snap_count_chain(attack->damage_slot(i), limit);
    }
}

}  // namespace

void arena_actor_logic_params_s::serialize(snapshot_stream_s& stream) {
    if (stream.writing) {
        // Chains are purged of detached nodes before a write. Most writes
        // find none: the record is written first, and only when some chain
        // may reach a detached node are the chains purged and the record
        // written again. Resistance slots beyond the count the record holds
        // are not looked at by the write: those are purged first.
        const std::size_t written_resistances = resistance_count > 0 ? static_cast<std::size_t>(resistance_count) : 0;
        if (resistances.size() > written_resistances) snap_purge_detached(*this);
        const std::size_t at_chunk = stream.current, at_offset = stream.offset;
        {
            snap_io_c<snap_mode_e::write> io(stream);
            snap_record(io, *this);
            if (!io.unclean) return;
        }
        snap_purge_detached(*this);
        stream.current = at_chunk;
        stream.offset = at_offset;
        snap_io_c<snap_mode_e::write> io(stream);
        snap_record(io, *this);
        return;
    }
    // No purge first: a write leaves no detached node in a chain, so one
    // found there now differs from the record (its attached bit, or a link
    // to a node outside the list) and the rebuild clears every chain.
    const std::size_t at_chunk = stream.current, at_offset = stream.offset;
    {
        snap_io_c<snap_mode_e::compare> io(stream);
        snap_record(io, *this);
        if (!io.differs) return;
    }
    stream.current = at_chunk;
    stream.offset = at_offset;
    snap_io_c<snap_mode_e::read> io(stream);
    snap_record(io, *this);
}
