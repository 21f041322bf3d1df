// Serializer archives from arbitrary bytes: version word, labels, blocks,
// strings, object indices, class names, fix-ups and static pointers. Damage
// goes to a fatal hook that returns, so a run continues with the archive's
// error flag set, as the reader must then stop trusting the data.
#include "engine/qvt/kernel/data/serializer.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace {

struct Item;

// Items made by loading are tracked so that a run frees what it made.
std::set<void*> g_heap;

struct Item {
    std::int32_t value = 0;
    char name[24] = {};
    float v[3] = {};
    Item* child = nullptr;
    Item* sibling = nullptr;
    Item* fixup = nullptr;

    static void* operator new(std::size_t size) {
        void* p = ::operator new(size);
        g_heap.insert(p);
        return p;
    }
    static void operator delete(void* p) {
        g_heap.erase(p);
        ::operator delete(p);
    }

    void Serialize(Serializeable_c& archive);
};

SerializerInstance_c<Item> g_items("Item");

void Child(Serializeable_c& archive, Item** p) {
    if (archive.HasError()) return;
    Serializer_c::ReadObject(archive, reinterpret_cast<void**>(p));
}

void Item::Serialize(Serializeable_c& archive) {
    archive.Label("Item");
    archive.Serialize(&value, 4);
    archive.SerializeString(name, sizeof name);
    archive.SerializeVector3(v);
    if (archive.BeginBlock("links")) {
        Child(archive, &child);
        Child(archive, &sibling);
        if (!archive.HasError()) Serializer_c::FixupPointer(archive, reinterpret_cast<void**>(&fixup));
    }
    archive.EndBlock();
}

Item g_static;

void IgnoreFatal(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&IgnoreFatal);
        Serializer_c::RegisterStaticPointer(&g_static, "Item");
        return true;
    }();
    (void)ready;
    if (size > 1 << 16) return 0;
    g_static = Item{};
    Readable_c archive(data, static_cast<std::uint32_t>(size), "fuzz.bin", 0x00010002);
    if (archive.Open()) {
        Serializer_c::SerializeGraphHeader(archive, true);
        Item* root = nullptr;
        if (!archive.HasError()) Serializer_c::ReadObject(archive, reinterpret_cast<void**>(&root));
    }
    archive.Close();
    while (!g_heap.empty()) delete static_cast<Item*>(*g_heap.begin());
    return 0;
}
