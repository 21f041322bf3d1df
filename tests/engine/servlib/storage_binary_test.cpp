#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"
#include "tests/engine/servlib/zip_fixture.h"

namespace {

using namespace servlib;
using bytes_t = std::vector<std::uint8_t>;

// An item of a kind the library does not know, created through the hook: a
// stand-in for the logic variables (kind 128) with a record of its own.
class test_variant_c final : public storage_item_base_c {
public:
    std::int32_t payload = 0;

    bool save(stream_output_c& s, std::uint32_t mode) const override {
        storage_item_base_c::save(s, mode);
        const std::uint8_t tag = 0xAB;
        s.write(&tag, 1);
        s.write(&payload, 4);
        return true;
    }
    bool load(stream_input_c& s, std::uint32_t mode) override {
        if (!storage_item_base_c::load(s, mode)) return false;
        std::uint8_t tag = 0;
        return s.read(&tag, 1) == 1 && tag == 0xAB && s.read(&payload, 4) == 4;
    }
    const char* type_tag() const override { return "variant"; }
    std::uint32_t kind() const override { return 128; }
    storage_item_base_c* clone() const override {
        auto* c = new test_variant_c();
        c->set_name(name());
        c->payload = payload;
        return c;
    }
    void* value_ptr() override { return &payload; }
    void assign(const storage_item_base_c& o) override { payload = static_cast<const test_variant_c&>(o).payload; }
    bool equals(const storage_item_base_c& o) const override {
        return o.kind() == 128 && static_cast<const test_variant_c&>(o).payload == payload;
    }
};

storage_item_base_c* create_variant(std::uint32_t kind) { return kind == 128 ? new test_variant_c() : nullptr; }

class StorageBinary : public ::testing::Test {
protected:
    void SetUp() override {
        storage_create_hook = create_variant;
        silenced_ = message_boxes_silenced;
        message_boxes_silenced = true;  // "unknown storage tag" must not block a test
    }
    void TearDown() override {
        storage_create_hook = nullptr;
        message_boxes_silenced = silenced_;
    }
    bool silenced_ = false;
};

bytes_t save(const storage_folder_c& f) {
    stream_output_memory_c<4096> out;
    EXPECT_TRUE(f.save(out, 0));
    return bytes_t(out.data(), out.data() + out.size());
}

bool load(storage_folder_c& f, const bytes_t& b, std::uint32_t mode = 0) {
    stream_input_memory_c in(b.data(), static_cast<std::uint32_t>(b.size()));
    return f.load(in, mode);
}

bytes_t slcb_pack(const bytes_t& plain, bool fast) {
    buf_granula_c packed;
    EXPECT_TRUE(slcb_compress(plain.data(), static_cast<std::uint32_t>(plain.size()), packed, 0, 4, fast));
    std::memcpy(packed.bytes(), "slcb", 4);
    return bytes_t(packed.bytes(), packed.bytes() + packed.size());
}

// A tree with every kind: sorted and unsorted folders, nameless children, a
// mixed folder, an empty folder, the hook kind, and awkward values.
std::unique_ptr<storage_folder_c> every_kind_tree() {
    auto root = std::make_unique<storage_folder_c>();
    root->add(new storage_int_c("int", -123456));
    root->add(new storage_uint_c("uint", 0xFEDCBA98u));
    root->add(new storage_float_c("float", 2.5f));
    root->add(new storage_double_c("double", -1.0 / 3.0));
    root->add(new storage_str_c("str", storage_name_t("h\xE9llo")));
    root->add(new storage_str_c("empty_str", storage_name_t()));
    const char16_t wide[] = {u'\x416', u'x', u'\xD83D', u'\xDE00', 0};
    root->add(new storage_wstr_c("wstr", storage_wstr_t(wide)));
    const std::string blob = servlib_test::pseudo_random_bytes(300, 9);
    root->add(new storage_file_c("file", blob.data(), static_cast<std::uint32_t>(blob.size())));
    root->add(new storage_file_c("empty_file"));
    auto* variant = new test_variant_c();
    variant->set_name("var");
    variant->payload = 77;
    root->add(variant);

    auto* sorted = new storage_folder_c("sorted");
    for (const char* n : {"m", "b", "z", "b", "a"}) sorted->add(new storage_int_c(n, n[0]));
    sorted->sort(false);
    root->add(sorted);

    auto* nameless = new storage_folder_c("nameless");
    for (int i = 0; i < 3; ++i) nameless->add(new storage_int_c(static_cast<const char*>(nullptr), i));
    nameless->add(new storage_folder_c());
    root->add(nameless);

    auto* mixed = new storage_folder_c("mixed");
    mixed->add(new storage_str_c("named", storage_name_t("v")));
    mixed->add(new storage_str_c(nullptr, storage_name_t("anon")));
    root->add(mixed);
    root->add(new storage_folder_c("empty"));
    return root;
}

TEST_F(StorageBinary, ByteExamplesDecodeAndEncodeExactly) {
    const bytes_t example = {0x02, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x04, 0, 0, 0, 0x03, 0, 0, 0,
                             0x01, 0, 0, 0, 'a', 0x05, 0, 0, 0, 0x01, 0, 0, 0, 'b', 0x02, 0, 0, 0, 'h', 'i'};
    ASSERT_EQ(example.size(), 40u);
    storage_folder_c root;
    ASSERT_TRUE(load(root, example));
    EXPECT_EQ(root.flags(), 2u);
    ASSERT_EQ(root.count(), 2u);
    EXPECT_EQ(root.get_int("a", -1), 5);
    EXPECT_STREQ(root.get_str("b").c_str(), "hi");
    EXPECT_EQ(save(root), example);

    storage_folder_c built;
    built.add(new storage_int_c("a", 5));
    built.add(new storage_str_c("b", storage_name_t("hi")));
    EXPECT_EQ(save(built), example);

    const bytes_t empty = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(save(storage_folder_c()), empty);
    storage_folder_c e;
    ASSERT_TRUE(load(e, empty));
    EXPECT_EQ(e.flags(), 6u);
    EXPECT_EQ(e.count(), 0u);
}

TEST_F(StorageBinary, EveryKindRoundTripsByteIdentical) {
    auto tree = every_kind_tree();
    const bytes_t first = save(*tree);

    storage_folder_c back;
    ASSERT_TRUE(load(back, first));
    EXPECT_TRUE(back.equals(*tree));
    EXPECT_EQ(save(back), first);  // byte-identical re-save

    // Names and order come back; sorted folders stay sorted, flags gain bit 1.
    ASSERT_EQ(back.count(), tree->count());
    for (std::uint32_t i = 0; i < back.count(); ++i)
        EXPECT_STREQ(back.get(i)->name().c_str(), tree->get(i)->name().c_str());
    storage_folder_c* sorted = back.find_folder("sorted");
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(sorted->flags(), storage_folder_sorted | storage_folder_from_stream);
    EXPECT_STREQ(sorted->get(0)->name().c_str(), "a");
    EXPECT_STREQ(sorted->get(4)->name().c_str(), "z");
    EXPECT_EQ(back.find_folder("nameless")->flags() & storage_folder_nameless_children,
              storage_folder_nameless_children);
    EXPECT_EQ(back.find_folder("mixed")->flags() & storage_folder_nameless_children, 0u);
    EXPECT_STREQ(back.find_folder("mixed")->get(1)->name().c_str(), "");
    auto* variant = back.find_item("var");
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->kind(), 128u);
    EXPECT_EQ(static_cast<test_variant_c*>(variant)->payload, 77);
    std::uint32_t size = 0;
    EXPECT_EQ(static_cast<storage_file_c*>(back.find_item("file"))->get_data(size) != nullptr, true);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(back.get_wstr("wstr"), tree->get_wstr("wstr"));

    // The same inside an slcb block, at both levels the game uses.
    for (bool fast : {true, false}) {
        const bytes_t packed = slcb_pack(first, fast);
        stream_input_memory_c in(packed.data(), static_cast<std::uint32_t>(packed.size()));
        EXPECT_EQ(in.size(), first.size());
        storage_folder_c unpacked;
        ASSERT_TRUE(unpacked.load(in, 0));
        EXPECT_EQ(save(unpacked), first);
    }
}

TEST_F(StorageBinary, NamelessChildrenAndFirstChildOnlyMode) {
    storage_folder_c f;
    f.add(new storage_int_c(static_cast<const char*>(nullptr), 1));
    f.add(new storage_int_c(static_cast<const char*>(nullptr), 2));
    const bytes_t b = save(f);
    // flags 6, name 0, count 2, kinds 4 4, then the bare values.
    const bytes_t expected = {6, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(b, expected);

    storage_folder_c first_only;
    ASSERT_TRUE(load(first_only, b, storage_mode_first_child_only));
    ASSERT_EQ(first_only.count(), 2u);
    EXPECT_EQ(first_only.get(0)->get_int(0), 1);
    EXPECT_EQ(first_only.get(1)->get_int(0), 0);  // created, not filled
}

// The record of nested folders, laid out by hand: a named folder inside a
// named one, a nameless-children folder inside that, and a folder with more
// children than the writer gathers kind codes for at once (its codes cross
// a batch).
TEST_F(StorageBinary, NestedFoldersWriteTheExactRecord) {
    bytes_t expected;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto name = [&](const char* n) {
        u32(static_cast<std::uint32_t>(std::strlen(n)));
        for (const char* c = n; *c; ++c) expected.push_back(static_cast<std::uint8_t>(*c));
    };
    storage_folder_c root;
    auto* outer = new storage_folder_c("outer");
    auto* inner = new storage_folder_c("inner");
    inner->add(new storage_str_c("s", storage_name_t("xy")));
    auto* bare = new storage_folder_c("bare");
    bare->add(new storage_int_c(static_cast<const char*>(nullptr), 7));
    bare->add(new storage_folder_c());
    outer->add(inner);
    outer->add(bare);
    root.add(outer);
    auto* wide = new storage_folder_c("wide");
    constexpr std::uint32_t kWide = 150;
    for (std::uint32_t i = 0; i < kWide; ++i) {
        if (i % 3 == 2)
            wide->add(new storage_folder_c("f"));
        else
            wide->add(new storage_uint_c("u", i));
    }
    root.add(wide);

    u32(2), name(""), u32(2), u32(1), u32(1);               // root: flags, name, count, kinds
    u32(2), name("outer"), u32(2), u32(1), u32(1);          // outer
    u32(2), name("inner"), u32(1), u32(3);                  // inner
    name("s"), name("xy");                                  // its string
    u32(6), name("bare"), u32(2), u32(4), u32(1);           // bare: named itself, children nameless
    u32(7);                                                 // the bare int
    u32(6), u32(0);                                         // the bare empty folder: flags 6, count 0
    u32(2), name("wide"), u32(kWide);
    for (std::uint32_t i = 0; i < kWide; ++i) u32(i % 3 == 2 ? 1 : 5);
    for (std::uint32_t i = 0; i < kWide; ++i) {
        if (i % 3 == 2)
            u32(6), name("f"), u32(0);
        else
            name("u"), u32(i);
    }
    const bytes_t first = save(root);
    EXPECT_EQ(first, expected);

    storage_folder_c back;
    ASSERT_TRUE(load(back, first));
    EXPECT_EQ(save(back), expected);
}

TEST_F(StorageBinary, ShortAndForeignStreamsFail) {
    storage_folder_c f;
    EXPECT_FALSE(load(f, {2, 0, 0}));
    EXPECT_EQ(f.flags(), 0xFFFFFFFFu);
    EXPECT_FALSE(load(f, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.flags(), 0xFFFFFFFFu);
    // Undefined flag bits read from a damaged file are kept in memory but
    // never written: the saved tree must load again.
    const bytes_t odd = {0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(load(f, odd));
    EXPECT_EQ(f.flags(), 0xFFFFFFFBu);
    const bytes_t resaved = save(f);
    EXPECT_EQ(resaved, (bytes_t{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    storage_folder_c again;
    EXPECT_TRUE(load(again, resaved));
    // Bit 1 missing: not written by this writer.
    EXPECT_FALSE(load(f, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An unknown kind with a hook that does not know it; then with no hook.
    const bytes_t unknown = {6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 99, 0, 0, 0};
    EXPECT_FALSE(load(f, unknown));
    storage_create_hook = nullptr;
    EXPECT_FALSE(load(f, unknown));

    // Every truncation of a real tree fails cleanly; none reads past the end.
    const bytes_t whole = save(*every_kind_tree());
    storage_create_hook = create_variant;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        storage_folder_c t;
        EXPECT_FALSE(load(t, bytes_t(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
}

TEST_F(StorageBinary, HostileSizesFailBeforeAllocating) {
    // Each case: a root folder with one child whose record claims far more
    // bytes than the stream holds. Nothing that size may be allocated.
    auto with_child = [](std::uint32_t kind, bytes_t record) {
        bytes_t b = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(kind >> (8 * i)));
        b.insert(b.end(), record.begin(), record.end());
        return b;
    };
    const bytes_t huge = {0xF0, 0xFF, 0xFF, 0x3F};  // about 1 GiB
    const bytes_t cases[] = {
        with_child(3, bytes_t{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}),      // 8-bit string length
        with_child(2, bytes_t{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 0}),   // UTF-16 length
        with_child(0, bytes_t{0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x3F, 1, 2, 3}),  // file below the 1 GiB cap
        with_child(0, bytes_t{0, 0, 0, 0, 0x00, 0x00, 0x00, 0x40}),           // file at the cap
        with_child(4, bytes_t{0xFF, 0xFF, 0xFF, 0x05, 'n'}),                  // name length
        {2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 4, 0, 0, 0},          // child count
        {2, 0, 0, 0, huge[0], huge[1], huge[2], huge[3], 'r', 'o', 'o', 't'},  // root name
    };
    for (const bytes_t& b : cases) {
        storage_folder_c f;
        EXPECT_FALSE(load(f, b));
    }

    // Folders nested beyond any real tree are refused, not recursed into.
    bytes_t deep;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) {
        const bytes_t level = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        deep.insert(deep.end(), level.begin(), level.end());
    }
    const bytes_t leaf = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    deep.insert(deep.end(), leaf.begin(), leaf.end());
    storage_folder_c f;
    EXPECT_FALSE(load(f, deep));
}

TEST_F(StorageBinary, SlcbBlocks) {
    // Too short to be a block: held as raw data.
    stream_input_memory_c four("slcb", 4);
    EXPECT_EQ(four.size(), 4u);
    // "slcb" and 7 more bytes: a header that cannot be whole.
    stream_input_memory_c seven("slcb1234567", 11);
    EXPECT_EQ(seven.size(), 0u);

    // An empty source packs to plain_size 0 and reads back empty.
    const bytes_t empty_block = slcb_pack({}, false);
    EXPECT_EQ(empty_block[4] | empty_block[5] | empty_block[6] | empty_block[7], 0);
    stream_input_memory_c empty(empty_block.data(), static_cast<std::uint32_t>(empty_block.size()));
    EXPECT_EQ(empty.size(), 0u);

    // Offsets: the source offset skips bytes, the destination offset keeps
    // what the caller put in front.
    const bytes_t plain = {'a', 'b', 'c', 'd', 'e'};
    buf_granula_c out;
    ASSERT_TRUE(slcb_compress(plain.data(), 5, out, 2, 4, true));
    buf_granula_c back;
    ASSERT_TRUE(slcb_decompress(out.bytes(), out.size(), back, 4, 3));
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(std::memcmp(back.bytes() + 3, "cde", 3), 0);

    // Damaged blocks give empty streams: wrong plain size (both ways), a
    // packed size past the end, a plain size no deflate stream can reach,
    // and corrupted zlib bytes.
    const std::string text = std::string(5000, 'x') + "end";
    const bytes_t good = slcb_pack(bytes_t(text.begin(), text.end()), false);
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        bytes_t b = good;
        b[at] = value;
        stream_input_memory_c in(b.data(), static_cast<std::uint32_t>(b.size()));
        return in.size();
    };
    EXPECT_EQ(damaged(4, static_cast<std::uint8_t>(good[4] + 1)), 0u);
    EXPECT_EQ(damaged(4, static_cast<std::uint8_t>(good[4] - 1)), 0u);
    EXPECT_EQ(damaged(9, static_cast<std::uint8_t>(good[9] + 1)), 0u);
    EXPECT_EQ(damaged(7, 0x7F), 0u);
    EXPECT_EQ(damaged(good.size() - 3, static_cast<std::uint8_t>(good[good.size() - 3] ^ 0xFF)), 0u);
    stream_input_memory_c intact(good.data(), static_cast<std::uint32_t>(good.size()));
    EXPECT_EQ(intact.size(), text.size());
}

TEST_F(StorageBinary, SlcbBodyFromAnOutsideZlibTool) {
    servlib_test::TempFolder dir;
    auto tree = every_kind_tree();
    const bytes_t plain = save(*tree);
    dir.write("plain.bin", std::string(plain.begin(), plain.end()));
    // pigz -11 deflates with its own (zopfli) encoder into a zlib stream.
    ASSERT_EQ(dir.run("pigz -z -11 -c plain.bin > body.zz"), 0);
    const std::string body = dir.read("body.zz");
    bytes_t block = {'s', 'l', 'c', 'b'};
    for (std::uint32_t v : {static_cast<std::uint32_t>(plain.size()), static_cast<std::uint32_t>(body.size())})
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    block.insert(block.end(), body.begin(), body.end());
    stream_input_memory_c in(block.data(), static_cast<std::uint32_t>(block.size()));
    storage_folder_c back;
    ASSERT_TRUE(back.load(in, 0));
    EXPECT_EQ(save(back), plain);
}

TEST_F(StorageBinary, StreamsReadAndGrow) {
    stream_input_memory_c in("0123456789", 10);
    char buf[10];
    EXPECT_EQ(in.read(buf, 6), 6u);
    EXPECT_EQ(in.read(buf, 10), 4u);
    EXPECT_EQ(in.read(buf, 10), 0u);

    stream_output_memory_c<4096> out;
    const std::string a(4000, 'a'), b(200, 'b');
    out.write(a.data(), 4000);
    EXPECT_EQ(out.capacity(), 4096u);
    EXPECT_EQ(out.write(b.data(), 200), 200u);
    EXPECT_EQ(out.capacity(), 4000u + 200u + 4096u);
    EXPECT_EQ(out.size(), 4200u);
}

// Files named through the library's file provider (the game's virtual file
// system), packed or not.
class MapProvider final : public servfile_c {
public:
    std::map<std::string, bytes_t> files;
    int open_count = 0;
    void* open(const char* name) override {
        auto it = files.find(name);
        if (it == files.end()) return nullptr;
        ++open_count;
        return &it->second;
    }
    void close(void*) override { --open_count; }
    std::uint32_t size(void* h) override { return static_cast<std::uint32_t>(static_cast<bytes_t*>(h)->size()); }
    const void* buffer(void* h) override { return static_cast<bytes_t*>(h)->data(); }
};

TEST_F(StorageBinary, FileStreamsThroughTheProvider) {
    auto provider = std::make_unique<MapProvider>();
    MapProvider* p = provider.get();
    const bytes_t tree = save(*every_kind_tree());
    p->files["data/lulib.strg"] = slcb_pack(tree, true);
    p->files["plain.bin"] = {1, 2, 3};
    set_file_provider(std::move(provider));

    stream_input_file_c packed(u"data/lulib.strg", false);
    EXPECT_EQ(packed.size(), tree.size());
    stream_input_file_c plain(u"plain.bin", false);
    EXPECT_EQ(plain.size(), 3u);
    stream_input_file_c missing(u"nope", false);
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(p->open_count, 0);  // every file it opened was closed
    set_file_provider(nullptr);
}

TEST_F(StorageBinary, FileStreamsDirectAndMissing) {
    servlib_test::TempFolder dir;
    const bytes_t tree = save(*every_kind_tree());
    const bytes_t packed = slcb_pack(tree, false);
    dir.write("t.strg", std::string(packed.begin(), packed.end()));
    std::string path = dir.file("t.strg");
    std::u16string wide(path.begin(), path.end());
    stream_input_file_c file(wide.c_str(), true);
    ASSERT_EQ(file.size(), tree.size());
    storage_folder_c back;
    ASSERT_TRUE(back.load(file, 0));
    EXPECT_EQ(save(back), tree);

    std::u16string missing = wide + u".none";
    stream_input_file_c none(missing.c_str(), true);
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace
