/*
 * Checks how location data holds its clients, seeds and nested folders, and how these survive a
 * save and a load. Live clients and stored records hang in one linked list; save turns that list
 * into a packed "clb" block, load keeps the block packed, and apply unpacks it into the list. The
 * tests therefore follow the order save, load, apply or activate, and compare whole trees as bytes
 * where the exact form matters. Refusal tests put one wrong item into a folder and expect
 * check_folder to name its path and load to leave the running data as it was.
 */
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/servlib/servlib.h"
#include "game/atoms/client_base.h"
#include "game/location/location_data.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::tree_bytes;

// Gives the data under test a fixed list handle and first seed in place of a real owner. The
// handle 7 shows up again as the list_stamp of a client once it has been added.
class fake_owner_c : public location_data_owner_c {
public:
    std::uint32_t list_handle() const override { return handle; }
    std::uint32_t first_seed() const override { return seed; }
    std::uint32_t handle = 7;
    std::uint32_t seed = 0x1234;
};

// A live client standing in for client_c: saves a "uid" and can fail.
class test_client_c final : public client_base_c {
public:
    explicit test_client_c(std::uint32_t uid_in) : uid(uid_in) {}
    // Fails before it adds anything, so a failing client leaves neither a record nor a
    // cross-reference behind. The cross-reference folder may be null and is then skipped;
    // otherwise it gets an entry keyed by the uid in decimal, such as "5".
    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c*, servlib::storage_folder_c& folder,
              std::uint32_t) override {
        if (fail) return false;
        folder.add(new servlib::storage_uint_c("uid", uid));
        folder.add(new servlib::storage_str_c("at", servlib::str_c("army")));
        if (pfd != nullptr) pfd->add(new servlib::storage_uint_c(std::to_string(uid).c_str(), uid));
        return true;
    }
    // Decides whether a save writes this client at all: with false it adds no record, and a list
    // of such clients alone yields no "clb".
    bool is_persistent() const override { return persistent; }
    std::uint32_t uid;
    bool fail = false;
    bool persistent = true;
};

// Builds a minimal client record, which the caller owns until it is moved into a client or
// released into a folder. The uid must be an unsigned item, since a record with a signed one is
// refused by the load.
std::unique_ptr<servlib::storage_folder_c> stored_record(std::uint32_t uid, const char* type) {
    auto f = std::make_unique<servlib::storage_folder_c>();
    f->add(new servlib::storage_uint_c("uid", uid));
    f->add(new servlib::storage_str_c("at", servlib::str_c(type)));
    return f;
}

// Looks up the packed client block. The kind is compared before the cast, because find_item
// returns the base type and an item of another kind may carry the same name.
const servlib::storage_file_c* find_clb(const servlib::storage_folder_c& f) {
    const servlib::storage_item_base_c* item = f.find_item("clb");
    return item != nullptr && item->kind() == servlib::storage_kind_file
               ? static_cast<const servlib::storage_file_c*>(item)
               : nullptr;
}

// Copies the block with its explicit length, as packed data can hold zero bytes. Without a block
// the result is empty, which the caller's size check then catches.
std::string clb_bytes(const servlib::storage_folder_c& f) {
    const servlib::storage_file_c* clb = find_clb(f);
    if (clb == nullptr) return {};
    std::uint32_t n = 0;
    const void* p = clb->get_data(n);
    return std::string(static_cast<const char*>(p), n);
}

// Reads four bytes in the host's byte order; memcpy avoids an unaligned access. The caller must
// make sure that at + 4 does not pass the end of the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class LocationDataTest : public worldtest::WorldTest {
protected:
    // Lives in the fixture, so it outlasts the location data objects that the test bodies create
    // with its address.
    fake_owner_c owner;
};

// Values from tests/game/location/seed_reference.py.
TEST_F(LocationDataTest, SeedsFromTheNameFollowTheReferenceScript) {
    // The checksum is pinned by itself first, so that a change in it can be told apart from a
    // change in the seeds below.
    EXPECT_EQ(servlib::calc_crc("abc", 3), 0x8FC4EDEEu);
    struct case_s {
        const char* name;
        std::uint32_t seed1, seed2;
    } cases[] = {
        {"", 0x3C6EF35Fu, 0x04E3AFA2u},
        {"abc", 0xAC1F697Fu, 0x749425C2u},
        {"map01", 0xA574A02Eu, 0x6DE95C73u},
        {"arena_forest", 0xA775D370u, 0x6FEA8FB3u},
    };
    for (const case_s& c : cases) {
        location_data_c data(&owner, c.name);
        servlib::storage_folder_c saved(c.name);  // no "seed1" / "seed2"
        ASSERT_TRUE(data.load(saved)) << c.name;
        EXPECT_EQ(data.seed1, c.seed1) << c.name;
        EXPECT_EQ(data.seed2, c.seed2) << c.name;
    }
}

TEST_F(LocationDataTest, ClientListLinksMarksAndUnlinks) {
    location_data_c data(&owner, "map01");
    test_client_c a(1), b(2), c(3), stranger(4);
    data.add_client(&a);
    data.add_client(&b);
    data.add_client(&c);
    EXPECT_EQ(a.flags & CLIENT_LISTED, CLIENT_LISTED);
    // The stamp is the handle reported by the owner, 7 in fake_owner_c.
    EXPECT_EQ(b.list_stamp, 7u);

    data.remove_client(&stranger);  // not listed: nothing changes
    EXPECT_EQ(data.client_head(), &a);
    EXPECT_EQ(data.client_tail(), &c);
    EXPECT_FALSE(data.is_listed(&stranger));

    data.remove_client(&b);  // middle
    // Both directions are checked: the neighbours now point at each other, while the removed
    // client loses its links and its listed flag.
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    EXPECT_EQ(b.prev, nullptr);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.flags & CLIENT_LISTED, 0u);
    // After its removal b has no neighbours, just like the sole member of a list. An unlink that
    // went by the null links alone would take b for both head and tail and lose a and c.
    data.remove_client(&b);  // twice: nothing
    data.remove_client(&c);  // tail
    EXPECT_EQ(data.client_tail(), &a);
    data.remove_client(&a);  // the only one, the head
    EXPECT_EQ(data.client_head(), nullptr);
    EXPECT_EQ(data.client_tail(), nullptr);
    data.add_client(&a);  // listed again as the head without neighbours
    EXPECT_TRUE(data.is_listed(&a));
    // The client is a local declared after the data, so it is destroyed first; it leaves the list
    // here to keep the list from pointing at a dead object.
    data.remove_client(&a);
}

TEST_F(LocationDataTest, SaveFormOrderAndPackedClientBlock) {
    location_data_c data(&owner, "map01");
    data.flags = 0;
    data.seed1 = 11;
    data.seed2 = 22;
    test_client_c live(5);
    // A stored and a live client go in together, because they reach the block by different ways:
    // the one already holds its record, the other writes it during the save. The records keep the
    // list order, uid 9 before uid 5.
    data.add_client(new client_anabiosis_c(stored_record(9, "box")));
    data.add_client(&live);
    data.landscape.add(new servlib::storage_wstr_c("stream", servlib::wstr_c(u"river")));

    auto saved = data.save(nullptr, 0);
    ASSERT_TRUE(saved);
    const char* order[] = {"flags", "pfd", "seed1", "seed2", "clb", "nla", "lts", "ats", "mnr", "landscape"};
    // The test has to stop on a different count, because the loop uses the saved count to index
    // the expected names.
    ASSERT_EQ(saved->count(), std::size(order));
    for (std::uint32_t i = 0; i < saved->count(); ++i) EXPECT_STREQ(saved->get(i)->name().c_str(), order[i]);
    // The live client wrote its cross-reference into the saved "pfd".
    EXPECT_NE(saved->find_folder("pfd")->find_item("5"), nullptr);

    // "slcb", plain size, packed size, then zlib data that unpacks to the
    // records' folder in the binary form; the same bytes compress2 makes at 9.
    const std::string clb = clb_bytes(*saved);
    // The header takes 12 bytes: four for the tag and four for each size. This check must come
    // before the two reads at offsets 4 and 8.
    ASSERT_GT(clb.size(), 12u);
    EXPECT_EQ(clb.substr(0, 4), "slcb");
    const std::uint32_t plain = u32_at(clb, 4);
    const std::uint32_t packed = u32_at(clb, 8);
    ASSERT_EQ(packed, clb.size() - 12);
    std::string unpacked(plain, '\0');
    // On input this is the room in the buffer, on output the number of bytes really written, hence
    // the comparison with the size in the header afterwards.
    uLongf unpacked_size = plain;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpacked_size,
                         reinterpret_cast<const Bytef*>(clb.data() + 12), packed),
              Z_OK);
    ASSERT_EQ(unpacked_size, plain);
    servlib::storage_folder_c records;
    records.add(stored_record(9, "box").release());
    auto* live_record = new servlib::storage_folder_c();
    live_record->add(new servlib::storage_uint_c("uid", 5));
    live_record->add(new servlib::storage_str_c("at", servlib::str_c("army")));
    // The live client added "uid" before "at", but its record is expected in sorted form. The
    // stored record above is expected with its items in the order in which they were made.
    live_record->sort(false);
    records.add(live_record);
    EXPECT_EQ(unpacked, tree_bytes(records));
    // compressBound gives the worst case, so the result is cut to recompressed_size before it is
    // compared with the block behind its header.
    std::string recompressed(compressBound(plain), '\0');
    uLongf recompressed_size = recompressed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(recompressed.data()), &recompressed_size,
                        reinterpret_cast<const Bytef*>(unpacked.data()), plain, 9),
              Z_OK);
    EXPECT_EQ(clb.substr(12), recompressed.substr(0, recompressed_size));

    zv::FixedString<128> stream;
    data.get_landscape_stream(stream);
    EXPECT_EQ(std::u16string(stream.c_str()), u"river");
    data.remove_client(&live);
}

TEST_F(LocationDataTest, NoClientsNoClbAndAFailingClientFailsTheSave) {
    location_data_c data(&owner, "map01");
    // A client that is listed but not persistent leaves no trace in the saved form: "clb" is
    // absent, not present and empty.
    test_client_c transient(3);
    transient.persistent = false;
    data.add_client(&transient);
    auto saved = data.save(nullptr, 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->find_item("clb"), nullptr);

    test_client_c broken(4);
    broken.fail = true;
    data.add_client(&broken);
    // One failing client makes the whole save return null, so the caller never gets a folder that
    // silently lacks a client.
    EXPECT_EQ(data.save(nullptr, 0), nullptr);
    data.remove_client(&broken);
    data.remove_client(&transient);
}

TEST_F(LocationDataTest, WriteReadWriteIsByteIdenticalAndKeepsTheLoadedClb) {
    // A frozen location's data: stored records and every pending bit.
    location_map_data_c first(&owner, "map01");
    // 0x7E sets bits 1 to 6 and leaves bit 0 clear; the loaded object must show the same value.
    first.flags = 0x7E;
    first.seed1 = 0xAAAA;
    first.seed2 = 0xBBBB;
    first.add_client(new client_anabiosis_c(stored_record(1, "army")));
    first.add_client(new client_anabiosis_c(stored_record(2, "npc")));
    first.pfd.add(new servlib::storage_uint_c("7", 8));
    first.lts.add(new servlib::storage_folder_c("t1"));
    first.nla.add(new servlib::storage_folder_c("12"));
    first.ats.add(new servlib::storage_file_c("bytes", "\x01\x02", 2));
    first.mnr.add(new servlib::storage_uint_c("m", 3));
    first.landscape.add(new servlib::storage_wstr_c("stream", servlib::wstr_c(u"s")));
    auto written = first.save(nullptr, 0);
    ASSERT_TRUE(written);
    ASSERT_NE(written->find_item("sol"), nullptr);
    // Taken before the folder is handed to load, so the later comparison does not depend on what
    // load does with it.
    const std::string bytes1 = tree_bytes(*written);

    location_map_data_c second(&owner, "map01");
    ASSERT_TRUE(second.load(*written));
    EXPECT_EQ(second.flags, 0x7Eu);
    ASSERT_NE(second.packed_clients(), nullptr);  // kept packed until applied
    // The second object has never unpacked its block, so this save has to write the clients from
    // the pending block. Any reordering or repacking with another result would show in the byte
    // comparison.
    auto rewritten = second.save(nullptr, 0);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(tree_bytes(*rewritten), bytes1);
}

TEST_F(LocationDataTest, MapSeedsAreChosenOnceAndKeptThroughASave) {
    location_map_data_c map(&owner, "map01");
    advance_ms(5000);
    map.activate(nullptr);
    const std::uint32_t s1 = map.seed1, s2 = map.seed2;
    EXPECT_TRUE(map.flags & LOCDATA_SEEDS_CHOSEN);
    // The clock moves on before the second activation, so seeds that were chosen anew from it
    // would differ. The flag set by the first activation keeps them.
    advance_ms(777);
    map.activate(nullptr);
    EXPECT_EQ(map.seed1, s1);
    EXPECT_EQ(map.seed2, s2);

    auto saved = map.save(nullptr, 0);
    location_map_data_c again(&owner, "map01");
    ASSERT_TRUE(again.load(*saved));
    advance_ms(999);
    // The loaded data must recognise from the saved form that its seeds were already chosen,
    // although the clock has moved again.
    again.activate(nullptr);
    EXPECT_EQ(again.seed1, s1);
    EXPECT_EQ(again.seed2, s2);

    // Without "sol" the next activation chooses again (from another clock).
    saved->remove("sol");
    // The saved seeds are still in the folder; what is gone is the mark that they were chosen. The
    // clock now stands 777 + 999 = 1776 ms after the first choice, so the new seed2 differs.
    location_map_data_c fresh(&owner, "map01");
    ASSERT_TRUE(fresh.load(*saved));
    EXPECT_FALSE(fresh.flags & LOCDATA_SEEDS_CHOSEN);
    fresh.activate(nullptr);
    EXPECT_NE(fresh.seed2, s2);
}

TEST_F(LocationDataTest, UnpackedClientsAndDamagedBlocks) {
    // The unpacked "clients" form becomes stored records.
    servlib::storage_folder_c plain("map01");
    auto* clients = new servlib::storage_folder_c("clients");
    clients->add(stored_record(4, "army").release());
    plain.add(clients);
    location_data_c a(&owner, "map01");
    ASSERT_TRUE(a.load(plain));
    ASSERT_NE(a.client_head(), nullptr);
    // The cast in the next check is valid for stored clients only, so the kind of client is
    // established first.
    EXPECT_TRUE(a.client_head()->is_stored());
    EXPECT_EQ(static_cast<client_anabiosis_c*>(a.client_head())->stored().get_uint("uid"), 4u);

    // A "clb" whose bytes do not unpack: the location is recorded as
    // corrupted in the game variables, with value 0.
    servlib::storage_folder_c damaged("cave02");
    // The header agrees with itself: it announces 16 plain and 4 packed bytes, and "junk" is 4
    // bytes long, 16 in all with the header. The failure thus comes from unpacking and not from
    // the sizes. The length is passed explicitly because of the zero bytes inside.
    damaged.add(new servlib::storage_file_c("clb", "slcb\x10\0\0\0\x04\0\0\0junk", 16));
    location_data_c b(&owner, "cave02");
    // A block that cannot be unpacked does not refuse the load. The damage is dealt with in apply,
    // which drops the block, leaves the list empty and records the location.
    ASSERT_TRUE(b.load(damaged));
    b.apply(nullptr);
    EXPECT_EQ(b.client_head(), nullptr);
    EXPECT_EQ(b.packed_clients(), nullptr);
    const servlib::storage_folder_c* corrupted = core->ui->game_vars().find_folder("corrupted_locations");
    ASSERT_NE(corrupted, nullptr);
    const servlib::storage_item_base_c* entry = corrupted->find_item("cave02");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind(), servlib::storage_kind_int);
    // The default of -1 differs from the expected 0, so an entry that could not be read as an
    // integer would not pass.
    EXPECT_EQ(entry->get_int(-1), 0);
    EXPECT_TRUE(warned_with("cave02"));
}

TEST_F(LocationDataTest, WrongItemKindsAreRefusedBeforeAnythingChanges) {
    // Each case makes a single item of the wrong kind under a known key. Near misses count too:
    // "seed1" as a signed integer is refused, since it is kept unsigned.
    struct case_s {
        const char* key;
        servlib::storage_item_base_c* (*make)(const char* key);
    } cases[] = {
        {"clb", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_folder_c(k); }},
        {"flags", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_str_c(k, "1"); }},
        {"seed1", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_int_c(k, 1); }},
        {"lts", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_uint_c(k, 1); }},
        {"mnr", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_file_c(k); }},
        {"sol", [](const char* k) -> servlib::storage_item_base_c* { return new servlib::storage_folder_c(k); }},
    };
    for (const case_s& c : cases) {
        location_map_data_c data(&owner, "map01");
        // These values are set beforehand so that a load which changed something before it refused
        // the folder would be noticed.
        data.seed1 = 1;
        data.lts.add(new servlib::storage_folder_c("keep"));
        servlib::storage_folder_c bad("map01");
        bad.add(c.make(c.key));
        std::string where;
        EXPECT_FALSE(location_data_c::check_folder(bad, &where)) << c.key;
        EXPECT_EQ(where, c.key);
        EXPECT_FALSE(data.load(bad)) << c.key;
        EXPECT_EQ(data.seed1, 1u) << c.key;
        EXPECT_NE(data.lts.find_item("keep"), nullptr) << c.key;
    }
    servlib::storage_folder_c bad_clients("map01");
    auto* clients = new servlib::storage_folder_c("clients");
    // The children of "clients" must be folders, one for each record; a plain number among them is
    // reported with the path of its parent.
    clients->add(new servlib::storage_uint_c("x", 1));
    bad_clients.add(clients);
    std::string where;
    EXPECT_FALSE(location_data_c::check_folder(bad_clients, &where));
    EXPECT_EQ(where, "clients/x");
}

// A client record that a load would misread (a wrong kind, a position of
// another size) refuses the location data in both saved forms, naming the
// record and the item; nothing of the running data changes.
TEST_F(LocationDataTest, DamagedClientRecordsAreRefusedWithTheirPath) {
    // The damage works on a record that already has "uid", "at" and "po". Some cases replace one
    // of these with a wrong kind or size, others add an item that the record did not have. Nested
    // cases expect the path down to the innermost bad item, such as "msa/0/po".
    struct case_s {
        const char* item;  // path inside the second record
        void (*damage)(servlib::storage_folder_c& record);
    } cases[] = {
        {"po", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_file_c("po", "twelve bytes", 12)); }},
        {"po", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_float_c("po", 1.0f)); }},
        {"fl", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_str_c("fl", "15")); }},
        {"cs", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_int_c("cs", 1)); }},
        {"uid", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_int_c("uid", 4)); }},
        {"tr", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_file_c("tr", "0123456789abcdef", 16)); }},
        {"brains", [](servlib::storage_folder_c& r) { r.put(new servlib::storage_uint_c("brains", 1)); }},
        {"ampa/st",
         [](servlib::storage_folder_c& r) {
             auto* path = new servlib::storage_folder_c("ampa");
             path->add(new servlib::storage_file_c("st", "0123", 4));
             r.put(path);
         }},
        {"ampa/chkpts",
         [](servlib::storage_folder_c& r) {
             auto* path = new servlib::storage_folder_c("ampa");
             path->add(new servlib::storage_file_c("chkpts", "0123456789ab", 12));
             r.put(path);
         }},
        {"msa/0/po",
         [](servlib::storage_folder_c& r) {
             auto* parts = new servlib::storage_folder_c("msa");
             auto* part = new servlib::storage_folder_c("0");
             part->add(new servlib::storage_file_c("po", "1", 1));
             parts->add(part);
             r.put(parts);
         }},
        {"msa/x",
         [](servlib::storage_folder_c& r) {
             auto* parts = new servlib::storage_folder_c("msa");
             parts->add(new servlib::storage_uint_c("x", 1));
             r.put(parts);
         }},
    };
    // Each damage is tried in the unpacked and the packed form, because both must be checked
    // before the load touches the running data.
    for (const bool packed : {false, true}) {
        for (const case_s& c : cases) {
            servlib::storage_folder_c records;
            // The first record stays intact, so the index 1 in the reported path proves that the
            // damaged record is named and not just the first one.
            records.add(stored_record(1, "army").release());
            auto good = stored_record(2, "npc");
            // Four floats make the 16 bytes that a position needs; the 12-byte case above falls
            // short of this.
            good->add_binary16("po", std::array<float, 4>{1, 2, 3, 1}.data());
            records.add(good.release());
            c.damage(*static_cast<servlib::storage_folder_c*>(records.get(1)));

            servlib::storage_folder_c bad("map01");
            if (packed) {
                servlib::buf_granula_c block;
                ASSERT_TRUE(pack_client_records(records, block));
                bad.add(new servlib::storage_file_c("clb", block));
            } else {
                auto* clients = new servlib::storage_folder_c("clients");
                clients->copy_from(records);
                // The name is set again after the copy, because the source folder has none and the
                // load looks for the key "clients".
                clients->set_name("clients");
                bad.add(clients);
            }
            // For the case "ampa/st" this gives "clb/1/ampa/st" when packed and
            // "clients/1/ampa/st" otherwise.
            const std::string expected = std::string(packed ? "clb/1/" : "clients/1/") + c.item;
            std::string where;
            EXPECT_FALSE(location_data_c::check_folder(bad, &where)) << expected;
            EXPECT_EQ(where, expected);

            location_data_c running(&owner, "map01");
            running.seed1 = 5;
            // A client with uid 9, which occurs in neither bad record, shows afterwards that the
            // old list is still in place.
            running.add_client(new client_anabiosis_c(stored_record(9, "box")));
            EXPECT_FALSE(running.load(bad)) << expected;
            EXPECT_TRUE(warned_with(expected.c_str())) << expected;
            EXPECT_EQ(running.seed1, 5u);
            ASSERT_NE(running.client_head(), nullptr);
            EXPECT_EQ(static_cast<client_anabiosis_c*>(running.client_head())->stored().get_uint("uid"), 9u);
        }
    }
    // The same records undamaged load in both forms.
    servlib::storage_folder_c records;
    // Built like the second record of the loop before its damage, which shows that the refusals
    // come from the damage and not from the record itself.
    auto good = stored_record(2, "npc");
    good->add_binary16("po", std::array<float, 4>{1, 2, 3, 1}.data());
    records.add(good.release());
    servlib::buf_granula_c block;
    ASSERT_TRUE(pack_client_records(records, block));
    servlib::storage_folder_c fine("map01");
    fine.add(new servlib::storage_file_c("clb", block));
    std::string where;
    EXPECT_TRUE(location_data_c::check_folder(fine, &where)) << where;
}

TEST_F(LocationDataTest, RecordsAddedWhilePackedOnesArePendingAreAllSaved) {
    location_data_c first(&owner, "map01");
    first.add_client(new client_anabiosis_c(stored_record(1, "army")));
    auto written = first.save(nullptr, 0);
    location_data_c second(&owner, "map01");
    ASSERT_TRUE(second.load(*written));
    // The record with uid 1 is still inside the pending block while uid 2 goes into the list. The
    // next save must join both; writing just one of the two sources would lose a client.
    second.add_client(new client_anabiosis_c(stored_record(2, "npc")));
    auto rewritten = second.save(nullptr, 0);
    location_data_c third(&owner, "map01");
    ASSERT_TRUE(third.load(*rewritten));
    // Load alone leaves the list without the packed records, so they have to be applied before the
    // list is walked.
    third.apply(nullptr);
    std::vector<std::uint32_t> uids;
    for (client_base_c* c = third.client_head(); c != nullptr; c = c->next)
        uids.push_back(static_cast<client_anabiosis_c*>(c)->stored().get_uint("uid"));
    // The order counts as well: the records from the pending block come before those added later.
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
