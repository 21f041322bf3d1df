/*
 * Checks the archive byte layer and, on top of it, saving and loading linked objects. One
 * Serialize method per type serves both directions, so the order of its calls fixes the layout and
 * a reader must repeat the writer's sequence. An object's body is written where it is first met,
 * later references carry an index, and fix-ups refer to objects already known. Static objects are
 * registered under a label before the header is written or read. A hook turns fatal errors into
 * exceptions, so a test can catch them and continue.
 */
#include "engine/qvt/kernel/data/serializer.h"

#include "tests/engine/qvt/kernel/qxe_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <memory>
#include <vector>

namespace {

struct SerializerFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Leaves the serializer by throwing, so the code behind a fatal error is not reached. The
// exception keeps its own copy of the text.
[[noreturn]] void ThrowingHook(const char* text) { throw SerializerFatal(text); }

// The fatal hook and the static pointers belong to Serializer_c as a whole, not to one archive.
// They are therefore reset before and after each test, or a pointer to a dead World could reach
// the next one.
class SerializerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Serializer_c::SetFatalHook(&ThrowingHook);
        Serializer_c::ClearStaticPointers();
        // mkdtemp replaces the six X characters in place, so the text must be writable and holds
        // the real folder name afterwards.
        std::string pattern = testing::TempDir() + "serializer_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        Serializer_c::SetFatalHook(nullptr);
        Serializer_c::ClearStaticPointers();
        std::error_code ec;
        // The error code form does not throw, so a folder that cannot be removed does not fail the
        // test.
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const char* name) const { return dir_ + name; }

    // Binary mode keeps line-end bytes as they are, which the byte comparisons rely on.
    static std::vector<std::uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
};

// Lowest byte first, so 0x00010003 becomes 03 00 01 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// ---------------------------------------------------------------------------
// The byte layer

TEST_F(SerializerTest, ReaderAcceptsOlderMinorRefusesNewerAndStopsOnOtherMajor) {
    // The high half is the major version and the low half the minor one, so this archive is
    // version 1.3 and consists of nothing else.
    const std::vector<std::uint8_t> image = Le32(0x00010003);

    Readable_c newer_reader(image.data(), 4, "a.bin", 0x00010005);
    EXPECT_TRUE(newer_reader.Open());
    // The reader reports the version stored in the archive, 1.3, not the 1.5 it supports.
    EXPECT_EQ(newer_reader.GetVersion(), 0x00010003u);

    qxetest::Capture();
    // A reader for 1.2 refuses the newer 1.3 with a log line and a false result, while another
    // major version below is fatal.
    Readable_c older_reader(image.data(), 4, "a.bin", 0x00010002);
    EXPECT_FALSE(older_reader.Open());
    EXPECT_NE(qxetest::Captured().find("archive is newer version then executable, 10003"),
              std::string::npos);

    Readable_c other_major(image.data(), 4, "a.bin", 0x00020000);
    try {
        other_major.Open();
        FAIL() << "a major version mismatch must be fatal";
    } catch (const SerializerFatal& e) {
        EXPECT_STREQ(e.what(), "Serializeable_c: archive 'a.bin' is v.1.3, and this binary only supports v.2.0");
    }

    // The pointer is valid, but a size of 0 leaves no room for the four version bytes.
    Readable_c empty(image.data(), 0, "empty.bin", 0x00010000);
    EXPECT_FALSE(empty.Open());
    EXPECT_TRUE(empty.HasError());
}

TEST_F(SerializerTest, LabelsHashIgnoringCaseAndCrcLabelsDoNot) {
    EXPECT_EQ(Serializeable_c::LabelHash("Camera_c"), Serializeable_c::LabelHash("camera_c"));
    EXPECT_NE(Serializeable_c::Crc32("Camera_c"), Serializeable_c::Crc32("camera_c"));
    // The standard CRC-32 check value.
    EXPECT_EQ(Serializeable_c::Crc32("123456789"), 0xCBF43926u);
    // The letters are lowered first: "a" is 0x61, and "b", 0x62, is shifted left by one to 0xC4.
    // Exclusive or joins them to 0xA5.
    EXPECT_EQ(Serializeable_c::LabelHash("AB"), 0x61u ^ 0xC4u);
}

TEST_F(SerializerTest, BlocksStringsAndShortData) {
    // The fixture made neither "sub" nor "dir", so the writer has to create the folders on the
    // way.
    const std::string path = Path("sub/dir/blocks.bin");
    {
        Writeable_c w(path.c_str(), 0x00010000);
        ASSERT_TRUE(w.Open());
        // A block's size field counts its own four bytes, so an empty block stores 4 and "Data"
        // stores 4 + 8 = 12.
        w.BeginBlock("Empty");
        w.EndBlock();
        w.BeginBlock("Data");
        std::uint32_t a = 7, b = 9;
        w.Serialize(&a, 4);
        w.Serialize(&b, 4);
        w.EndBlock();
        char long_text[41];
        std::memset(long_text, 'x', 40);
        long_text[40] = 0;
        // Of the 40 characters 31 are kept, since the limit of 32 includes the terminator.
        w.SerializeString(long_text, 32);
        std::uint32_t tail = 0xABCD;
        w.Serialize(&tail, 4);
        EXPECT_TRUE(w.Close());
        EXPECT_FALSE(w.HasError());
    }
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    // version, (crc, size 4), (crc, size 12, 8 bytes), (len 31, 32 bytes), tail
    ASSERT_EQ(bytes.size(), 4u + 8 + 16 + 36 + 4);
    // By offset: version at 0, "Empty" at 4 with its size at 8, "Data" at 12 with its size at 16
    // and its values at 20, string length at 28, text at 32, tail at 64.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 12), Le32(4));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 20), Le32(12));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 28, bytes.begin() + 32), Le32(31));

    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), 0x00010000);
    ASSERT_TRUE(r.Open());
    // False means the block has no content. EndBlock is still called, as it is for a filled one.
    EXPECT_FALSE(r.BeginBlock("Empty"));
    r.EndBlock();
    EXPECT_TRUE(r.BeginBlock("Data"));
    std::uint32_t first = 0;
    r.Serialize(&first, 4);
    EXPECT_EQ(first, 7u);
    r.EndBlock();  // skips the second value
    char text[32];
    ASSERT_TRUE(r.SerializeString(text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(31, 'x'));
    // Getting the right value here proves that the skipped block and the string left the position
    // exactly at the tail.
    EXPECT_EQ(r.ReadU32(), 0xABCDu);
    EXPECT_FALSE(r.HasError());

    // Reading past the end sets the sticky error flag.
    EXPECT_FALSE(r.Serialize(&first, 4));
    EXPECT_TRUE(r.HasError());

    // A stored length that does not fit the caller's buffer is refused.
    Readable_c small(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), 0x00010000);
    ASSERT_TRUE(small.Open());
    // Steps over both blocks to reach the string, whose stored length of 31 cannot fit the 16-byte
    // buffer.
    small.BeginBlock("Empty");
    small.EndBlock();
    small.BeginBlock("Data");
    small.EndBlock();
    char tiny[16];
    EXPECT_FALSE(small.SerializeString(tiny, sizeof tiny));
    // The refused read still leaves an empty text in the buffer.
    EXPECT_EQ(tiny[0], 0);
    EXPECT_TRUE(small.HasError());

    // A label that differs is fatal.
    Readable_c wrong(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), 0x00010000);
    ASSERT_TRUE(wrong.Open());
    EXPECT_THROW(wrong.BeginBlock("Other"), SerializerFatal);
}

TEST_F(SerializerTest, BufferedWriterMatchesPlainWriterAcrossBufferBoundaries) {
    // Takes the base type, so the same sequence of calls runs through the plain writer and the
    // buffered one.
    auto write = [&](Writeable_c& w) {
        ASSERT_TRUE(w.Open());
        std::vector<std::uint8_t> chunk(1000);
        for (int i = 0; i < 10; ++i) {
            // The value depends on both the round and the position, so bytes lost, repeated or
            // moved at a buffer edge change the file.
            for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<std::uint8_t>(i * 31 + k);
            w.BeginBlock("Chunk");
            // A null source still adds its three bytes to the archive, as the size check below
            // confirms.
            w.Serialize(nullptr, 3);
            w.Serialize(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
            w.EndBlock();
        }
        // 4 + 10 * 1011 = 10114 bytes. The size is asked for before Close, so it has to include
        // bytes still waiting in the buffer.
        EXPECT_EQ(w.GetSize(), 4u + 10 * (8 + 1003));
        EXPECT_TRUE(w.Close());
    };
    {
        Writeable_c plain(Path("plain.bin").c_str(), 0x00010000);
        write(plain);
    }
    {
        BufferedWriteable_c buffered(Path("buffered.bin").c_str(), 0x00010000);
        write(buffered);
    }
    EXPECT_EQ(ReadFile(Path("plain.bin")), ReadFile(Path("buffered.bin")));
}

TEST_F(SerializerTest, WriterToAnUncreatableFileFails) {
    {
        // Creates a plain file where the path below needs a folder, so that folder cannot be made.
        std::ofstream blocker(Path("file"));
    }
    Writeable_c w(Path("file/inside.bin").c_str(), 0x00010000);
    EXPECT_FALSE(w.Open());
    EXPECT_TRUE(w.HasError());
    std::uint32_t v = 1;
    // After a failed Open a write is refused and returns false.
    EXPECT_FALSE(w.Serialize(&v, 4));
}

// ---------------------------------------------------------------------------
// Object graphs

struct World;

// One object of a linked graph. The child, other and empty pointers are written with the object
// they lead to, while parent and world carry a mere reference.
struct Node {
    std::int32_t value = 0;
    char name[16] = {};
    Node* child = nullptr;
    Node* other = nullptr;
    Node* empty = nullptr;
    Node* parent = nullptr;  // written as a fix-up
    World* world = nullptr;  // a registered static object

    void Serialize(Serializeable_c& archive);

    // Nodes made by loading are tracked, so a load that stops half-way can
    // free what it made.
    static inline std::set<void*> heap;
    // Runs for a single "new Node" but not for nodes inside a Graph or a vector, so the set holds
    // no node that has another owner.
    static void* operator new(std::size_t size) {
        void* p = ::operator new(size);
        heap.insert(p);
        return p;
    }
    static void operator delete(void* p) {
        heap.erase(p);
        ::operator delete(p);
    }
    // Each delete removes its own entry from the set, so the loop takes the first entry afresh
    // each time. Nodes do not delete what they point to, so the order is free and shared nodes go
    // once.
    static void DeleteHeap() {
        while (!heap.empty()) delete static_cast<Node*>(*heap.begin());
    }
};

struct World {
    std::int32_t day = 0;
    void Serialize(Serializeable_c& archive) {
        archive.Label("World");
        archive.Serialize(&day, 4);
    }
};

// Ties the label to the type. Reading names no type in its call, so the label stored in the
// archive has to lead to one of these instances.
SerializerInstance_c<Node> g_node_serializer("Node");
SerializerInstance_c<World> g_world_serializer("World");

// Writing goes through the instance of the pointer's type, while reading uses a static function
// that finds the type from the archive.
void SerializeNodePointer(Serializeable_c& archive, Node** p) {
    if (archive.IsReading())
        Serializer_c::ReadObject(archive, reinterpret_cast<void**>(p));
    else
        g_node_serializer.WriteObject(archive, reinterpret_cast<void**>(p));
}

// Runs for both directions, so adding, removing or moving a call changes the archive layout.
// Following child and other makes it recursive: a node's whole subtree is stored before its own
// fix-ups.
void Node::Serialize(Serializeable_c& archive) {
    archive.Label("Node");
    archive.Serialize(&value, 4);
    archive.SerializeString(name, sizeof name);
    SerializeNodePointer(archive, &child);
    SerializeNodePointer(archive, &other);
    SerializeNodePointer(archive, &empty);
    // A fix-up stores no body, so its target must already be known, either as an object met
    // earlier or as a registered static. Null is allowed, as for the root's parent.
    Serializer_c::FixupPointer(archive, reinterpret_cast<void**>(&parent));
    Serializer_c::FixupPointer(archive, reinterpret_cast<void**>(&world));
}

// root -> a, root -> b; a.child == b.child == shared; b.parent is a fix-up
// to a, which is complete by the time b is read; every node refers to the
// static world.
struct Graph {
    World world;
    Node root, a, b, shared;
    Graph() {
        root.value = 1;
        std::strcpy(root.name, "root");
        a.value = 2;
        std::strcpy(a.name, "a");
        b.value = 3;
        std::strcpy(b.name, "b");
        shared.value = 4;
        std::strcpy(shared.name, "shared");
        root.child = &a;
        root.other = &b;
        a.child = &shared;
        b.child = &shared;
        b.parent = &a;
        // The world belongs to the Graph itself, so each graph refers to its own and not to a
        // common one.
        for (Node* n : {&root, &a, &b, &shared}) n->world = &world;
        world.day = 42;
    }
};

// The order is header, registered world, root object, and ReadGraph repeats it call by call.
void WriteGraph(Writeable_c& w, World* world, Node* root) {
    ASSERT_TRUE(w.Open());
    Serializer_c::SerializeGraphHeader(w, true);
    Serializer_c::SerializeRegisteredPointer(w, world);
    // WriteObject wants the address of a pointer, so a local copy is passed.
    Node* p = root;
    g_node_serializer.WriteObject(w, reinterpret_cast<void**>(&p));
    EXPECT_TRUE(w.Close());
}

// Gives null when the archive cannot be opened or its error flag is set, and lets fatal exceptions
// through. On success the caller owns the loaded nodes.
Node* ReadGraph(const std::vector<std::uint8_t>& bytes, World* world) {
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "graph.bin", 0x00010000);
    if (!r.Open()) return nullptr;
    Serializer_c::SerializeGraphHeader(r, true);
    Serializer_c::SerializeRegisteredPointer(r, world);
    Node* root = nullptr;
    Serializer_c::ReadObject(r, reinterpret_cast<void**>(&root));
    return r.HasError() ? nullptr : root;
}

// Relies on the shape built by Graph. The shared node hangs below both a and b, so it is looked up
// through a alone and deleted once, before the node that leads to it.
void DeleteGraph(Node* root) {
    if (root == nullptr) return;
    Node* shared = root->child ? root->child->child : nullptr;
    delete shared;
    delete root->child;
    delete root->other;
    delete root;
}

// Writes the graph to a file with its world registered as a static object.
template <class Writer>
void WriteGraphFile(Graph& graph, const std::string& path) {
    // Must come before the graph is written, because each node's world fix-up needs a known
    // target. The entry stays until ClearStaticPointers is called.
    Serializer_c::RegisterStaticPointer(&graph.world, "World");
    Writer w(path.c_str(), 0x00010000);
    WriteGraph(w, &graph.world, &graph.root);
}

TEST_F(SerializerTest, EqualGraphsWriteEqualBytesWhereverTheyLive) {
    // Object numbers follow the order objects are met, not their addresses.
    auto first = std::make_unique<Graph>();
    // Kept alive between the two graphs so that the second one lies at clearly different
    // addresses.
    std::vector<std::unique_ptr<Graph>> spacers;
    for (int i = 0; i < 7; ++i) spacers.push_back(std::make_unique<Graph>());
    auto second = std::make_unique<Graph>();
    WriteGraphFile<Writeable_c>(*first, Path("first.bin"));
    // Removes the first graph's world before the second one is registered under the same label.
    Serializer_c::ClearStaticPointers();
    WriteGraphFile<Writeable_c>(*second, Path("second.bin"));
    EXPECT_EQ(ReadFile(Path("first.bin")), ReadFile(Path("second.bin")));
}

TEST_F(SerializerTest, GraphRoundTripsWithSharedNullFixupsAndStatics) {
    Graph graph;
    const std::string path = Path("graph.bin");
    WriteGraphFile<BufferedWriteable_c>(graph, path);
    const std::vector<std::uint8_t> bytes = ReadFile(path);

    World loaded_world;  // the static object as it exists before loading
    // Swaps the written world for the one to load into, so the label "World" now leads to
    // loaded_world.
    Serializer_c::ClearStaticPointers();
    Serializer_c::RegisterStaticPointer(&loaded_world, "World");
    Node* root = ReadGraph(bytes, &loaded_world);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(loaded_world.day, 42);  // filled in place from the header
    EXPECT_EQ(root->value, 1);
    EXPECT_STREQ(root->name, "root");
    ASSERT_NE(root->child, nullptr);
    ASSERT_NE(root->other, nullptr);
    EXPECT_STREQ(root->child->name, "a");
    EXPECT_STREQ(root->other->name, "b");
    ASSERT_NE(root->child->child, nullptr);
    EXPECT_EQ(root->child->child, root->other->child) << "the shared object is loaded once";
    EXPECT_EQ(root->child->child->value, 4);
    EXPECT_EQ(root->empty, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    // The fix-up leads to the loaded copy of a, not to the address a had when it was written.
    EXPECT_EQ(root->other->parent, root->child);
    EXPECT_EQ(root->child->parent, nullptr);
    EXPECT_EQ(root->world, &loaded_world);
    EXPECT_EQ(root->child->child->world, &loaded_world);

    // Writing the loaded graph again gives an archive of the same layout
    // (indices are hashed from addresses, so only their values may differ).
    {
        BufferedWriteable_c w(Path("again.bin").c_str(), 0x00010000);
        // The loaded world is still registered here, as the nodes' fix-ups need it.
        WriteGraph(w, &loaded_world, root);
    }
    EXPECT_EQ(ReadFile(Path("again.bin")).size(), bytes.size());
    DeleteGraph(root);
}

TEST_F(SerializerTest, SecondReferenceIsIndexAndJustAPointer) {
    Node shared;
    Node* refs[2] = {&shared, &shared};
    Node* none = nullptr;
    const std::string path = Path("refs.bin");
    {
        Writeable_c w(path.c_str(), 0x00010000);
        ASSERT_TRUE(w.Open());
        // The node's world is null and nothing is registered, so the archive needs no static
        // object.
        Serializer_c::SerializeGraphHeader(w, false);
        g_node_serializer.WriteObject(w, reinterpret_cast<void**>(&refs[0]));
        // Taken after the first reference with its full body, so the difference below covers just
        // the second reference and the null one.
        const std::int32_t before_second = static_cast<std::int32_t>(w.GetSize());
        g_node_serializer.WriteObject(w, reinterpret_cast<void**>(&refs[1]));
        g_node_serializer.WriteObject(w, reinterpret_cast<void**>(&none));
        // Each of the two takes 4 bytes of index and 4 bytes of label, so 2 * 8 = 16.
        EXPECT_EQ(static_cast<std::int32_t>(w.GetSize()) - before_second, 16) << "index + label, twice";
        w.Close();
    }
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    // The null reference: index -1 and the label "just a pointer".
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end() - 4), Le32(0xFFFFFFFFu));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              Le32(Serializeable_c::LabelHash("just a pointer")));

    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "refs.bin", 0x00010000);
    ASSERT_TRUE(r.Open());
    Serializer_c::SerializeGraphHeader(r, false);
    Node* first = nullptr;
    Node* second = nullptr;
    // Starts out non-null, so the null seen later must come from the read.
    Node* third = reinterpret_cast<Node*>(&shared);
    Serializer_c::ReadObject(r, reinterpret_cast<void**>(&first));
    Serializer_c::ReadObject(r, reinterpret_cast<void**>(&second));
    Serializer_c::ReadObject(r, reinterpret_cast<void**>(&third));
    EXPECT_FALSE(r.HasError());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(third, nullptr);
    // first and second are the same object, so it is deleted once.
    delete first;
}

TEST_F(SerializerTest, FixupOfAnUnknownObjectIsFatal) {
    Node stranger;
    Node* p = &stranger;
    Writeable_c w(Path("fixup.bin").c_str(), 0x00010000);
    ASSERT_TRUE(w.Open());
    Serializer_c::SerializeGraphHeader(w, false);
    // The node was neither written before nor registered as a static, so no index exists that the
    // fix-up could store.
    EXPECT_THROW(Serializer_c::FixupPointer(w, reinterpret_cast<void**>(&p)), SerializerFatal);
}

TEST_F(SerializerTest, StaticCountMismatchIsReportedAndReadingGoesOn) {
    Graph graph;
    const std::string path = Path("statics.bin");
    WriteGraphFile<Writeable_c>(graph, path);
    Serializer_c::ClearStaticPointers();  // nothing registered on the reading side
    World loaded;
    qxetest::Capture();
    // The archive's static entry has no object here, so the world's body in
    // the header is not read and the labels that follow do not match.
    EXPECT_THROW(ReadGraph(ReadFile(path), &loaded), SerializerFatal);
    // The mismatch is logged before the exception, so it does not stop the read by itself. The
    // later label is what ends it.
    EXPECT_NE(qxetest::Captured().find(
                  "Serializer_c: number of registered static pointers not match serialized"),
              std::string::npos);
}

// A damaged archive is reported (fatal hook or error flag), never read past.
TEST_F(SerializerTest, DamagedArchivesAreReportedNotTrusted) {
    Graph graph;
    const std::string path = Path("damaged.bin");
    WriteGraphFile<BufferedWriteable_c>(graph, path);
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    // Loads one version of the bytes and answers true only if the whole sequence ran without an
    // exception or the error flag.
    auto load = [&](const std::vector<std::uint8_t>& data) -> bool {
        World loaded;
        // Each call has its own World on the stack, so the entry left by the previous call must go
        // before the new one is registered.
        Serializer_c::ClearStaticPointers();
        Serializer_c::RegisterStaticPointer(&loaded, "World");
        Node* root = nullptr;
        bool ok = false;
        Readable_c r(data.data(), static_cast<std::uint32_t>(data.size()), "damaged.bin", 0x00010000);
        try {
            if (r.Open()) {
                Serializer_c::SerializeGraphHeader(r, true);
                Serializer_c::SerializeRegisteredPointer(r, &loaded);
                Serializer_c::ReadObject(r, reinterpret_cast<void**>(&root));
                ok = !r.HasError();
            }
        } catch (const SerializerFatal&) {
        }
        // Frees a half-built graph as well as a complete one. Walking from root would not do,
        // since root may still be null after an exception.
        Node::DeleteHeap();
        return ok;
    };
    // Tries each shorter length, starting with no bytes. Even the loss of the last byte must be
    // noticed.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<std::uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(load(shorter)) << "cut at " << cut;
    }
    EXPECT_TRUE(load(bytes));
    // Every single-byte change is caught or harmless; none reads out of bounds.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::vector<std::uint8_t> changed = bytes;
        // Exclusive or with a non-zero value is certain to change the byte.
        changed[at] ^= 0x5A;
        // The result is ignored, because a change in plain data such as a node's value can still
        // load. What matters is that the call returns.
        load(changed);
    }
}

TEST_F(SerializerTest, DeeplyNestedObjectsAreDamageNotAStackOverflow) {
    // These nodes live in the vector, so they are not in the tracking set and DeleteHeap leaves
    // them alone.
    std::vector<Node> chain(1100);
    // Links each node to the next, which puts each object's body inside that of the one before.
    // The last node keeps a null child.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].child = &chain[i + 1];
    const std::string path = Path("deep.bin");
    {
        BufferedWriteable_c w(path.c_str(), 0x00010000);
        ASSERT_TRUE(w.Open());
        Serializer_c::SerializeGraphHeader(w, false);
        Node* root = &chain[0];
        // Writing all 1100 levels succeeds. The depth limit shows when the archive is read back.
        g_node_serializer.WriteObject(w, reinterpret_cast<void**>(&root));
        ASSERT_TRUE(w.Close());
    }
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "deep.bin", 0x00010000);
    ASSERT_TRUE(r.Open());
    Serializer_c::SerializeGraphHeader(r, false);
    Node* root = nullptr;
    try {
        Serializer_c::ReadObject(r, reinterpret_cast<void**>(&root));
        // Records the failure without leaving the test, so the nodes are still freed below.
        ADD_FAILURE() << "nesting past the limit must be reported";
    } catch (const SerializerFatal& e) {
        EXPECT_STREQ(e.what(), "Serializer_c: objects nested too deep in 'deep.bin' file");
    }
    // Loading stopped in the middle of the chain, so the nodes made so far are found through the
    // tracking set instead of through root.
    Node::DeleteHeap();
}

}  // namespace
