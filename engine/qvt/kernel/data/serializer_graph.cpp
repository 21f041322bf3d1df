// Object graphs: the class list, the pointer table and the registered static
// pointers, shared by every archive (one graph at a time).
#include "engine/qvt/kernel/data/serializer.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kTableSize = 1u << 20;
// Works as a modulo only because the table size is a power of two.
constexpr std::uint32_t kTableMask = kTableSize - 1;
// Odd, so it shares no factor with the table size and kTableSize probes visit every slot exactly
// once. A search that runs out has therefore seen the whole table.
constexpr std::uint32_t kProbeStep = 205;
// Marks a free slot, so it must differ from any pointer stored. Zero is not the mark;
// SetIndexPointer turns a null pointer into this value.
constexpr std::uintptr_t kEmpty = static_cast<std::uintptr_t>(-2);
// Objects read inside objects; a damaged archive could otherwise nest them
// until the stack runs out.
constexpr int kMaxNesting = 1024;
int g_nesting = 0;

// Newest first; plain pointers, so the list works during static construction.
Serializer_c* g_classes = nullptr;

// The table is 2^20 entries; it is allocated on first use and emptied by
// every graph header. The entries filled since the last emptying are listed,
// so emptying touches only those.
std::unique_ptr<std::uintptr_t[]> g_table;
std::vector<std::uint32_t> g_filled;
// Writing numbers objects in the order they are first met, so that the same
// graph always writes the same bytes wherever its objects live in memory:
// the number of the pointer in each slot, and the next number to hand out.
std::unique_ptr<std::uint32_t[]> g_numbers;
std::uint32_t g_nextNumber = 0;

// The name is copied, so the caller's string need not live on. It is cut at 31 characters like
// Serializer_c's own name, so a long name still matches in Find.
struct StaticPointer {
    void* object;
    char class_name[32];
};
// Registration order matters: the graph header stores these entries by position, without names.
std::vector<StaticPointer> g_statics;

Serializer_c::FatalHook g_fatal_hook = nullptr;

[[noreturn]] void SerializerDefaultFatal(const char* text) { FatalError("%s", text); }

// Both arrays are created together, so code that has called Table may use g_numbers as well.
std::uintptr_t* Table() {
    if (!g_table) {
        g_table.reset(new std::uintptr_t[kTableSize]);
        g_numbers.reset(new std::uint32_t[kTableSize]);
        for (std::uint32_t i = 0; i < kTableSize; ++i) {
            g_table[i] = kEmpty;
            g_numbers[i] = i;
        }
    }
    return g_table.get();
}

void Fill(std::uint32_t index, std::uintptr_t value) {
    std::uintptr_t* table = Table();
    // Lists a slot only when it goes from empty to filled. Overwriting a filled slot adds nothing,
    // since it is already listed.
    if (table[index] == kEmpty && value != kEmpty) g_filled.push_back(index);
    table[index] = value;
}

// Enters p (not null) in the table. Returns its index; `seen` tells whether it
// was already there. -1 when the table is full.
std::int32_t Enter(void* p, bool* seen) {
    std::uintptr_t* table = Table();
    const auto key = reinterpret_cast<std::uintptr_t>(p);
    // Drops the low three bits, which are zero for 8-byte aligned objects, so neighbours spread
    // over adjacent slots. Address 0x1000 starts at slot 512; if another pointer is there, slot
    // 717 is tried next.
    std::uint32_t index = static_cast<std::uint32_t>(key >> 3) & kTableMask;
    for (std::uint32_t probes = 0; probes < kTableSize; ++probes) {
        if (table[index] == kEmpty) {
            Fill(index, key);
            // The archive gets this running number, not the slot, because the slot depends on the
            // address. After the table is emptied the first object is 0 and the next one 1.
            g_numbers[index] = g_nextNumber++;
            *seen = false;
            return static_cast<std::int32_t>(g_numbers[index]);
        }
        if (table[index] == key) {
            *seen = true;
            return static_cast<std::int32_t>(g_numbers[index]);
        }
        index = (index + kProbeStep) & kTableMask;
    }
    return -1;
}

// Index of a pointer to write, entering it; -1 for null. A full table is fatal.
std::int32_t IndexForWrite(Serializeable_c& archive, void* p, bool* seen) {
    *seen = true;
    // Null counts as seen, so callers write -1 and no object body.
    if (p == nullptr) return -1;
    const std::int32_t index = Enter(p, seen);
    // When the hook returns, the result is -1, the same as for null, so callers check HasError
    // before writing it.
    if (index < 0) archive.Damaged("Serializer_c Hash overflow");
    return index;
}

// Reads an index; anything but -1 or a table index is damage. Returns false
// when nothing usable was read.
bool ReadIndex(Serializeable_c& archive, std::int32_t* index) {
    std::int32_t v = -1;
    // A short read fails without a report of its own; the archive's error flag is already set.
    if (!archive.Serialize(&v, 4)) return false;
    if (v < -1 || v >= static_cast<std::int32_t>(kTableSize)) {
        archive.Damaged("Serializer_c: invalid object index %d in '%s' file", v, archive.GetName());
        return false;
    }
    *index = v;
    return true;
}

// Does no range check, so the index must lie within the table; -1 has to be sorted out by the
// caller.
bool EntryEmpty(std::int32_t index) { return Table()[index] == kEmpty; }

void* Entry(std::int32_t index) {
    const std::uintptr_t v = Table()[index];
    return v == kEmpty ? nullptr : reinterpret_cast<void*>(v);
}

}  // namespace

Serializer_c::Serializer_c(const char* class_name) {
    std::size_t n = 0;
    for (; class_name != nullptr && n < sizeof class_name_ - 1 && class_name[n] != 0; ++n)
        class_name_[n] = class_name[n];
    class_name_[n] = 0;
    next_ = g_classes;
    g_classes = this;
    // Making a serializer empties the pointer table, so none may be constructed while a graph is
    // being saved or loaded.
    ClearPointerTable();
}

Serializer_c::~Serializer_c() {
    // Walks the links themselves, so the head of the list needs no special case. After
    // ClearClassList the loop finds nothing and the destructor does no harm to the list.
    for (Serializer_c** link = &g_classes; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

// The newest serializer stands first, so when two share a name the later one is found.
Serializer_c* Serializer_c::Find(const char* class_name) {
    for (Serializer_c* s = g_classes; s != nullptr; s = s->next_)
        if (std::strcmp(s->class_name_, class_name) == 0) return s;
    return nullptr;
}

void Serializer_c::ClearPointerTable() {
    // Returning early also leaves g_nextNumber right: only Enter raises it, and Enter creates the
    // table first.
    if (!g_table) return;  // a fresh table starts empty
    // g_numbers is left as it is, because a slot's number is written again when the slot is next
    // filled through Enter or SetIndexPointer.
    for (std::uint32_t index : g_filled) g_table[index] = kEmpty;
    g_filled.clear();
    g_nextNumber = 0;
}

// Swapping with an empty vector releases the storage too, which clear would keep. The objects
// pointed to are not deleted.
void Serializer_c::ClearStaticPointers() { std::vector<StaticPointer>().swap(g_statics); }

void Serializer_c::ClearClassList() {
    while (g_classes != nullptr) {
        Serializer_c* s = g_classes;
        g_classes = s->next_;
        // Unlinked as well, so a serializer that outlives the list does not point at one that may
        // be gone.
        s->next_ = nullptr;
    }
}

void Serializer_c::SetFatalHook(FatalHook hook) { g_fatal_hook = hook; }

void Serializer_c::ReportFatal(const char* text) {
    if (g_fatal_hook != nullptr) {
        g_fatal_hook(text);
        return;
    }
    SerializerDefaultFatal(text);
}

void Serializer_c::SerializeGraphHeader(Serializeable_c& archive, bool statics) {
    if (!archive.Label("Serializer_c")) return;
    // Writing places pointers by address and reading places them by stored index, so entries left
    // from another graph would be taken for objects of this one.
    ClearPointerTable();
    if (!statics) return;
    if (!archive.IsReading()) {
        std::uint32_t count = static_cast<std::uint32_t>(g_statics.size());
        archive.Serialize(&count, 4);
        for (StaticPointer& entry : g_statics) {
            bool seen = false;
            // Enters the static object before the rest of the graph, so later references to it are
            // written as an index.
            std::int32_t index = IndexForWrite(archive, entry.object, &seen);
            archive.Serialize(&index, 4);
            // A class without a serializer stores only the index. Nothing in the archive says so,
            // so the loading side needs the same serializers registered to stay in step.
            if (Serializer_c* s = Find(entry.class_name)) s->SerializeObject(archive, &entry.object);
        }
        return;
    }
    const std::uint32_t count = archive.ReadU32();
    // Checked before the count is used, because ReadU32 also answers 0 on failure.
    if (archive.HasError()) return;
    // A different count is logged but not fatal; entries are then matched by position as far as
    // both lists reach.
    if (count != g_statics.size()) {
        QXE_LOG(zv::LOG_ERROR, u"Serializer_c", "Serializer_c: number of registered static pointers not match serialized");
    }
    for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
        std::int32_t index = -1;
        if (!ReadIndex(archive, &index)) return;
        if (i >= g_statics.size()) continue;  // no object and no class
        StaticPointer& entry = g_statics[i];
        // Bound before the contents are read, so a reference to this object inside its own data
        // already resolves.
        if (index >= 0) SetIndexPointer(index, entry.object);
        if (Serializer_c* s = Find(entry.class_name)) s->SerializeObject(archive, &entry.object);
    }
}

// Stores the index, then either the "just a pointer" label or a labelled body with the class name.
// The object is entered before its body is written, so an outer object gets a lower number than
// those first met inside it: 0 for the holder, 1 for what it holds.
void Serializer_c::WriteObject(Serializeable_c& archive, void** object) {
    bool seen = true;
    std::int32_t index = IndexForWrite(archive, *object, &seen);
    if (archive.HasError()) return;
    archive.Serialize(&index, 4);
    if (seen) {
        archive.Label("just a pointer");
        return;
    }
    archive.Label("composite object begin");
    char name[32];
    // SerializeString takes a writable buffer because it also reads, so the name goes through a
    // copy.
    std::memcpy(name, class_name_, sizeof name);
    archive.SerializeString(name, sizeof name);
    SerializeObject(archive, object);
    archive.Label("composite object end");
}

void* Serializer_c::ReadObject(Serializeable_c& archive, void** object) {
    std::int32_t index = -1;
    if (!ReadIndex(archive, &index)) return nullptr;
    // An empty slot means this is the first time the index is met, so a body must follow. A filled
    // slot or -1 is followed by the short form.
    if (index != -1 && EntryEmpty(index)) {
        if (!archive.Label("composite object begin")) return nullptr;
        char name[32];
        if (!archive.SerializeString(name, sizeof name)) return nullptr;
        Serializer_c* s = Find(name);
        if (s == nullptr) {
            // The body has no stored length, so an unknown class cannot be skipped and reading
            // must stop.
            archive.Damaged("Serializer_c: unknown class '%s' in '%s' file", name, archive.GetName());
            return nullptr;
        }
        if (g_nesting >= kMaxNesting) {
            archive.Damaged("Serializer_c: objects nested too deep in '%s' file", archive.GetName());
            return nullptr;
        }
        struct Nest {
            Nest() { ++g_nesting; }
            // Lowers the count on every way out, including the early return after the end label.
            ~Nest() { --g_nesting; }
        } nest;
        // With a null *object, SerializerInstance_c creates the object; otherwise the existing one
        // is read in place.
        s->SerializeObject(archive, object);
        if (*object != nullptr) SetIndexPointer(index, *object);
        if (!archive.Label("composite object end")) return nullptr;
        return *object;
    }
    if (!archive.Label("just a pointer")) return nullptr;
    *object = index == -1 ? nullptr : Entry(index);
    return *object;
}

// Stores a bare index with no label or body, so the object itself must come earlier in the archive
// in both directions. Null passes as -1.
void Serializer_c::FixupPointer(Serializeable_c& archive, void** object) {
    if (!archive.IsReading()) {
        bool seen = true;
        std::int32_t index = IndexForWrite(archive, *object, &seen);
        if (archive.HasError()) return;
        if (!seen) {
            archive.Damaged("Serializer_c: Can't fixup pointer in '%s' file", archive.GetName());
            return;
        }
        archive.Serialize(&index, 4);
        return;
    }
    std::int32_t index = -1;
    if (!ReadIndex(archive, &index)) return;
    if (index == -1) {
        *object = nullptr;
        return;
    }
    if (EntryEmpty(index)) {
        archive.Damaged("Serializer_c: Can't fixup pointer in '%s' file", archive.GetName());
        // The caller's pointer keeps its old value here; it changes only when the index resolves.
        return;
    }
    *object = Entry(index);
}

// Stores no contents, only the index. Both sides bring their own object, and the reader ties the
// stored index to its own address so later references find it.
void Serializer_c::SerializeRegisteredPointer(Serializeable_c& archive, void* object) {
    if (!archive.Label("Registered pointer")) return;
    if (!archive.IsReading()) {
        bool seen = true;
        std::int32_t index = IndexForWrite(archive, object, &seen);
        if (!archive.HasError()) archive.Serialize(&index, 4);
        return;
    }
    std::int32_t index = -1;
    if (!ReadIndex(archive, &index)) return;
    // A slot that is already bound keeps its pointer.
    if (index != -1 && EntryEmpty(index)) SetIndexPointer(index, object);
}

void Serializer_c::RegisterStaticPointer(void* object, const char* class_name) {
    if (object == nullptr) return;
    if (g_table) {
        const auto key = reinterpret_cast<std::uintptr_t>(object);
        std::uint32_t index = static_cast<std::uint32_t>(key >> 3) & kTableMask;
        // Follows the same probe order as Enter but adds nothing. An empty slot ends the search,
        // because Enter would have used it; a pointer found in the table is not registered.
        for (std::uint32_t probes = 0; probes < kTableSize && g_table[index] != kEmpty; ++probes) {
            if (g_table[index] == key) return;
            index = (index + kProbeStep) & kTableMask;
        }
    }
    if (g_statics.capacity() == 0) g_statics.reserve(1024);
    StaticPointer entry{object, {}};
    std::size_t n = 0;
    for (; class_name != nullptr && n < sizeof entry.class_name - 1 && class_name[n] != 0; ++n)
        entry.class_name[n] = class_name[n];
    entry.class_name[n] = 0;
    g_statics.push_back(entry);
}

std::int32_t Serializer_c::WriteIndexWord(Serializeable_c& archive, void* object, bool* seen) {
    const std::int32_t index = IndexForWrite(archive, object, seen);
    if (!archive.HasError()) {
        // Serialize takes a writable pointer, so the constant index is copied first.
        std::int32_t word = index;
        archive.Serialize(&word, 4);
    }
    return index;
}

bool Serializer_c::ReadIndexWord(Serializeable_c& archive, std::int32_t* index) { return ReadIndex(archive, index); }

void* Serializer_c::IndexPointer(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(kTableSize)) return nullptr;
    return Entry(index);
}

bool Serializer_c::IsStaticPointer(const void* object) {
    for (const StaticPointer& entry : g_statics)
        if (entry.object == object) return true;
    return false;
}

bool Serializer_c::IsIndexLoaded(std::int32_t index) {
    // Null needs no object to be loaded, so -1 counts as present.
    if (index == -1) return true;
    if (index < 0 || index >= static_cast<std::int32_t>(kTableSize)) return false;
    return !EntryEmpty(index);
}

void Serializer_c::SetIndexPointer(std::int32_t index, void* object) {
    if (index < 0 || index >= static_cast<std::int32_t>(kTableSize)) return;
    // Fill has to run first: it creates the table and with it g_numbers, which the next line
    // writes to.
    Fill(static_cast<std::uint32_t>(index), object == nullptr ? kEmpty : reinterpret_cast<std::uintptr_t>(object));
    g_numbers[index] = static_cast<std::uint32_t>(index);  // a read index is the slot itself
}
