// The container, automatic and wrapper embryos: which child a container
// picks and how many draws it takes, its weights in both forms, what
// reaches the chosen child later (spawn with the scale held at 0, binding,
// the shop operations), damaged records, and the automatic and wrapper
// hand-overs.
#include "game/army/embryo_records.h"
#include "game/army/embryo_structural.h"
#include "game/army/pregen.h"
#include "game/atoms/atom_registry.h"
#include "game/core/core_owned.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

#include "tests/game/army/embryo_fixture.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// A content kind that notes what reaches it; its record carries its tag's
// number in "pgr".
class probe_embryo_c final : public embryo_c {
public:
    probe_embryo_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}
    // Returns kArmy, the kind SetUp registers make_structural_probe under, so a probe written to
    // storage or text is read back as a probe with its tag.
    std::uint32_t save(storage_folder_c& folder) const override {
        folder.add(new servlib::storage_str_c("tag", tag.c_str()));
        return kArmy;
    }
    std::uint32_t save_text(servlib::block_par_c& block) const override {
        block.add_par(u"tag", std::u16string(tag.begin(), tag.end()).c_str());
        return kArmy;
    }
    // The base reads the common keys first, so chance is already set when a test looks at it. The
    // tag is the only key the probe adds.
    void init(const storage_folder_c& folder) override {
        embryo_c::init(folder);
        tag = folder.get_str("tag").c_str();
    }
    void init_text(const servlib::block_par_c& block) override {
        embryo_c::init_text(block);
        const servlib::bp_str_t* text = block.get_par(u"tag");
        // A block without "tag" gives an empty tag. The text is wide and narrowed to char, which
        // is enough for the ASCII tags used here.
        tag = text != nullptr ? servlib::str_template_c<char>(*text).c_str() : "";
    }
    // Leaves the generator in the context untouched, so a change of the random state during a
    // container's pregenerate comes from the container's own draws. The tests that count draws
    // depend on this.
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s&, storage_folder_c&, std::uint32_t flags,
                                          const char*) override {
        ++pregenerations;
        seen_flags = flags;
        // The call is counted and its flags noted before this return, so a child that yields
        // nothing still shows that it was asked.
        if (tag == "none") return nullptr;
        auto record = std::make_unique<pregen_c>();
        // The record is marked with the tag's first character: tag "B" gives pgr 66, which the
        // tests compare with 'B'. An empty tag gives 0.
        record->pgr = tag.empty() ? 0 : tag[0];
        return record;
    }
    void bind_spawn_point(embryo_world_record_s&, pregen_c* pregen, embryo_instance_s&) override {
        ++binds;
        seen = pregen;
    }
    // Returns null whatever it gets, so the tests judge a spawn by the counter and the noted
    // arguments, not by the result. The scale is copied here because the container puts the old
    // one back once the child returns.
    client_c* spawn(embryo_world_record_s&, pregen_c* pregen, game_location_c&, embryo_instance_s& point) override {
        ++spawns;
        seen = pregen;
        seen_scale = point.scale;
        return nullptr;
    }
    // One shared bit is enough: with accepted at 2, flags 1 are refused and flags 3 are taken.
    bool accepts(std::uint32_t flags) const override { return (flags & accepted) != 0; }
    void update_assortment(embryo_shop_block_s&, atom_c*) override { ++updates; }
    void init_assortment(embryo_shop_block_s&, pregen_c* pregen) override {
        ++inits;
        seen = pregen;
    }
    // Only a probe tagged "army" offers itself, so a test chooses by tag which child of a
    // container answers.
    embryo_c* get_army_embryo() override { return tag == "army" ? this : nullptr; }

    std::string tag;
    std::uint32_t accepted = 1;
    int pregenerations = 0, binds = 0, spawns = 0, updates = 0, inits = 0;
    std::uint32_t seen_flags = 0;
    // Not owned and only compared, never followed, since the record may be gone by then. Null is
    // also the starting value, so a null here proves something only together with a counter.
    pregen_c* seen = nullptr;
    // Starts at a value no test uses as a scale, so a spawn that never reached the child cannot
    // pass for one at 0 or 1.5.
    float seen_scale = -1.0f;
};

// Has the signature the atom registry expects of an embryo factory. While it is registered, a
// "class=army" entry in text or storage becomes a probe.
std::unique_ptr<embryo_c> make_structural_probe(std::uint32_t uid, std::uint32_t wuid) {
    return std::make_unique<probe_embryo_c>(uid, wuid);
}

// The smallest location that spawn can be given: it has a name but binds no data and loads
// nothing. Its destructor body runs before the base destructor, so the base is torn down with
// LOCATION_DESTROYING already set.
class structural_location_c final : public game_location_c {
public:
    structural_location_c() : game_location_c(nullptr, false) { name = "isle"; }
    ~structural_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const storage_folder_c&, std::uint32_t) override { return true; }
};

// The core module's definitions as the test sets them.
class structural_library_c final : public embryo_library_c {
public:
    // An unknown id gives null, which is how the wrapper test stands for a definition that does
    // not exist. The map holds plain pointers and does not own the embryos behind them.
    embryo_c* find_by_id(std::uint32_t id) const override {
        const auto it = definitions.find(id);
        return it != definitions.end() ? it->second : nullptr;
    }
    std::map<std::uint32_t, embryo_c*> definitions;
};

std::unique_ptr<servlib::block_par_c> StructuralBlock(const std::string& text) {
    auto block = std::make_unique<servlib::block_par_c>();
    block->load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    return block;
}

// A container read from text: "chance" and "probs" when given, then one
// probe child per (tag, chance).
std::unique_ptr<embryo_container_c> StructuralContainer(const std::vector<std::pair<std::string, int>>& children,
                                              const char* probs = nullptr, const char* chance = nullptr) {
    // The optional keys go in front of the child blocks. For {"A", 100} without options the text
    // is "1 {", "class=army", "tag=A", "chance=100" and "}", each on its own line.
    std::string text;
    if (chance != nullptr) text += std::string("chance=") + chance + "\n";
    if (probs != nullptr) text += std::string("probs=") + probs + "\n";
    // Block names count from 1 while the children list counts from 0, so block "2" is child 1 in
    // the checks.
    int n = 0;
    for (const auto& [tag, child_chance] : children)
        text += std::to_string(++n) + " {\nclass=army\ntag=" + tag + "\nchance=" + std::to_string(child_chance) + "\n}\n";
    auto block = StructuralBlock(text);
    auto container = std::make_unique<embryo_container_c>(1, 1);
    container->init_text(*block);
    return container;
}

// The cast is unchecked and holds only for containers whose children were made while the probe
// factory was registered. A bad index throws from at() instead of reading past the list.
probe_embryo_c& StructuralChild(const embryo_container_c& container, std::size_t i) {
    return static_cast<probe_embryo_c&>(*container.children.at(i));
}

// Swaps the factory for the army kind for the length of one test and puts the earlier one back.
// Containers have to be read inside a test body, since before SetUp their "class=army" children
// would not become probes.
class EmbryoStructural : public ::testing::Test {
protected:
    void SetUp() override {
        embryo_rng_reset();
        // The factory that was there is kept, because the registry is shared with other tests in
        // the same program and TearDown has to restore it.
        previous_ = atom_register_embryo_factory(embryo_c::kArmy, &make_structural_probe);
        core = ModuleCore_c::Instance();
    }
    void TearDown() override {
        // Takes down the core with whatever a test stored in it, such as the wrapper test's
        // library, so the next SetUp starts from a new instance.
        ModuleCore_c::Destroy();
        atom_register_embryo_factory(embryo_c::kArmy, previous_);
        embryo_rng_reset();
    }
    // Each call starts a generator of its own from the seed, so two rolls with the same seed see
    // the same numbers whatever was rolled before. The end state is lost; a test that needs it
    // calls pregenerate itself.
    std::unique_ptr<pregen_c> Roll(embryo_c& embryo, std::uint32_t seed, std::uint32_t flags = 0) {
        std::uint32_t state = seed;
        return embryo.pregenerate({&state, 0}, folder, flags, "isle.test");
    }

    ModuleCore_c* core = nullptr;
    storage_folder_c folder{"gd"};
    embryo_factory_t previous_ = nullptr;
};

// Chances of 0 and 100 make the outcome of each child's roll certain, so only the pick among the
// passing children varies with the seed. In the second container that pick is between B and C.
TEST_F(EmbryoStructural, ContainerPicksOnlyChildrenThatPassTheirChance) {
    auto two = StructuralContainer({{"A", 100}, {"B", 0}});
    auto three = StructuralContainer({{"A", 0}, {"B", 100}, {"C", 100}});
    int picked_c = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        auto record = Roll(*two, seed * 7919u);
        auto* choice = dynamic_cast<embpg_cpregen_s*>(record.get());
        ASSERT_NE(choice, nullptr) << seed;
        EXPECT_EQ(choice->in, 0) << seed;
        EXPECT_EQ(choice->nested->pgr, 'A');
        EXPECT_EQ(choice->iin, -1);
        // The container's own record keeps pgr at 0; the child's mark is found only in the nested
        // record.
        EXPECT_EQ(choice->pgr, 0);

        auto other = Roll(*three, seed * 7919u);
        auto* pick = dynamic_cast<embpg_cpregen_s*>(other.get());
        ASSERT_NE(pick, nullptr) << seed;
        EXPECT_NE(pick->in, 0) << seed;
        // The index and the nested record must name the same child: 1 goes with 'B' and 2 with
        // 'C'.
        EXPECT_EQ(pick->nested->pgr, pick->in == 1 ? 'B' : 'C');
        // Only the first seed that picks C goes on to the spawn check. The counter rises only when
        // C is picked, as the left side of the || ends the test for B.
        if (pick->in != 2 || picked_c++ != 0) continue;
        // Spawn reaches C with C's own record.
        army_embryo_record_s world_record;
        embryo_instance_s point;
        structural_location_c location;
        three->spawn(world_record, other.get(), location, point);
        EXPECT_EQ(StructuralChild(*three, 2).spawns, 1);
        EXPECT_EQ(StructuralChild(*three, 2).seen, pick->nested.get());
        EXPECT_EQ(StructuralChild(*three, 1).spawns, 0);
    }
    // Without this the spawn checks above could be skipped for all 300 seeds and the test would
    // still pass.
    EXPECT_GT(picked_c, 0);
    EXPECT_EQ(StructuralChild(*three, 0).pregenerations, 0) << "A never asked";
}

// Draws are counted by repeating them on a second state with rand_below and comparing the two
// states at the end. A roll left out, or a roll too many, leaves the states apart.
TEST_F(EmbryoStructural, ContainerDrawsOnceForEachChildAndOnlyThenPicks) {
    // Every child fails: one roll per child and no final draw.
    auto failing = StructuralContainer({{"A", 0}, {"B", 0}, {"C", 0}});
    std::uint32_t state = 12345;
    EXPECT_EQ(failing->pregenerate({&state, 0}, folder, 0, "x"), nullptr);
    std::uint32_t expected = 12345;
    // Three rolls below 100, one per child. A container that gave up at the first failure would
    // stop after one.
    for (int i = 0; i < 3; ++i) servlib::rand_below(&expected, 100);
    EXPECT_EQ(state, expected);

    // A pick: the rolls, then one draw below the sum of the weights.
    auto passing = StructuralContainer({{"A", 100}, {"B", 100}}, "00050003");
    state = 777;
    auto record = passing->pregenerate({&state, 0}, folder, 0, "x");
    ASSERT_NE(record, nullptr);
    expected = 777;
    servlib::rand_below(&expected, 100);
    servlib::rand_below(&expected, 100);
    // The weights are 5 and 3, so the draw lies in 0 to 7: 0 to 4 pick child 0, and 5 to 7 pick
    // child 1.
    const std::uint32_t draw = servlib::rand_below(&expected, 8);
    EXPECT_EQ(state, expected);
    EXPECT_EQ(static_cast<embpg_cpregen_s&>(*record).in, draw < 5 ? 0 : 1);

    // The container's own chance only with flag bit 1; the child never gets it.
    auto closed = StructuralContainer({{"A", 100}}, nullptr, "0");
    EXPECT_NE(Roll(*closed, 5, 0), nullptr) << "no bit 1: chance 0 still generates";
    EXPECT_EQ(Roll(*closed, 5, kEmbryoApplyChance), nullptr);
    auto open = StructuralContainer({{"A", 100}});
    ASSERT_NE(Roll(*open, 5, kEmbryoApplyChance | 1 | 16), nullptr);
    // Bits 1 and 16 arrive unchanged, and only the bit for applying the chance is taken out on the
    // way.
    EXPECT_EQ(StructuralChild(*open, 0).seen_flags, 1u | 16u);

    // A child that generates nothing: no record.
    auto empty = StructuralContainer({{"none", 100}});
    // The child passes its roll and is picked, then returns null. The container gives up its own
    // record too, so no choice without a nested record comes out of generation.
    EXPECT_EQ(Roll(*empty, 5), nullptr);
    // No children, or weights all 0: nothing.
    EXPECT_EQ(Roll(*StructuralContainer({}), 5), nullptr);
    // Both children pass their rolls here, but their weights add up to 0 and there is nothing to
    // pick from.
    EXPECT_EQ(Roll(*StructuralContainer({{"A", 100}, {"B", 100}}, "00000000"), 5), nullptr);
}

// In text each weight is four hexadecimal digits, so "0014" is 20. Children left without a weight
// are given 10.
TEST_F(EmbryoStructural, ContainerWeightsInTextAndStorage) {
    struct {
        const char* probs;
        int children;
        std::vector<std::uint32_t> weights;
    } cases[] = {
        {"0014", 3, {20, 10, 10}},
        {"001", 3, {10, 10, 10}},           // three characters: no weight
        {"000A0014x", 2, {10, 20}},         // the remainder is ignored
        {"zzzz0003", 2, {0, 3}},            // no number: 0
        {"000100020003", 1, {1, 2, 3}},     // weights beyond the children stay
        {nullptr, 2, {10, 10}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int>> children;
        for (int i = 0; i < c.children; ++i) children.push_back({"A", 100});
        auto container = StructuralContainer(children, c.probs);
        // The weights are kept as bytes, two for each, hence the doubling: "0014" with three
        // children makes three weights and six bytes.
        ASSERT_EQ(container->weights.size(), c.weights.size() * 2) << (c.probs ? c.probs : "none");
        for (std::size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_EQ(container->weight(i), c.weights[i]) << (c.probs ? c.probs : "none") << " " << i;
    }

    // Written to text: the padded weights, upper-case, high byte first.
    auto two = StructuralContainer({{"A", 100}, {"B", 100}});
    servlib::block_par_c text;
    two->write_text(text);
    ASSERT_NE(text.get_par(u"probs"), nullptr);
    EXPECT_EQ(std::u16string(text.get_par(u"probs")->c_str()), u"000A000A");
    EXPECT_EQ(std::u16string(text.get_par(u"class")->c_str()), u"!container");
    embryo_array_t again;
    // The text is read back under the block name "4" to show that the written class and children
    // are enough to rebuild the container.
    embryo_create_from_text(again, u"4", text);
    ASSERT_EQ(again.size(), 1u);
    auto& read = static_cast<embryo_container_c&>(*again[0]);
    ASSERT_EQ(read.children.size(), 2u);
    EXPECT_EQ(StructuralChild(read, 1).tag, "B");

    // Storage: the buffer as in memory, byte for byte, and back.
    auto stored = StructuralContainer({{"A", 100}, {"B", 40}}, "0102BEEF");
    storage_folder_c first("1");
    stored->write_storage(first);
    const auto* probs = dynamic_cast<const servlib::storage_file_c*>(first.find_item("probs"));
    ASSERT_NE(probs, nullptr);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(probs->get_data(size));
    ASSERT_EQ(size, 4u);
    // Storage has the low byte first, the reverse of the text form: 0102 is stored as 02 01, and
    // BEEF as EF BE.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x02, 0x01, 0xEF, 0xBE}));
    EXPECT_EQ(first.get_str("class"), servlib::storage_name_t("!container"));
    // The folder goes through its binary form and back before loading, so the check covers the
    // saved bytes and not just the items in memory.
    auto loaded = embryo_create_from_storage(*embryotest::FromBinary(embryotest::Binary(first)), 1, 1);
    auto* container = dynamic_cast<embryo_container_c*>(loaded.get());
    ASSERT_NE(container, nullptr);
    // A weight with its top bit set must come back as 48879, not as a negative number or cut to
    // one byte.
    EXPECT_EQ(container->weight(1), 0xBEEFu);
    ASSERT_EQ(container->children.size(), 2u);
    EXPECT_EQ(StructuralChild(*container, 1).chance, 40u);
    storage_folder_c second("1");
    container->write_storage(second);
    // Saving what was loaded has to give the same bytes, so a load and save cycle neither loses a
    // key nor changes the order.
    EXPECT_EQ(embryotest::Binary(first), embryotest::Binary(second));
}

TEST_F(EmbryoStructural, DamagedWeightsAndChoicesAreHeldToTheList) {
    // "probs" of odd length: the odd byte is no weight, the rest padded.
    auto container = StructuralContainer({{"A", 100}, {"B", 100}});
    storage_folder_c saved("1");
    container->write_storage(saved);
    saved.remove_all("probs");
    // Bytes 5 and 0 form the weight 5 and the lone 7 is dropped. The second child then has no
    // weight and gets 10, which makes four bytes in all.
    const std::uint8_t odd[] = {5, 0, 7};
    saved.add(new servlib::storage_file_c("probs", odd, 3));
    auto loaded = embryo_create_from_storage(saved, 1, 1);
    auto& damaged = static_cast<embryo_container_c&>(*loaded);
    EXPECT_EQ(damaged.weights.size(), 4u);
    EXPECT_EQ(damaged.weight(0), 5u);
    EXPECT_EQ(damaged.weight(1), 10u);
    // "probs" of another kind reads as absent.
    saved.remove_all("probs");
    saved.add(new servlib::storage_uint_c("probs", 3));
    EXPECT_EQ(static_cast<embryo_container_c&>(*embryo_create_from_storage(saved, 1, 1)).weight(0), 10u);

    // Saved choices naming child 9 of 2, or a negative one: spawn takes the
    // last child; binding and the shop operations touch none.
    for (const std::int32_t in : {9, -3}) {
        storage_folder_c record_folder;
        record_folder.add(new servlib::storage_str_c("sn", "cnt"));
        record_folder.add(new servlib::storage_int_c("in", in));
        // The "sn" value "cnt" selects the container's choice record. The index is taken as it
        // stands in the folder, so each user of the record has to check it against the list.
        auto record = pregen_c::create_from_storage(record_folder, {});
        ASSERT_NE(record, nullptr);
        army_embryo_record_s world_record;
        embryo_instance_s point;
        structural_location_c location;
        embryo_shop_block_s shop;
        container->spawn(world_record, record.get(), location, point);
        container->bind_spawn_point(world_record, record.get(), point);
        container->init_assortment(shop, record.get());
        container->update_assortment(shop, nullptr);
        // The shop block keeps the damaged index as it was. update_assortment gets no record and
        // has only this selector, so it must do its own range check.
        EXPECT_EQ(shop.selector, in);
        EXPECT_EQ(StructuralChild(*container, 1).spawns, 1) << in;
        EXPECT_EQ(StructuralChild(*container, 1).seen, nullptr) << "no nested record";
        for (std::size_t i = 0; i < 2; ++i) {
            // The counters only go up from 0, so a sum of 0 means that each of them is 0.
            EXPECT_EQ(StructuralChild(*container, i).binds + StructuralChild(*container, i).inits + StructuralChild(*container, i).updates, 0);
            // The same container serves both indexes, so the count is cleared for the next one.
            StructuralChild(*container, i).spawns = 0;
        }
    }
    // No children: nothing to index.
    auto none = StructuralContainer({});
    embpg_cpregen_s record;
    army_embryo_record_s world_record;
    embryo_instance_s point;
    structural_location_c location;
    // With an empty list the last child does not exist either, so the fallback for a bad index
    // must not be applied and the result is null.
    EXPECT_EQ(none->spawn(world_record, &record, location, point), nullptr);
}

// The child notes the scale during the call and the test reads the point afterwards, which shows
// both the value held for the child and its return. With one child 1.5 passes straight through;
// with two the child sees 0.
TEST_F(EmbryoStructural, SpawnHoldsTheScaleAtZeroOnlyForSeveralChildren) {
    for (const int n : {1, 2}) {
        std::vector<std::pair<std::string, int>> children(static_cast<std::size_t>(n), {"A", 100});
        auto container = StructuralContainer(children);
        embpg_cpregen_s record;
        record.in = 0;
        army_embryo_record_s world_record;
        embryo_instance_s point;
        point.scale = 1.5f;
        structural_location_c location;
        container->spawn(world_record, &record, location, point);
        EXPECT_EQ(StructuralChild(*container, 0).seen_scale, n > 1 ? 0.0f : 1.5f) << n;
        EXPECT_EQ(point.scale, 1.5f) << "put back";
    }
}

// The shop block links the two shop calls: init_assortment takes the choice from the record and
// leaves it in the selector, and update_assortment finds the child from there. Initialisation
// therefore has to come first.
TEST_F(EmbryoStructural, TheShopOperationsFollowTheChoice) {
    auto container = StructuralContainer({{"A", 100}, {"B", 100}});
    embpg_cpregen_s record;
    record.in = 1;
    record.nested = std::make_unique<pregen_c>();
    embryo_shop_block_s shop;
    container->init_assortment(shop, &record);
    EXPECT_EQ(shop.selector, 1);
    EXPECT_EQ(StructuralChild(*container, 1).inits, 1);
    EXPECT_EQ(StructuralChild(*container, 1).seen, record.nested.get());
    container->update_assortment(shop, nullptr);
    EXPECT_EQ(StructuralChild(*container, 1).updates, 1);
    EXPECT_EQ(StructuralChild(*container, 0).updates + StructuralChild(*container, 0).inits, 0);
    army_embryo_record_s world_record;
    embryo_instance_s point;
    container->bind_spawn_point(world_record, &record, point);
    EXPECT_EQ(StructuralChild(*container, 1).binds, 1);

    // accepts: every child; the army embryo: the first that has one.
    StructuralChild(*container, 0).accepted = 2;
    // Child 1 still takes bit 1, but child 0 now wants bit 2, and one refusal is enough. Flags 3
    // satisfy both.
    EXPECT_FALSE(container->accepts(1));
    EXPECT_TRUE(container->accepts(3));
    // An empty container has no child to refuse, so it accepts.
    EXPECT_TRUE(StructuralContainer({})->accepts(1));
    EXPECT_EQ(container->get_army_embryo(), nullptr);
    // Child 0 still has no army embryo, so the search must go on past it to child 1.
    StructuralChild(*container, 1).tag = "army";
    EXPECT_EQ(container->get_army_embryo(), &StructuralChild(*container, 1));
}

// Each statement runs in a process of its own under EXPECT_DEATH, so the fatal error does not end
// the test program. A null record is fatal for binding in the same way as a record of the wrong
// type.
TEST_F(EmbryoStructural, ARecordOfAnotherKindIsFatal) {
    auto container = StructuralContainer({{"A", 100}});
    embpg_empty_s wrong;
    embryo_shop_block_s shop;
    army_embryo_record_s world_record;
    embryo_instance_s point;
    structural_location_c location;
    EXPECT_DEATH(container->init_assortment(shop, &wrong), "NULL pointer conversion: embryo_container:");
    EXPECT_DEATH(container->spawn(world_record, &wrong, location, point), "NULL pointer conversion: embryo_container:");
    EXPECT_DEATH(container->bind_spawn_point(world_record, nullptr, point), "NULL pointer conversion: embryo_container:");
}

TEST_F(EmbryoStructural, AutomaticHandsEverythingToItsSlave) {
    // The outer chance of 0 and the slave's 40 differ from each other and from the default of 100,
    // so the checks can tell which of them was read.
    auto block = StructuralBlock("7 {\nclass=!auto\nchance=0\nslave {\nclass=army\ntag=S\nchance=40\n}\n}\n");
    embryo_array_t made;
    embryo_create_all_from_text(made, *block);
    ASSERT_EQ(made.size(), 1u);
    auto& automatic = dynamic_cast<embryo_automatic_c&>(*made[0]);
    EXPECT_EQ(automatic.chance, 100u) << "its own chance is not read";
    ASSERT_NE(automatic.slave, nullptr);
    EXPECT_EQ(automatic.slave->uid, 0u);
    EXPECT_EQ(automatic.slave->chance, 40u);
    auto& slave = static_cast<probe_embryo_c&>(*automatic.slave);
    EXPECT_NE(Roll(automatic, 3, 2), nullptr);
    // Unlike the container, which takes out the chance bit, the automatic embryo passes the flags
    // on as they came.
    EXPECT_EQ(slave.seen_flags, 2u) << "the same flags";
    EXPECT_TRUE(automatic.accepts(1));
    embryo_shop_block_s shop;
    automatic.update_assortment(shop, nullptr);
    EXPECT_EQ(slave.updates, 1);

    // Text written and read back keeps the slave.
    servlib::block_par_c text;
    automatic.write_text(text);
    embryo_array_t again;
    embryo_create_from_text(again, u"7", text);
    ASSERT_EQ(again.size(), 1u);
    auto& reread = dynamic_cast<embryo_automatic_c&>(*again[0]);
    ASSERT_NE(reread.slave, nullptr);
    EXPECT_EQ(static_cast<probe_embryo_c&>(*reread.slave).tag, "S");

    // Its storage form has no class: loading drops it.
    storage_folder_c stored("7");
    automatic.write_storage(stored);
    // Neither the slave nor a class is among the written keys, so only the text form can bring the
    // embryo back whole.
    EXPECT_EQ(embryotest::Keys(stored), "chance uid wuid");
    EXPECT_EQ(embryo_create_from_storage(stored, 7, 7), nullptr);
    // With a class: an automatic embryo without slave, generating nothing.
    stored.add(new servlib::storage_str_c("class", "!auto"));
    auto bare = embryo_create_from_storage(stored, 7, 7);
    ASSERT_NE(dynamic_cast<embryo_automatic_c*>(bare.get()), nullptr);
    EXPECT_EQ(static_cast<embryo_automatic_c&>(*bare).slave, nullptr);
    EXPECT_EQ(Roll(*bare, 3), nullptr);
    // With no slave even a full set of flags is refused, the opposite of an empty container, which
    // accepts.
    EXPECT_FALSE(bare->accepts(0xFFFFFFFFu));
    EXPECT_EQ(bare->get_army_embryo(), nullptr);
    army_embryo_record_s world_record;
    embryo_instance_s point;
    structural_location_c location;
    // A missing slave ends the spawn with null before the record is looked at, so the null record
    // passed here does no harm.
    EXPECT_EQ(bare->spawn(world_record, nullptr, location, point), nullptr);
}

// The wrapper keeps no pointer to its definition and looks it up by wuid in the core's library on
// each call. Replacing or removing a definition therefore takes effect at the next call.
TEST_F(EmbryoStructural, WrapperResolvesItsDefinitionAtEveryCall) {
    auto library = std::make_unique<structural_library_c>();
    // Taken before the move: ownership goes to the core but the object stays where it is, so the
    // reference is good until the core is destroyed or gets another library.
    structural_library_c& defs = *library;
    core->embryos = std::move(library);
    probe_embryo_c first(5, 5), second(5, 5);
    first.tag = "F";
    second.tag = "G";
    // The two definitions accept different bits, so the answer from accepts shows which of them
    // was reached.
    second.accepted = 4;

    storage_folder_c stored("3");
    stored.add(new servlib::storage_str_c("class", "!wrapper"));
    // uid 3 and wuid 5 differ on purpose. The definition is registered under 5, so a lookup by uid
    // would find nothing.
    auto made = embryo_create_from_storage(stored, 3, 5);
    auto* wrapper = dynamic_cast<embryo_wrapper_c*>(made.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(Roll(*wrapper, 1), nullptr) << "no definition yet";
    EXPECT_FALSE(wrapper->accepts(1));

    defs.definitions[5] = &first;
    auto record = Roll(*wrapper, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pgr, 'F');
    EXPECT_TRUE(wrapper->accepts(1));
    defs.definitions[5] = &second;  // swapped between calls
    EXPECT_EQ(Roll(*wrapper, 1)->pgr, 'G');
    // The bit that the first definition took is refused now, so no earlier answer was kept.
    EXPECT_FALSE(wrapper->accepts(1));
    EXPECT_TRUE(wrapper->accepts(4));
    embryo_shop_block_s shop;
    wrapper->update_assortment(shop, nullptr);
    // The wrapper hands the null record on without looking into it; what a null means is left to
    // the definition.
    wrapper->init_assortment(shop, nullptr);
    EXPECT_EQ(second.updates + second.inits, 2);
    EXPECT_EQ(first.updates + first.inits, 0);

    // Storage: "class" "!wrapper" around the common keys; no text form.
    storage_folder_c written("3");
    wrapper->write_storage(written);
    // The class comes first here, while the ordinary kinds write it after the common keys.
    EXPECT_EQ(embryotest::Keys(written), "class chance uid wuid");
    servlib::block_par_c text;
    wrapper->write_text(text);
    EXPECT_EQ(text.get_par(u"class"), nullptr);

    // wuid 0 while no definition has uid 0.
    embryo_wrapper_c zero(0, 0);
    // The library holds only the definition for 5, so wuid 0 is looked up like any other number
    // and is not found.
    EXPECT_EQ(Roll(zero, 1), nullptr);
    EXPECT_EQ(zero.get_army_embryo(), nullptr);
}

}  // namespace
