// The embryo world's generation: location records joining the index, the
// two rounds of the world pregeneration in reproducible order, the spawn
// point against a reference of the number steps, byte-identical saves for
// the same state and seed, and flushes that keep or drop the contents.
#include "tests/game/army/army_fixture.h"
#include "tests/game/army/embryo_fixture.h"

#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"

#include "engine/servlib/maths/random.h"

#include <algorithm>

using armytest::ArmyFixture;
using armytest::Troop;
using servlib::storage_folder_c;

namespace {

// One pregenerate call as the world made it. The order of these entries is what the tests compare.
struct ProbeCall {
    std::string name;
    std::uint32_t flags;
};

// The log is shared by every probe because each record owns its own embryo object. SetUp empties
// it, since the static outlives a single test.
std::vector<ProbeCall>& probe_calls() {
    static std::vector<ProbeCall> calls;
    return calls;
}

// A kind that rolls an empty box (or nothing, for names holding "none")
// without drawing, and logs every call.
class probe_c final : public embryo_c {
public:
    probe_c(std::uint32_t uid, std::uint32_t wuid) : embryo_c(uid, wuid) {}
    std::uint32_t save(storage_folder_c&) const override { return kNpc; }
    std::uint32_t save_text(servlib::block_par_c&) const override { return kNpc; }
    std::unique_ptr<pregen_c> pregenerate(const embryo_generation_context_s&, storage_folder_c&, std::uint32_t flags,
                                          const char* record_name) override {
        probe_calls().push_back({record_name, flags});
        // The world must set the process-wide current name before it asks an embryo to generate,
        // so the name is checked from inside the call.
        EXPECT_STREQ(embryo_current_name(), record_name);
        // Returning nothing is how a test reaches the path where the world marks a record with
        // kNoGeneration.
        if (std::strstr(record_name, "none") != nullptr) return nullptr;
        return std::make_unique<embpg_empty_s>();
    }
    void bind_spawn_point(embryo_world_record_s&, pregen_c*, embryo_instance_s& point) override {
        // Keeps the address of the chosen point, so a test can compare it with the instance that
        // iin names.
        bound = &point;
    }
    client_c* spawn(embryo_world_record_s&, pregen_c*, game_location_c&, embryo_instance_s&) override { return nullptr; }
    // Bit 2 is the only one looked at, and the world's own pregeneration calls are expected to
    // carry it each time.
    bool accepts(std::uint32_t flags) const override { return (flags & 2) != 0; }
    embryo_c* get_army_embryo() override { return nullptr; }
    embryo_instance_s* bound = nullptr;
};

std::unique_ptr<embryo_c> make_probe(std::uint32_t uid, std::uint32_t wuid) {
    return std::make_unique<probe_c>(uid, wuid);
}

// Runs the world with two kinds: probes under kNpc, whose calls can be checked one by one, and the
// real army embryo under kArmy for the flush test.
class EmbryoGeneration : public ArmyFixture {
protected:
    void SetUp() override {
        ArmyFixture::SetUp();
        probe_calls().clear();
        // Both factories must be read before they are replaced below, or TearDown would have
        // nothing to restore.
        previous_probe_ = atom_kind_embryo_factory(embryo_c::kNpc);
        previous_army_ = atom_kind_embryo_factory(embryo_c::kArmy);
        atom_register_embryo_factory(embryo_c::kNpc, &make_probe);
        army_register_army_embryo();
    }
    void TearDown() override {
        atom_register_embryo_factory(embryo_c::kNpc, previous_probe_);
        atom_register_embryo_factory(embryo_c::kArmy, previous_army_);
        ArmyFixture::TearDown();
    }
    // A location file's record in its saved form.
    static void AddRecord(storage_folder_c& list, const char* name, std::uint32_t flags, std::uint32_t rndid,
                          std::size_t instances, bool with_embryo = true) {
        army_embryo_record_s record;
        record.name = name;
        record.flags = flags;
        record.rndid = rndid;
        for (std::size_t i = 0; i < instances; ++i) {
            auto point = std::make_unique<embryo_instance_s>();
            // The x coordinate is the point's own index, which makes the points of one record
            // distinct.
            point->position[0] = static_cast<float>(i);
            record.instances.push_back(std::move(point));
        }
        if (with_embryo) record.embryo = std::make_unique<probe_c>(rndid, rndid);
        auto* child = new storage_folder_c("");
        // The child is added first and filled through the same pointer afterwards, so the list
        // must keep that very object and not a copy.
        list.add(child);
        record.save(*child);
        // Removing "e" after the save gives a record that is whole except for its embryo, the case
        // the world has to drop.
        if (!with_embryo) child->remove("e");
    }
    // The name must exist, since the result of find is dereferenced unchecked. The cast holds
    // because records of this world are army_embryo_record_s.
    static army_embryo_record_s& Record(army_embryo_world_c& world, const char* name) {
        return static_cast<army_embryo_record_s&>(*world.find(name));
    }

    embryo_factory_t previous_probe_ = nullptr;
    embryo_factory_t previous_army_ = nullptr;
};

TEST_F(EmbryoGeneration, LocationRecordsJoinUnderTheLocationName) {
    storage_folder_c embs("embs");
    auto* els = new storage_folder_c("els");
    embs.add(els);
    AddRecord(*els, "zeta", 0x1, 5, 1);
    AddRecord(*els, "alpha", 0x1, 6, 2);
    AddRecord(*els, "broken", 0x1, 7, 1, false);
    storage_folder_c direct("embs");  // the older form: records directly
    AddRecord(direct, "mid", 0x0, 8, 1);
    army_embryo_world_c world;
    // The third argument ends up as the difficulty of each record joined by this call. The name is
    // put before the record's own name with a dot, so "alpha" becomes "isle.alpha".
    world.add_location(embs, "isle", 3);
    world.add_location(direct, "bay", 9);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < world.count(); ++i) names.emplace_back(world.at(i).name.c_str());
    // The index is sorted by full name and not by arrival: "bay.mid" was added last but stands
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"bay.mid", "isle.alpha", "isle.zeta"})) << "no embryo: dropped";
    EXPECT_EQ(Record(world, "isle.alpha").difficulty, 3u);
    EXPECT_EQ(Record(world, "bay.mid").difficulty, 9u);
    // The saved 0x1 is kept and the index bit is added when the record joins.
    EXPECT_EQ(Record(world, "isle.alpha").flags, 0x1u | army_embryo_record_s::kIndexRecord);
    EXPECT_EQ(Record(world, "isle.alpha").instances.size(), 2u);
    // The result is the position of the first match. With bay.mid at 0 and the isle records at 1
    // and 2, "isle." gives 1, and a prefix without records gives -1.
    EXPECT_EQ(world.find_prefix("isle."), 1);
    EXPECT_EQ(world.find_prefix("bay."), 0);
    EXPECT_EQ(world.find_prefix("cove."), -1);
}

TEST_F(EmbryoGeneration, SpawnPointFollowsTheNumberSteps) {
    // Values of an independent reference of seed, mix and lcg.
    EXPECT_EQ(embryo_seed(0), 1013904223u);
    EXPECT_EQ(embryo_seed(1), 82030498u);
    EXPECT_EQ(embryo_seed(0xDEADBEEF), 113817487u);
    EXPECT_EQ(embryo_seed(123456789), 4015529749u);
    // Inputs and expected results of one roll: iin is the index of the chosen instance, pgr the
    // number stored with it, and state_after the caller's state once the roll is done.
    struct Case {
        std::uint32_t rndid, state, world_seed;
        std::size_t instances;
        std::int32_t iin;
        std::uint32_t pgr, state_after;
    };
    // The rows cover ordinary values, all zeros and the largest rndid. For example, 16 instances
    // with rndid 4242, state 77 and world seed 1 choose index 10.
    const Case cases[] = {
        {17, 1000, 55, 4, 1, 65660347u, 2678429223u},
        {0, 0, 0, 3, 0, 3736622531u, 1013904223u},
        {0xFFFFFFFF, 0x12345678, 0x9ABCDEF0, 7, 0, 923114724u, 1967335287u},
        {4242, 77, 1, 16, 10, 2432446596u, 1142072648u},
    };
    for (const Case& c : cases) {
        storage_folder_c embs("embs");
        AddRecord(embs, "r", 0x1, c.rndid, c.instances);
        army_embryo_world_c world;
        world.add_location(embs, "isle", 0);
        army_embryo_record_s& record = Record(world, "isle.r");
        // A copy, because the call advances the state through the pointer and the case table is
        // const.
        std::uint32_t state = c.state;
        world.pregenerate_record(record, &state, c.world_seed, false, false, false);
        ASSERT_NE(record.pregen, nullptr);
        EXPECT_EQ(record.pregen->iin, c.iin) << c.rndid;
        // Compared as unsigned, since the expected values may exceed the range of a signed 32-bit
        // number.
        EXPECT_EQ(static_cast<std::uint32_t>(record.pregen->pgr), c.pgr) << c.rndid;
        EXPECT_EQ(state, c.state_after) << "one draw of the state";
        // The embryo must be handed the same object that iin points at, not merely one with equal
        // contents.
        EXPECT_EQ(static_cast<probe_c&>(*record.embryo).bound, record.instances[static_cast<std::size_t>(c.iin)].get());
    }
}

TEST_F(EmbryoGeneration, WorldPregenerationRunsTwoRoundsInDrawnOrder) {
    storage_folder_c embs("embs");
    struct Def {
        std::string name;
        std::uint32_t flags;
    };
    // Bit 0x4 puts a record in the first round, even beside 0x8 as in "b". Without 0x4, 0x8 keeps
    // it out of both, as in "c". Bit 0x1 marks taking part: "d" lacks it, so it is still generated
    // but costs no second draw. "none" takes part but yields no contents.
    std::vector<Def> defs = {{"a", 0x4 | 0x1}, {"b", 0x4 | 0x8}, {"c", 0x8}, {"d", 0}, {"e", 0x1}, {"none", 0x1}};
    // The fillers make the drawn order meaningful: 14 of them have 0x4 and 26 have 0x1. With the
    // named records that makes 16 calls in the first round and 29 in the second, leaving out only
    // "c".
    for (int i = 0; i < 40; ++i) defs.push_back({"f" + std::to_string(100 + i), i % 3 == 0 ? 0x4u : 0x1u});
    for (std::size_t i = 0; i < defs.size(); ++i) AddRecord(embs, defs[i].name.c_str(), defs[i].flags, 50 + static_cast<std::uint32_t>(i), 3);
    army_embryo_world_c world;
    world.add_location(embs, "isle", 0);
    // A leftover counter, so that finding the map empty at the end proves that the run cleared it.
    ui->unit_pick_counters()["x.isle"] = 4;

    // The reference: each round the k-th remaining record by index order,
    // one more draw for a record that takes part.
    std::vector<ProbeCall> expected;
    // Must start at the same number as state below, since both sequences are compared to the end.
    std::uint32_t reference = 99;
    for (int round = 0; round < 2; ++round) {
        std::vector<const army_embryo_record_s*> rest;
        for (std::size_t i = 0; i < world.count(); ++i) {
            const army_embryo_record_s& r = world.at(i);
            const bool first = (r.flags & 0x4) != 0;
            // The second round excludes what the first one took, so no record is generated twice.
            if (round == 0 ? first : (!first && (r.flags & 0x8) == 0)) rest.push_back(&r);
        }
        while (!rest.empty()) {
            // One draw picks the position among those still waiting. Erasing keeps the others in
            // index order, which the next pick depends on; swapping with the last element would
            // give a different sequence.
            const std::uint32_t k = servlib::rand_below(&reference, rest.size());
            const army_embryo_record_s* r = rest[k];
            rest.erase(rest.begin() + k);
            // Bit 2 is constant, bit 1 is copied from the record, and the first round adds 4 and
            // 16. So "a" is called with 23, "b" with 22, "d" with 2 and "e" with 3.
            std::uint32_t flags = 2 | (r->flags & 1) | (round == 0 ? 4 | 16 : 0);
            expected.push_back({r->name.c_str(), flags});
            // The extra draw belongs to choosing the spawn point. It happens only when the record
            // takes part and contents were made, so "none" must not advance the reference.
            if ((r->flags & 1) != 0 && std::strstr(r->name.c_str(), "none") == nullptr) servlib::mix_next(&reference);
        }
    }
    std::uint32_t state = 99;
    world.pregenerate_world(&state, 7);
    // Must stop the test on a mismatch, because the loop indexes the log by the expected size.
    ASSERT_EQ(probe_calls().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(probe_calls()[i].name, expected[i].name) << i;
        EXPECT_EQ(probe_calls()[i].flags, expected[i].flags) << expected[i].name;
    }
    // Equal end states show that the run made no draw more or fewer than the reference, even after
    // the last record.
    EXPECT_EQ(state, reference);
    EXPECT_TRUE(ui->unit_pick_counters().empty()) << "emptied first";
    EXPECT_STREQ(embryo_current_name(), "");
    for (const char* name : {"isle.a", "isle.b", "isle.d", "isle.e"})
        EXPECT_NE(Record(world, name).pregen, nullptr) << name;
    EXPECT_EQ(Record(world, "isle.c").pregen, nullptr) << "0x8 alone: never";
    // A record whose embryo returned nothing is marked, while one that got contents stays
    // unmarked.
    EXPECT_NE(Record(world, "isle.none").flags & embryo_world_record_s::kNoGeneration, 0u);
    EXPECT_EQ(Record(world, "isle.a").flags & embryo_world_record_s::kNoGeneration, 0u);
}

TEST_F(EmbryoGeneration, SameStateAndSeedSaveTheSameIndex) {
    storage_folder_c embs("embs");
    // Odd records go to the first round and even ones to the second, so both rounds add to the
    // saved bytes. Eight points each give the spawn choice room to differ.
    for (int i = 0; i < 30; ++i) AddRecord(embs, ("obj" + std::to_string(i)).c_str(), 0x1 | (i % 2 ? 0x4 : 0), 10 + i, 8);
    // Builds a new world and restarts the state at 12345 on each call, leaving the world seed as
    // the only thing that can change the result.
    const auto saved = [&](std::uint32_t world_seed) {
        army_embryo_world_c world;
        world.add_location(embs, "isle", 2);
        std::uint32_t state = 12345;
        world.pregenerate_world(&state, world_seed);
        return embryotest::Binary(*world.save_index());
    };
    const std::vector<std::uint8_t> first = saved(77);
    EXPECT_EQ(saved(77), first);
    EXPECT_NE(saved(78), first) << "another world seed: other spawn points";
}

TEST_F(EmbryoGeneration, FlushKeepsOrDropsTheContents) {
    port.add("wolf", 10);
    army_embryo_world_c world;
    storage_folder_c embs("embs");
    AddRecord(embs, "pack", 0x1, 3, 1);
    world.add_location(embs, "isle", 0);
    army_embryo_record_s& record = Record(world, "isle.pack");
    // Replaces the probe with a real army embryo whose single choice rolls 4 wolves. The contents
    // set by hand below hold 2, so the count on the unit tells which of the two a flush used.
    auto army = std::make_unique<embryo_army_c>(3, 3);
    auto slot = std::make_unique<army_choice_s>();
    slot->lead1 = slot->lead2 = 10;
    slot->arra = 0;
    slot->troops.push_back(Troop({"wolf"}, 0, 10, "4"));
    army->choices.push_back(std::move(slot));
    record.embryo = std::move(army);
    logic_unit_c* unit = Unit("garrison");

    auto rolled = std::make_unique<embpg_army_stack_s>();
    rolled->stacks.push_back({"wolf", 2, 1, 0});
    record.pregen = std::move(rolled);
    // In the flush flags, 2 is needed for the embryo to accept the call and 0x10000 keeps the
    // contents in the record afterwards.
    EXPECT_FALSE(world.flush(record, unit, 1 | 0x10000)) << "not accepted without bit 1";
    EXPECT_TRUE(world.flush(record, unit, 2 | 0x10000));
    EXPECT_EQ(Stacks(unit), "1:wolf 2");
    ASSERT_NE(record.pregen, nullptr) << "kept";
    // The same contents are flushed again without the keep bit, so this time the record gives them
    // up.
    EXPECT_TRUE(world.flush(record, unit, 2));
    EXPECT_EQ(record.pregen, nullptr) << "emptied after the flush";
    // No contents: rolled now; with the keep bit they stay in the record.
    EXPECT_TRUE(world.flush(record, unit, 2 | 0x10000));
    // The unit shows 4 and not a sum with the earlier flushes, so new contents replace its stacks.
    EXPECT_EQ(Stacks(unit), "1:wolf 4");
    EXPECT_NE(record.pregen, nullptr);
    // A null unit means the session's hero. With no hero set the flush fails, and the record still
    // has its contents for the next call.
    EXPECT_FALSE(world.flush(record, nullptr, 2)) << "no unit given, no hero";
    session->hero = unit;
    EXPECT_TRUE(world.flush(record, nullptr, 2)) << "the hero's unit";
    EXPECT_EQ(record.pregen, nullptr);
}

}  // namespace
