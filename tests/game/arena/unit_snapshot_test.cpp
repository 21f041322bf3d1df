#include "game/arena/arena_attack.h"
#include "game/arena/arena_snapshot.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/damage_reception.h"
#include "game/army/item_builder.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include "attack_fixture.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class UnitSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        game_config().config_table().set_par(u"resistances", u"physical,fire,poison");
        DAchtungRecentTexts().clear();
    }
    void TearDown() override { game_config().config_table().clear(); }
};

param_modificator_desc_s us_desc(const char* name, std::int32_t flat, std::int32_t pbase = 0, std::int32_t group = 0,
                                 std::int32_t duration = -100) {
    param_modificator_desc_s d;
    d.set_name(name);
    d.flat = flat;
    d.percent_base = pbase;
    d.group = group;
    d.duration = duration;
    return d;
}

std::unique_ptr<item_builder_c> us_spell(const char* name, const char16_t* type) {
    servlib::block_par_c definition;
    servlib::block_par_c* params = definition.add_block(u"params");
    if (type != nullptr) params->set_par(u"type", type);
    return std::make_unique<item_builder_c>(name, &definition);
}

// Everything the record restores, as one comparable text.
std::string us_state(const arena_actor_logic_params_s& b) {
    std::string out = "th" + std::to_string(b.top_health) + " c" + std::to_string(b.count) + " m" +
                      std::to_string(b.movement_left) + " a" + std::to_string(b.current_attack) + " h" +
                      std::to_string(b.hit_counter) + " k" + std::to_string(b.knockouts) + " f" +
                      std::to_string(b.unit_flags) + " sh" + std::to_string(b.script_health) + "\np";
    for (const param_slot_s& slot : b.params) out += " " + std::to_string(slot.effective());
    out += "\nr";
    for (const param_slot_s& slot : b.resistances) out += " " + std::to_string(slot.effective());
    for (const auto& attack : b.attacks) {
        out += "\natk " + std::string(attack->custom_params.get_str("tag").c_str());
        for (std::int32_t t = 0; t < attack->damage_type_count(); ++t)
            out += " " + std::to_string(attack->get_min_damage(t)) + "-" + std::to_string(attack->get_max_damage(t));
        out += " " + std::to_string(attack->moves_left) + "/" + std::to_string(attack->moves) + " " +
               std::to_string(attack->reload_countdown) + "/" + std::to_string(attack->reload);
    }
    out += "\nspells";
    for (const auto& s : b.spells)
        out += " " + std::string(s->spell->name().c_str()) + ":" + std::to_string(s->duration) + ":" +
               std::to_string(s->dod) + ":" + std::to_string(s->parameters->get_int("power"));
    for (const auto* list : {&b.master_hits, &b.slave_hits}) {
        out += "\nhits";
        for (const posthit_entry_s& e : *list)
            out += " " + e.function + "(" + e.parameter + ")" + std::to_string(e.duration) + "/" +
                   std::to_string(e.removal_mark);
    }
    return out;
}

// The references the block's holders own: one from the list, one per chain
// that reaches the node.
std::uint32_t us_holders(const arena_actor_logic_params_s& b, const param_modificator_s* node) {
    std::uint32_t n = 0;
    for (const param_modificator_s* m : b.modificators) n += m == node ? 1 : 0;
    auto count_slot = [&](const param_slot_s& slot) {
        for (const param_modificator_s* g = slot.chain; g != nullptr; g = g->next_group)
            for (const param_modificator_s* m = g; m != nullptr; m = m->next_in_group) n += m == node ? 1 : 0;
    };
    for (const param_slot_s& slot : b.params) count_slot(slot);
    for (const param_slot_s& slot : b.resistances) count_slot(slot);
    for (const auto& attack : b.attacks)
        for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) count_slot(attack->damage_slot(i));
    return n;
}

// A block with a bit of everything: modificators in several groups, a
// resistance, attack damage, spells with parameters, both hit lists.
struct us_unit_s {
    us_unit_s() : block(&unit) {
        block.params[PARAM_ATTACK].base = 12;
        block.params[PARAM_SPEED].base = 5;
        block.add_modificator(PARAM_ATTACK, us_desc("rage", 3));
        block.add_modificator(PARAM_ATTACK, us_desc("blessed", 0, 50, 5));
        block.add_modificator(PARAM_ATTACK, us_desc("cursed", -1, 0, 5));
        block.add_modificator(PARAM_DEFENSE, us_desc("shield", 4, 0, 0, 3));
        block.add_modificator(PARAM_SPEED, us_desc("slow@par@speed", -2));
        block.add_resistance_modificator("fire", us_desc("slow@res@fire", -20));
        auto folder = attacktest::folder("bite", {});
        attacktest::add_damage(*folder, {{"physical", "4,9"}, {"fire", "1,2"}});
        folder->add(new servlib::storage_folder_c("custom_params"));
        auto attack = std::make_unique<attacktest::probe_attack_c>(&unit, folder.get());
        attack->custom_params.add(new servlib::storage_str_c("tag", "first"));
        attack->moves = 3;
        attack->moves_left = 2;
        attack->reload = 4;
        attack->reload_countdown = 1;
        param_modificator_s* dmg = param_modificator_s::make(us_desc("haste@dmg@physical", 5));
        block.register_modificator(dmg);
        attack->add_min_damage_modificator("physical", dmg);
        dmg->release();
        block.attacks.push_back(std::move(attack));
        haste = us_spell("haste", u"bonus");
        slow = us_spell("slow", u"penalty");
        block.add_spell(haste.get(), 3, 1);
        block.add_spell(slow.get(), 2, 0);
        block.spells[0]->parameters->add(new servlib::storage_int_c("power", 7));
        block.set_posthit("after_hit", 2, "x", arena_actor_logic_params_s::POSTHIT_MASTER);
        block.set_posthit("vampire", -100, "", arena_actor_logic_params_s::POSTHIT_MASTER);
        block.set_posthit("thorns", 5, "3", arena_actor_logic_params_s::POSTHIT_SLAVE);
        block.top_health = 7;
        block.count = 11;
        block.movement_left = 3;
        block.current_attack = 0;
        block.hit_counter = 2;
        block.knockouts = 1;
        block.unit_flags |= UNIT_FLAG_IMMOVE;
        block.script_health = 40;
    }
    client_pawn_c unit{nullptr};
    std::unique_ptr<item_builder_c> haste, slow;
    arena_actor_logic_params_s block;
};

}  // namespace

TEST_F(UnitSnapshot, WriteThenReadRestoresValuesSpellsHitsAndCounters) {
    us_unit_s u;
    arena_actor_logic_params_s& b = u.block;
    const std::string before = us_state(b);
    snapshot_stream_s stream;
    stream.begin(true);
    b.serialize(stream);

    // Everything changes after the snapshot: the spells end, modificators
    // come and go, the counters and the attack move on.
    b.remove_all_spells();
    b.remove_modificators("rage", false);
    b.add_modificator(PARAM_HEALTH, us_desc("fat", 10));
    b.add_resistance_modificator("poison", us_desc("venom", 30));
    b.params[PARAM_ATTACK].base = 1;
    b.purge_detached();
    b.top_health = 1;
    b.count = 2;
    b.movement_left = 0;
    b.current_attack = -1;
    b.unit_flags = 0;
    b.master_hits[0].duration = 1;
    b.master_hits[1].function = "other";
    b.slave_hits[0].parameter = "9";
    b.attacks[0]->moves_left = 0;
    b.attacks[0]->reload_countdown = 4;
    b.attacks[0]->custom_params.clear();
    b.attacks[0]->set_damage(0, 1, 1);
    const std::int32_t bonus = u.unit.bonus_spells, penalty = u.unit.penalty_spells;
    ASSERT_NE(us_state(b), before);

    stream.begin(false);
    b.serialize(stream);
    EXPECT_EQ(us_state(b), before);
    EXPECT_FALSE(DAchtungRecentTexts().contains("FATAL - client_area_actor_cpp master hits serialization failure!"));
    // The spell references are the records themselves; the owner's counters
    // are not raised again.
    ASSERT_EQ(b.spells.size(), 2u);
    EXPECT_EQ(b.spells[0]->spell, u.haste.get());
    EXPECT_EQ(u.unit.bonus_spells, bonus);
    EXPECT_EQ(u.unit.penalty_spells, penalty);
    // Every restored node is held exactly by its holders; named removal
    // still finds the restored nodes.
    for (const param_modificator_s* node : b.modificators) EXPECT_EQ(node->references, us_holders(b, node)) << node->name;
    EXPECT_TRUE(b.has_modificator("rage"));
    EXPECT_FALSE(b.has_modificator("fat"));
    b.remove_spell("haste");  // takes the restored "@dmg@" node along
    EXPECT_EQ(b.attacks[0]->get_min_damage(0), 4);

    // A second cycle over the same stream and block gives the same again.
    stream.begin(false);
    b.serialize(stream);
    EXPECT_EQ(us_state(b), before);
}

// A spell added after the write is dropped by the read without its end being
// announced: announcing it would run its "onremove" script, which for this
// unit without an atom, battle or session is a fatal error.
TEST_F(UnitSnapshot, ASpellAddedAfterTheWriteIsDroppedWithoutItsEnd) {
    us_unit_s u;
    arena_actor_logic_params_s& b = u.block;
    const std::string before = us_state(b);
    snapshot_stream_s stream;
    stream.begin(true);
    b.serialize(stream);

    const std::string text = "category=s\nprofit=2\nparams {\ntype=bonus\n}\nonremove=on_curse_removed\n";
    servlib::block_par_c definition;
    definition.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    item_builder_c curse("curse", &definition);
    ASSERT_NE(curse.spell(), nullptr);
    ASSERT_STREQ(curse.spell()->onremove.c_str(), "on_curse_removed");
    b.add_spell(&curse, 4, 0);
    b.add_modificator(PARAM_DEFENSE, us_desc("curse@par@defense", -3));
    ASSERT_EQ(b.spells.size(), 3u);
    const std::int32_t bonus = u.unit.bonus_spells, penalty = u.unit.penalty_spells;

    FatalErrorHooks hooks;
    hooks.unwind = [](const char* message) { throw std::runtime_error(message); };
    SetFatalErrorHooks(hooks);
    EXPECT_NO_THROW({
        stream.begin(false);
        b.serialize(stream);
    });
    SetFatalErrorHooks(FatalErrorHooks{});

    EXPECT_EQ(us_state(b), before);
    ASSERT_EQ(b.spells.size(), 2u);
    for (const auto& entry : b.spells) EXPECT_NE(entry->spell, &curse);
    EXPECT_FALSE(b.has_modificator("curse@par@defense"));
    EXPECT_EQ(u.unit.bonus_spells, bonus);
    EXPECT_EQ(u.unit.penalty_spells, penalty);
}

TEST_F(UnitSnapshot, ANodeSharedByTwoSlotsIsOneNodeAgain) {
    client_pawn_c unit(nullptr);
    arena_actor_logic_params_s b(&unit);
    param_modificator_s* shared = param_modificator_s::make(us_desc("aura", 2));
    b.register_modificator(shared);
    b.params[PARAM_ATTACK].attach(shared);
    b.params[PARAM_DEFENSE].attach(shared);
    shared->release();
    // A lower group goes in front of the shared node, so the two chains
    // agree on what follows it.
    b.add_modificator(PARAM_DEFENSE, us_desc("wall", 1, 0, -1));
    ASSERT_EQ(shared->references, 3u);

    snapshot_stream_s stream;
    for (int cycle = 0; cycle < 3; ++cycle) {
        stream.begin(true);
        b.serialize(stream);
        b.remove_modificators("aura", false);
        b.purge_detached();
        EXPECT_EQ(b.params[PARAM_ATTACK].effective(), 2);
        stream.begin(false);
        b.serialize(stream);
        ASSERT_EQ(b.modificators.size(), 2u);
        const param_modificator_s* again = b.params[PARAM_ATTACK].chain;
        ASSERT_NE(again, nullptr);
        ASSERT_NE(b.params[PARAM_DEFENSE].chain, nullptr);
        EXPECT_EQ(b.params[PARAM_DEFENSE].chain->next_group, again);
        EXPECT_STREQ(again->name, "aura");
        EXPECT_EQ(again->references, 3u);
        EXPECT_EQ(b.params[PARAM_ATTACK].effective(), 4);
        EXPECT_EQ(b.params[PARAM_DEFENSE].effective(), 5);
    }
    // The block's end frees every node once (LeakSanitizer, ASan).
}

TEST_F(UnitSnapshot, AnEmptyModificatorListWritesNoNodesAndNoChains) {
    arena_actor_logic_params_s b;
    snapshot_stream_s stream;
    stream.begin(true);
    b.serialize(stream);
    // Eight counters, then the spell count, the two hit-list counts and the
    // node count, then the first parameter's base and chain.
    std::int32_t words[4 * 8 / 4 + 4 + 2 * PARAM_COUNT] = {};
    stream.begin(false);
    ASSERT_TRUE(stream.transfer(words, sizeof words));
    EXPECT_EQ(words[8], 0);   // spells
    EXPECT_EQ(words[9], 0);   // master hits
    EXPECT_EQ(words[10], 0);  // slave hits
    EXPECT_EQ(words[11], 0);  // nodes
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
        EXPECT_EQ(words[12 + 2 * i], b.params[i].base) << i;
        EXPECT_EQ(words[13 + 2 * i], -1) << i;
    }
}

TEST_F(UnitSnapshot, AHitsCountThatDiffersIsReportedAndTheStreamStaysInStep) {
    us_unit_s u;
    arena_actor_logic_params_s& b = u.block;
    snapshot_stream_s stream;
    stream.begin(true);
    b.serialize(stream);
    const std::string before = us_state(b);

    // The master list now has one entry (the second is gone).
    b.set_posthit("vampire", 0, "", arena_actor_logic_params_s::POSTHIT_MASTER);
    b.master_hits[0].duration = 9;
    b.slave_hits.push_back(posthit_entry_s{1, "extra", "", 0});
    b.movement_left = 0;
    stream.begin(false);
    b.serialize(stream);
    EXPECT_TRUE(DAchtungRecentTexts().contains("FATAL - client_area_actor_cpp master hits serialization failure!"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("FATAL - client_area_actor_cpp slave hits serialization failure!"));
    ASSERT_EQ(b.master_hits.size(), 1u);
    EXPECT_EQ(b.master_hits[0].function, "after_hit");
    EXPECT_EQ(b.master_hits[0].duration, 2);
    // The slave list keeps its length: its first entry is filled, the extra
    // one stays as it was.
    ASSERT_EQ(b.slave_hits.size(), 2u);
    EXPECT_EQ(b.slave_hits[0].function, "thorns");
    EXPECT_EQ(b.slave_hits[1].function, "extra");
    // What follows the lists read right.
    EXPECT_EQ(b.movement_left, 3);
    const std::string after = us_state(b);
    EXPECT_EQ(after.substr(0, after.find("\nhits")), before.substr(0, before.find("\nhits")));
}

TEST_F(UnitSnapshot, AFolderLargerThanTheFirstBufferIsWrittenWhole) {
    servlib::storage_folder_c big("big");
    std::string text(20000, 'q');
    big.add(new servlib::storage_str_c("long", text.c_str()));
    big.add(new servlib::storage_int_c("after", 5));
    snapshot_stream_s stream;
    stream.begin(true);
    ASSERT_TRUE(serialize_folder(stream, big));
    servlib::storage_folder_c back("other");
    stream.begin(false);
    ASSERT_TRUE(serialize_folder(stream, back));
    EXPECT_EQ(std::string(back.get_str("long").c_str()), text);
    EXPECT_EQ(back.get_int("after"), 5);
}

namespace {

std::string us_folder_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<256> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

// A folder read back holds what was written, whatever changed in it since;
// one that did not change keeps its children as they are (a restore every
// round makes nothing anew), and the field behind it reads right either way.
TEST(UnitSnapshotFolder, AReadBringsBackTheWrittenChildrenWhateverChangedSince) {
    const auto make = [] {
        servlib::storage_folder_c f("params");
        f.add(new servlib::storage_int_c("level", 2));
        f.add(new servlib::storage_str_c("owner", "knight"));
        auto* inner = new servlib::storage_folder_c("inner");
        inner->add(new servlib::storage_float_c("power", 1.5f));
        f.add(inner);
        return f;
    };
    struct case_s {
        const char* name;
        void (*change)(servlib::storage_folder_c&);
        bool kept;  // the children stay the same objects
    };
    const case_s cases[] = {
        {"unchanged", [](servlib::storage_folder_c&) {}, true},
        {"value", [](servlib::storage_folder_c& f) { f.put(new servlib::storage_int_c("level", 3)); }, false},
        {"same-length text", [](servlib::storage_folder_c& f) { f.put(new servlib::storage_str_c("owner", "knighs")); }, false},
        {"added", [](servlib::storage_folder_c& f) { f.add(new servlib::storage_int_c("extra", 1)); }, false},
        {"removed", [](servlib::storage_folder_c& f) { f.remove("owner"); }, false},
        {"emptied", [](servlib::storage_folder_c& f) { f.clear(); }, false},
        {"nested value",
         [](servlib::storage_folder_c& f) { f.find_folder("inner")->put(new servlib::storage_float_c("power", 2.5f)); },
         false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        servlib::storage_folder_c folder = make();
        const std::string written = us_folder_bytes(folder);
        snapshot_stream_s stream;
        stream.begin(true);
        ASSERT_TRUE(serialize_folder(stream, folder));
        std::int32_t behind = 41;
        stream.transfer_value(behind);
        c.change(folder);
        const servlib::storage_item_base_c* first = folder.count() != 0 ? folder.get(0) : nullptr;
        stream.begin(false);
        ASSERT_TRUE(serialize_folder(stream, folder));
        behind = 0;
        stream.transfer_value(behind);
        EXPECT_EQ(behind, 41);
        EXPECT_EQ(us_folder_bytes(folder), written);
        EXPECT_EQ(folder.get_int("level"), 2);
        EXPECT_STREQ(folder.get_str("owner").c_str(), "knight");
        if (c.kept) EXPECT_EQ(folder.get(0), first);
    }
}

namespace {

// A number item of the built-in kind whose class writes its own form: the
// snapshot must leave such a class's record to the class.
class us_tagged_int_c final : public servlib::storage_int_c {
public:
    us_tagged_int_c(const char* name, std::int32_t value) : servlib::storage_int_c(name, value) {}
    bool save(servlib::stream_output_c& stream, std::uint32_t mode) const override {
        servlib::storage_int_c::save(stream, mode);
        const std::uint8_t tag = 0x7e;
        stream.write(&tag, 1);
        return true;
    }
};

}  // namespace

// A folder record in the stream is the length and then exactly the bytes
// the folder's own save gives, whatever its items, wherever in a chunk it
// starts (across a chunk's edge too); it reads back into a new folder and
// is seen as unchanged, and a change made after the write is seen.
TEST(UnitSnapshotFolder, TheRecordIsTheFoldersOwnFormForEveryKindOfItem) {
    using namespace servlib;
    struct case_s {
        const char* name;
        void (*fill)(storage_folder_c&);
        bool reads_back;  // the binary reader makes the same classes again
    };
    const case_s cases[] = {
        {"empty", [](storage_folder_c&) {}, true},
        {"every built-in kind",
         [](storage_folder_c& f) {
             f.add(new storage_int_c("i", -7));
             f.add(new storage_uint_c("u", 0xfffffff0u));
             f.add(new storage_float_c("f", 1.25f));
             f.add(new storage_double_c("d", -2.5));
             f.add(new storage_str_c("s", "knight"));
             f.add(new storage_wstr_c("w", u"r\u00fcstung"));
             f.add(new storage_str_c("empty", ""));
             const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
             f.add(new storage_file_c("file", bytes, sizeof bytes));
             f.add(new storage_file_c("nofile"));
             auto* inner = new storage_folder_c("inner");
             inner->add(new storage_int_c("deep", 3));
             inner->add(new storage_folder_c("hollow"));
             f.add(inner);
         },
         true},
        {"sorted",
         [](storage_folder_c& f) {
             f.add(new storage_int_c("b", 2));
             f.add(new storage_int_c("a", 1));
             f.sort(true);
         },
         true},
        {"nameless children",
         [](storage_folder_c& f) {
             f.add(new storage_int_c("", 1));
             f.add(new storage_str_c("", "x"));
         },
         true},
        {"forty children",
         [](storage_folder_c& f) {
             for (int i = 0; i < 40; ++i) f.add(new storage_int_c(("n" + std::to_string(i)).c_str(), i));
         },
         true},
        {"a class with its own form",
         [](storage_folder_c& f) {
             f.add(new storage_int_c("plain", 1));
             f.add(new us_tagged_int_c("tagged", 2));
         },
         false},
    };
    for (const case_s& c : cases) {
        for (const std::size_t start : {std::size_t{0}, std::size_t{1000}, std::size_t{1018}, std::size_t{1021}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(start));
            storage_folder_c folder("params");
            c.fill(folder);
            const std::string expected = us_folder_bytes(folder);
            snapshot_stream_s stream;
            stream.begin(true);
            std::vector<std::uint8_t> pad(start, 0x55);
            if (start != 0) ASSERT_TRUE(stream.transfer(pad.data(), start));
            ASSERT_TRUE(serialize_folder(stream, folder));
            std::int32_t behind = 41;
            stream.transfer_value(behind);

            stream.begin(false);
            if (start != 0) ASSERT_TRUE(stream.transfer(pad.data(), start));
            std::uint32_t size = 0;
            ASSERT_TRUE(stream.transfer_value(size));
            std::string stored(size, '\0');
            ASSERT_TRUE(size == 0 || stream.transfer(stored.data(), size));
            EXPECT_EQ(stored, expected);
            behind = 0;
            stream.transfer_value(behind);
            EXPECT_EQ(behind, 41);

            stream.begin(false);
            if (start != 0) ASSERT_TRUE(stream.transfer(pad.data(), start));
            EXPECT_TRUE(snapshot_folder_matches(stream, folder));
            behind = 0;
            stream.transfer_value(behind);
            EXPECT_EQ(behind, 41);
            if (c.reads_back) {
                storage_folder_c back("params");
                stream.begin(false);
                if (start != 0) ASSERT_TRUE(stream.transfer(pad.data(), start));
                ASSERT_TRUE(serialize_folder(stream, back));
                EXPECT_EQ(us_folder_bytes(back), expected);
            }

            folder.add(new storage_int_c("later", 0));
            stream.begin(false);
            if (start != 0) ASSERT_TRUE(stream.transfer(pad.data(), start));
            EXPECT_FALSE(snapshot_folder_matches(stream, folder));
        }
    }
}

namespace {

// The stamp, the attached bit and the links of every node: what a read
// restores beyond the values us_state shows.
std::string us_web(const arena_actor_logic_params_s& b) {
    std::string out;
    auto position = [&](const param_modificator_s* node) {
        for (std::size_t i = 0; i < b.modificators.size(); ++i)
            if (b.modificators[i] == node) return std::to_string(i);
        return std::string(node != nullptr ? "?" : "-");
    };
    for (const param_modificator_s* node : b.modificators)
        out += std::string(node->name) + ":" + std::to_string(node->stamp) + (node->attached ? "a" : "d") + ">" +
               position(node->next_in_group) + "," + position(node->next_group) + " ";
    for (const param_slot_s& slot : b.params) out += position(slot.chain);
    for (const param_slot_s& slot : b.resistances) out += position(slot.chain);
    return out;
}

}  // namespace

// A read first compares the block with the stored record and rebuilds it
// only when some byte differs: each single change after the write must be
// seen and undone, and a block that did not change keeps its very nodes.
TEST_F(UnitSnapshot, EverySingleChangeSinceTheWriteIsUndoneAndNoChangeKeepsTheNodes) {
    struct case_s {
        const char* name;
        void (*change)(us_unit_s&);
    };
    const case_s cases[] = {
        {"nothing", [](us_unit_s&) {}},
        {"count", [](us_unit_s& u) { u.block.count = 3; }},
        {"script health", [](us_unit_s& u) { u.block.script_health = 41; }},
        {"node value", [](us_unit_s& u) { u.block.modificators[0]->flat = 9; }},
        {"node name, same length", [](us_unit_s& u) { u.block.modificators[0]->name[0] = 'x'; }},
        {"node stamp", [](us_unit_s& u) { u.block.modificators[1]->stamp = 7; }},
        {"node added", [](us_unit_s& u) { u.block.add_modificator(PARAM_HEALTH, us_desc("fat", 10)); }},
        {"node removed", [](us_unit_s& u) { u.block.remove_modificators("shield", false); }},
        {"node detached in place", [](us_unit_s& u) { u.block.modificators[0]->attached = false; }},
        {"two nodes swapped in the list",
         [](us_unit_s& u) { std::swap(u.block.modificators[0], u.block.modificators[1]); }},
        {"chain reordered",
         [](us_unit_s& u) {
             // "blessed" leaves its group's head and comes back behind
             // "cursed".
             param_modificator_s* blessed = u.block.modificators[1];
             ASSERT_STREQ(blessed->name, "blessed");
             blessed->add_ref();
             u.block.params[PARAM_ATTACK].unlink(blessed);
             u.block.params[PARAM_ATTACK].attach(blessed);
             blessed->release();
         }},
        {"a chain node outside the list",
         [](us_unit_s& u) {
             param_modificator_s* stray = param_modificator_s::make(us_desc("stray", 100));
             u.block.params[PARAM_DEFENSE].attach(stray);
             stray->release();
         }},
        {"slot base", [](us_unit_s& u) { u.block.params[PARAM_SPEED].base = 1; }},
        {"resistance base", [](us_unit_s& u) { u.block.resistances[2].base = 15; }},
        {"spell gone", [](us_unit_s& u) { u.block.spells.pop_back(); }},
        {"spell duration", [](us_unit_s& u) { u.block.spells[1]->duration = 9; }},
        {"spell folder value",
         [](us_unit_s& u) { u.block.spells[0]->parameters->put(new servlib::storage_int_c("power", 8)); }},
        {"attack folder text",
         [](us_unit_s& u) { u.block.attacks[0]->custom_params.put(new servlib::storage_str_c("tag", "firsu")); }},
        {"attack reload", [](us_unit_s& u) { u.block.attacks[0]->reload_countdown = 3; }},
        {"hit text, same length", [](us_unit_s& u) { u.block.slave_hits[0].function = "thornz"; }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        us_unit_s u;
        arena_actor_logic_params_s& b = u.block;
        snapshot_stream_s stream;
        stream.begin(true);
        b.serialize(stream);
        const std::string values = us_state(b), web = us_web(b);
        const std::vector<param_modificator_s*> nodes = b.modificators;
        std::int32_t behind = 77;
        stream.transfer_value(behind);

        c.change(u);
        const bool changed = us_state(b) != values || us_web(b) != web;
        EXPECT_EQ(changed, std::string(c.name) != "nothing");

        stream.begin(false);
        b.serialize(stream);
        EXPECT_EQ(us_state(b), values);
        EXPECT_EQ(us_web(b), web);
        for (const param_modificator_s* node : b.modificators)
            EXPECT_EQ(node->references, us_holders(b, node)) << node->name;
        behind = 0;
        stream.transfer_value(behind);
        EXPECT_EQ(behind, 77);
        if (!changed) EXPECT_EQ(b.modificators, nodes);
    }
}

// Records of different sizes one after the other: a block whose node count
// changed between two writes reads each record back in turn, the second
// read finding the first record's block.
TEST_F(UnitSnapshot, ANodeCountChangedBetweenWritesReadsBackEachRecord) {
    us_unit_s u;
    arena_actor_logic_params_s& b = u.block;
    snapshot_stream_s first, second;
    first.begin(true);
    b.serialize(first);
    const std::string small = us_state(b) + us_web(b);
    for (int n = 0; n < 12; ++n) b.add_modificator(n % PARAM_COUNT, us_desc(("more" + std::to_string(n)).c_str(), n));
    second.begin(true);
    b.serialize(second);
    const std::string large = us_state(b) + us_web(b);
    ASSERT_NE(small, large);
    for (int round = 0; round < 2; ++round) {
        first.begin(false);
        b.serialize(first);
        EXPECT_EQ(us_state(b) + us_web(b), small);
        second.begin(false);
        b.serialize(second);
        EXPECT_EQ(us_state(b) + us_web(b), large);
        for (const param_modificator_s* node : b.modificators)
            EXPECT_EQ(node->references, us_holders(b, node)) << node->name;
    }
    // The larger record spans chunks: read over an unchanged block it keeps
    // the nodes, and a change behind the first chunk is still found.
    ASSERT_GT(second.chunks.size(), 1u);
    const std::vector<param_modificator_s*> nodes = b.modificators;
    second.begin(false);
    b.serialize(second);
    EXPECT_EQ(b.modificators, nodes);
    EXPECT_EQ(us_state(b) + us_web(b), large);
    b.modificators.back()->flat += 1;
    b.attacks[0]->reload += 1;
    ASSERT_NE(us_state(b) + us_web(b), large);
    second.begin(false);
    b.serialize(second);
    EXPECT_EQ(us_state(b) + us_web(b), large);
}

namespace {

// The bytes a write left in the stream, from its start to where it ended.
std::vector<std::uint8_t> us_written(const snapshot_stream_s& stream) {
    std::vector<std::uint8_t> out;
    for (std::size_t c = 0; c <= stream.current && c < stream.chunks.size(); ++c) {
        const std::size_t n = c == stream.current ? stream.offset : snapshot_stream_s::kChunk;
        out.insert(out.end(), stream.chunks[c]->data(), stream.chunks[c]->data() + n);
    }
    return out;
}

std::string us_whole(const arena_actor_logic_params_s& b) { return us_state(b) + "\n" + us_web(b); }

void us_expect_counts(const arena_actor_logic_params_s& b) {
    for (const param_modificator_s* node : b.modificators)
        EXPECT_EQ(node->references, us_holders(b, node)) << node->name;
}

}  // namespace

// Each way the rules change a block, between two snapshots written into one
// stream that is used again: the second record is byte for byte what a new
// stream gets, reading the first record and then the second brings back each
// state in turn with the references its holders own, and the block read back
// writes the same bytes once more. A record that kept stale bytes of the
// first write, or a read that trusted what it compared, shows here.
TEST_F(UnitSnapshot, EveryWayTheRulesChangeABlockIsWrittenAndReadBackWhole) {
    const std::unique_ptr<item_builder_c> stone = us_spell("stone", u"penalty");
    struct case_s {
        const char* name;
        std::function<void(us_unit_s&)> change;
    };
    const case_s cases[] = {
        {"modificator into an existing group", [](us_unit_s& u) { u.block.add_modificator(PARAM_ATTACK, us_desc("fury", 2)); }},
        {"modificator in a new group", [](us_unit_s& u) { u.block.add_modificator(PARAM_HEALTH, us_desc("fat", 10, 0, 9)); }},
        {"resistance modificator", [](us_unit_s& u) { u.block.add_resistance_modificator("poison", us_desc("antidote", 30)); }},
        {"a named node again takes over the attached one",
         [](us_unit_s& u) {
             param_modificator_s* again = param_modificator_s::make(us_desc("rage", 8));
             if (u.block.register_modificator(again)) u.block.params[PARAM_ATTACK].attach(again);
             again->release();
         }},
        {"removed by name", [](us_unit_s& u) { u.block.remove_modificators("shield", false); }},
        {"removed by prefix and purged",
         [](us_unit_s& u) {
             u.block.remove_modificators("slow@", true);
             u.block.purge_detached();
         }},
        {"a new spell", [&stone](us_unit_s& u) { u.block.add_spell(stone.get(), 4, 1); }},
        {"the same spell again", [](us_unit_s& u) { u.block.add_spell(u.slow.get(), 6, 1); }},
        {"a spell removed with its modificators", [](us_unit_s& u) { u.block.remove_spell("slow"); }},
        {"every spell removed", [](us_unit_s& u) { u.block.remove_all_spells(); }},
        {"spell duration and dod",
         [](us_unit_s& u) {
             spell_set_duration(u.block, "haste", 9);
             spell_set_dod(u.block, "haste", 0);
         }},
        {"spell parameter", [](us_unit_s& u) { spell_set_param(u.block, "haste", "power", "12"); }},
        // (The lists' lengths stay as they are on a read: a count that
        // differs is reported, as a test above shows.)
        {"post-hit durations",
         [](us_unit_s& u) {
             u.block.set_posthit("after_hit", 6, "x", arena_actor_logic_params_s::POSTHIT_MASTER);
             u.block.set_posthit("thorns", 9, "", arena_actor_logic_params_s::POSTHIT_SLAVE);
         }},
        {"first end of turn in a round",
         [](us_unit_s& u) {
             u.block.start_round();
             u.block.end_turn(false, false, true);
         }},
        {"end of turn defending",
         [](us_unit_s& u) {
             u.block.params[PARAM_DEFENSEUP].base = 2;
             u.block.end_turn(true, false, true);
         }},
        {"round start", [](us_unit_s& u) { u.block.start_round(); }},
        {"after damage", [](us_unit_s& u) { after_damage(u.block); }},
        {"attacks charged", [](us_unit_s& u) { u.block.charge_attacks(1, nullptr); }},
        {"attack exhausted", [](us_unit_s& u) { u.block.attacks[0]->exhaust(); }},
        {"reload counters cleared", [](us_unit_s& u) { u.block.clear_reload_counters(); }},
        {"attack damage adjusted", [](us_unit_s& u) { u.block.attacks[0]->adjust_max_damage("fire", 4, 1); }},
        {"attack damage modificator",
         [](us_unit_s& u) {
             param_modificator_s* node = param_modificator_s::make(us_desc("edge@dmg@fire", 2));
             u.block.register_modificator(node);
             u.block.attacks[0]->add_max_damage_modificator("fire", node);
             node->release();
         }},
        {"attack custom parameter",
         [](us_unit_s& u) { u.block.attacks[0]->custom_params.put(new servlib::storage_str_c("tag", "second")); }},
        {"hit counter reset", [](us_unit_s& u) { u.block.reset_hit_counter(); }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        us_unit_s u;
        arena_actor_logic_params_s& b = u.block;
        snapshot_stream_s reused, first;
        reused.begin(true);
        b.serialize(reused);
        first.begin(true);
        b.serialize(first);
        const std::string before = us_whole(b);
        const std::vector<std::uint8_t> before_bytes = us_written(first);

        c.change(u);
        reused.begin(true);
        b.serialize(reused);
        const std::string live = us_whole(b);
        ASSERT_NE(live, before);
        snapshot_stream_s fresh;
        fresh.begin(true);
        b.serialize(fresh);
        EXPECT_EQ(us_written(reused), us_written(fresh));
        EXPECT_EQ(us_whole(b), live);

        for (int round = 0; round < 2; ++round) {
            first.begin(false);
            b.serialize(first);
            EXPECT_EQ(us_whole(b), before);
            us_expect_counts(b);
            reused.begin(false);
            b.serialize(reused);
            EXPECT_EQ(us_whole(b), live);
            us_expect_counts(b);
        }
        snapshot_stream_s again;
        again.begin(true);
        b.serialize(again);
        EXPECT_EQ(us_written(again), us_written(fresh));
        first.begin(false);
        b.serialize(first);
        again.begin(true);
        b.serialize(again);
        EXPECT_EQ(us_written(again), before_bytes);
    }
}

// A record may start anywhere in a chunk, so that any of its fields, nodes
// and folders lies across a chunk's edge. From every start: the record's
// bytes are those of a record at the stream's start, a read over an
// unchanged block keeps its nodes and ends where the record ends, and a
// read over a changed block brings it back whole.
TEST_F(UnitSnapshot, ARecordStartingAnywhereInAChunkIsTheSameBytesAndReadsBack) {
    us_unit_s u;
    arena_actor_logic_params_s& b = u.block;
    snapshot_stream_s at_start;
    at_start.begin(true);
    b.serialize(at_start);
    const std::vector<std::uint8_t> record = us_written(at_start);
    const std::string before = us_whole(b);
    ASSERT_GT(record.size(), 100u);

    snapshot_stream_s stream;
    std::vector<std::uint8_t> pad(snapshot_stream_s::kChunk, 0xA5);
    for (std::size_t lead = 1; lead < snapshot_stream_s::kChunk; ++lead) {
        SCOPED_TRACE(lead);
        stream.begin(true);
        ASSERT_TRUE(stream.transfer(pad.data(), lead));
        b.serialize(stream);
        std::int32_t behind = 77;
        stream.transfer_value(behind);
        const std::vector<std::uint8_t> written = us_written(stream);
        ASSERT_EQ(written.size(), lead + record.size() + sizeof behind);
        ASSERT_TRUE(std::equal(record.begin(), record.end(), written.begin() + static_cast<std::ptrdiff_t>(lead)));

        // The lead passed over, the record read and the value behind it
        // found where it was written.
        auto read_back = [&] {
            std::vector<std::uint8_t> scrap(lead);
            stream.begin(false);
            ASSERT_TRUE(stream.transfer(scrap.data(), lead));
            b.serialize(stream);
            std::int32_t after = 0;
            stream.transfer_value(after);
            EXPECT_EQ(after, 77);
        };
        const std::vector<param_modificator_s*> nodes = b.modificators;
        read_back();
        EXPECT_EQ(b.modificators, nodes);
        ASSERT_EQ(us_whole(b), before);
        ASSERT_FALSE(b.modificators.empty());

        b.count = 3;
        b.modificators.back()->flat += 5;
        b.spells[0]->parameters->put(new servlib::storage_int_c("power", 1));
        b.attacks[0]->reload_countdown = 9;
        b.slave_hits[0].function = "thornz";
        ASSERT_NE(us_whole(b), before);
        read_back();
        ASSERT_EQ(us_whole(b), before);
        us_expect_counts(b);
    }
}

namespace {

// The record spelled out field by field, as plainly as it can be put: the
// counters, the spells (the record's reference itself, duration, dod,
// parameters), both hit lists, the nodes in list order with every link as
// the first list position of the linked node (-1 for none or one outside
// the list), then every slot's base and chain head, the resistances up to
// the block's count of them (base 0 and no chain for one never touched),
// and each attack's parameters, damage slots and counters. A folder goes
// as its length and the bytes of its own save.
class us_plain_record_c {
public:
    explicit us_plain_record_c(const arena_actor_logic_params_s& b) : b_(b) {
        for (std::int32_t v : {b.top_health, b.count, b.movement_left, b.current_attack, b.hit_counter, b.knockouts})
            put(v);
        put(b.unit_flags);
        put(b.script_health);
        put(static_cast<std::uint32_t>(b.spells.size()));
        for (const auto& s : b.spells) {
            put(s->spell);
            put(s->duration);
            put(s->dod);
            folder(*s->parameters);
        }
        for (const auto* list : {&b.master_hits, &b.slave_hits}) {
            put(static_cast<std::uint32_t>(list->size()));
            for (const posthit_entry_s& e : *list) {
                put(e.removal_mark);
                put(e.duration);
                text(e.function);
                text(e.parameter);
            }
        }
        put(static_cast<std::uint32_t>(b.modificators.size()));
        for (const param_modificator_s* node : b.modificators) {
            const param_modificator_desc_s& desc = *node;
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&desc);
            bytes.insert(bytes.end(), raw, raw + sizeof desc);
            put(node->references);
            put(position(node->next_in_group));
            put(position(node->next_group));
            put(node->stamp);
            put(static_cast<std::uint8_t>(node->attached ? 1 : 0));
            put(std::uint8_t{0});
        }
        for (const param_slot_s& slot : b.params) this->slot(slot);
        for (std::int32_t i = 0; i < b.resistance_count; ++i) {
            if (static_cast<std::size_t>(i) < b.resistances.size()) {
                this->slot(b.resistances[static_cast<std::size_t>(i)]);
            } else {
                put(std::int32_t{0});
                put(std::int32_t{-1});
            }
        }
        for (const auto& attack : b.attacks) {
            folder(attack->custom_params);
            for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) this->slot(attack->damage_slot(i));
            put(attack->moves_left);
            put(attack->moves);
            put(attack->reload_countdown);
            put(attack->reload);
        }
    }
    std::vector<std::uint8_t> bytes;

private:
    template <class T>
    void put(const T& value) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    }
    void text(const std::string& value) {
        put(static_cast<std::uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    void folder(const servlib::storage_folder_c& f) {
        servlib::stream_output_memory_c<256> out;
        f.save(out, 0);
        put(out.size());
        bytes.insert(bytes.end(), out.data(), out.data() + out.size());
    }
    std::int32_t position(const param_modificator_s* node) const {
        if (node == nullptr) return -1;
        const auto at = std::find(b_.modificators.begin(), b_.modificators.end(), node);
        return at == b_.modificators.end() ? -1 : static_cast<std::int32_t>(at - b_.modificators.begin());
    }
    void slot(const param_slot_s& s) {
        put(s.base);
        put(position(s.chain));
    }
    const arena_actor_logic_params_s& b_;
};

// A block made from a seed: nodes in random groups on random parameters,
// resistances and attack damage slots, some detached and left in their chains; random spells, hit lists, counters and
// attack parameters. The same seed makes the same block.
struct us_random_unit_s {
    us_random_unit_s(std::uint32_t seed, const std::vector<std::unique_ptr<item_builder_c>>& spells) : block(&unit) {
        std::uint32_t state = seed * 2654435761u + 1;
        auto next = [&state](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        const char* types[] = {"physical", "fire", "poison"};
        const std::uint32_t attacks = next(4);
        for (std::uint32_t a = 0; a < attacks; ++a) {
            auto folder = attacktest::folder("bite", {});
            attacktest::add_damage(*folder, {{"physical", "4,9"}, {"fire", "1,2"}});
            auto attack = std::make_unique<attacktest::probe_attack_c>(&unit, folder.get());
            for (std::uint32_t k = next(3); k-- > 0;)
                attack->custom_params.add(new servlib::storage_int_c(("k" + std::to_string(k)).c_str(),
                                                                     static_cast<std::int32_t>(next(1000))));
            if (next(2) == 0) attack->custom_params.add(new servlib::storage_str_c("tag", "long text of a tag"));
            attack->moves = static_cast<std::int32_t>(next(5));
            attack->moves_left = static_cast<std::int32_t>(next(5));
            attack->reload = static_cast<std::int32_t>(next(5));
            attack->reload_countdown = static_cast<std::int32_t>(next(5));
            block.attacks.push_back(std::move(attack));
        }
        const std::uint32_t nodes = next(45);
        for (std::uint32_t n = 0; n < nodes; ++n) {
            param_modificator_desc_s desc = us_desc(("m" + std::to_string(n) + std::string(next(40), 'x')).c_str(),
                                                    static_cast<std::int32_t>(next(200)) - 100,
                                                    static_cast<std::int32_t>(next(50)), static_cast<std::int32_t>(next(5)),
                                                    next(3) == 0 ? static_cast<std::int32_t>(next(6)) : -100);
            desc.expire_on_damage = static_cast<std::uint8_t>(next(2));
            desc.expire_on_turn = static_cast<std::uint8_t>(next(2));
            const std::uint32_t where = next(6);
            if (where == 0) {
                block.add_resistance_modificator(types[next(3)], desc);
            } else if (where == 1 && !block.attacks.empty()) {
                param_modificator_s* node = param_modificator_s::make(desc);
                if (block.register_modificator(node)) {
                    aa_attack_c& attack = *block.attacks[next(static_cast<std::uint32_t>(block.attacks.size()))];
                    if (next(2) == 0)
                        attack.add_min_damage_modificator(types[next(2)], node);
                    else
                        attack.add_max_damage_modificator(types[next(2)], node);
                }
                node->release();
            } else {
                block.add_modificator(static_cast<std::int32_t>(next(PARAM_COUNT)), desc);
            }
        }
        // Some detached in their chains, some of those purged.
        for (std::uint32_t n = 0; n < nodes; ++n)
            if (next(6) == 0) block.remove_modificators(("m" + std::to_string(n)).c_str(), true);
        if (next(3) == 0) block.purge_detached();
        for (std::uint32_t s = next(static_cast<std::uint32_t>(spells.size()) + 1); s-- > 0;) {
            block.add_spell(spells[s].get(), static_cast<std::int32_t>(next(9)), static_cast<std::uint8_t>(next(2)));
            if (next(2) == 0)
                block.spells.back()->parameters->add(new servlib::storage_int_c("power", static_cast<std::int32_t>(next(9))));
        }
        for (std::uint32_t h = next(3); h-- > 0;)
            block.set_posthit(("master" + std::to_string(h)).c_str(), static_cast<std::int32_t>(next(5)),
                              std::string(next(20), 'p').c_str(), arena_actor_logic_params_s::POSTHIT_MASTER);
        for (std::uint32_t h = next(3); h-- > 0;)
            block.set_posthit(("slave" + std::to_string(h)).c_str(), -100, "", arena_actor_logic_params_s::POSTHIT_SLAVE);
        for (std::int32_t* v : {&block.top_health, &block.count, &block.movement_left, &block.current_attack,
                                &block.hit_counter, &block.knockouts, &block.script_health})
            *v = static_cast<std::int32_t>(next(100000)) - 50;
        block.unit_flags = next(1u << 30);
        for (param_slot_s& slot : block.params) slot.base = static_cast<std::int32_t>(next(50));
    }
    client_pawn_c unit{nullptr};
    arena_actor_logic_params_s block;
};

}  // namespace

// The record's bytes are the plain record's for blocks of every shape, from
// any start in a chunk; a write purges detached nodes from the chains first,
// as the twin block purged by hand shows. Read back over a changed block,
// the record brings the written block back.
TEST_F(UnitSnapshot, TheRecordIsThePlainRecordForRandomBlocks) {
    std::vector<std::unique_ptr<item_builder_c>> spells;
    spells.push_back(us_spell("haste", u"bonus"));
    spells.push_back(us_spell("slow", u"penalty"));
    spells.push_back(us_spell("stone", u"penalty"));
    std::vector<std::uint8_t> pad(snapshot_stream_s::kChunk, 0x5A);
    snapshot_stream_s stream;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        us_random_unit_s written(seed, spells), twin(seed, spells);
        for (param_slot_s& slot : twin.block.params) slot.purge_detached();
        for (param_slot_s& slot : twin.block.resistances) slot.purge_detached();
        for (const auto& attack : twin.block.attacks)
            for (std::size_t i = 0; i < attack->damage_slot_count(); ++i) attack->damage_slot(i).purge_detached();
        const std::vector<std::uint8_t> plain = us_plain_record_c(twin.block).bytes;
        us_expect_counts(twin.block);

        const std::size_t lead = (seed * 97) % snapshot_stream_s::kChunk;
        stream.begin(true);
        ASSERT_TRUE(stream.transfer(pad.data(), lead));
        written.block.serialize(stream);
        std::int32_t behind = 77;
        stream.transfer_value(behind);
        const std::vector<std::uint8_t> bytes = us_written(stream);
        ASSERT_EQ(bytes.size(), lead + plain.size() + sizeof behind);
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lead)));
        EXPECT_EQ(us_whole(written.block), us_whole(twin.block));

        // Read back over the block unchanged (its nodes kept), then changed:
        // the written block again, the value behind the record in its place.
        arena_actor_logic_params_s& b = written.block;
        const std::string before = us_whole(b);
        auto read_back = [&] {
            std::vector<std::uint8_t> scrap(lead);
            stream.begin(false);
            ASSERT_TRUE(stream.transfer(scrap.data(), lead));
            b.serialize(stream);
            std::int32_t after = 0;
            stream.transfer_value(after);
            EXPECT_EQ(after, 77);
        };
        const std::vector<param_modificator_s*> nodes = b.modificators;
        read_back();
        EXPECT_EQ(b.modificators, nodes);
        EXPECT_EQ(us_whole(b), before);
        b.count += 1;
        if (!b.modificators.empty()) b.modificators[seed % b.modificators.size()]->percent_current += 1;
        b.params[seed % PARAM_COUNT].base += 1;
        read_back();
        EXPECT_EQ(us_whole(b), before);
        us_expect_counts(b);
        EXPECT_EQ(us_plain_record_c(b).bytes, plain);
    }
}

// Folders of one number, the kind a block mostly holds, with names of every
// length (none, short, around a word, past the longest a folder record is
// put together for), sorted or not, written from every start in a chunk
// (the edge included): the record is the folder's own save. Read back
// after one thing in the folder changed (its value, kind, a letter of either
// name, the sorted mark), the written folder is back.
TEST_F(UnitSnapshot, AOneNumberFolderIsItsOwnSaveAndAnyChangeInItIsUndone) {
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    auto name_of = [&next](std::uint32_t length) {
        std::string text;
        for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + next(26));
        return text;
    };
    snapshot_stream_s stream;
    std::vector<std::uint8_t> pad(snapshot_stream_s::kChunk, 0x5A);
    for (std::uint32_t round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        us_unit_s u;
        arena_actor_logic_params_s& b = u.block;
        servlib::storage_folder_c& folder = *b.spells[0]->parameters;  // replaced only as the last change
        folder.clear();
        const std::uint32_t lengths[] = {0, 1, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 40};
        const std::string folder_name = name_of(lengths[next(13)]), child_name = name_of(lengths[next(13)]);
        folder.set_name(folder_name.c_str());
        const auto value = static_cast<std::int32_t>(next(1u << 31)) - (1 << 30);
        folder.add(new servlib::storage_int_c(child_name.c_str(), value));
        if (next(3) == 0) folder.sort(false);
        const std::vector<std::uint8_t> plain = us_plain_record_c(b).bytes;
        const std::string before = us_whole(b);

        const std::size_t lead = next(snapshot_stream_s::kChunk);
        stream.begin(true);
        ASSERT_TRUE(stream.transfer(pad.data(), lead));
        b.serialize(stream);
        std::int32_t behind = 77;
        stream.transfer_value(behind);
        const std::vector<std::uint8_t> bytes = us_written(stream);
        ASSERT_EQ(bytes.size(), lead + plain.size() + sizeof behind);
        ASSERT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lead)));

        const std::uint32_t change = next(6);
        switch (change) {
            case 0: folder.put(new servlib::storage_int_c(child_name.c_str(), value ^ (1 << next(31)))); break;
            case 1:
                folder.clear();
                folder.add(new servlib::storage_uint_c(child_name.c_str(), static_cast<std::uint32_t>(value)));
                break;
            case 2: {
                std::string other = child_name.empty() ? std::string("z") : child_name;
                other[next(static_cast<std::uint32_t>(other.size()))] ^= 1;
                folder.clear();
                folder.add(new servlib::storage_int_c(other.c_str(), value));
                break;
            }
            case 3: {
                std::string other = folder_name.empty() ? std::string("z") : folder_name;
                other[next(static_cast<std::uint32_t>(other.size()))] ^= 1;
                folder.set_name(other.c_str());
                break;
            }
            case 4:
                if (folder.is_sorted()) {
                    b.spells[0]->parameters = std::make_unique<servlib::storage_folder_c>(folder_name.c_str());
                    b.spells[0]->parameters->add(new servlib::storage_int_c(child_name.c_str(), value));
                } else {
                    folder.sort(false);
                }
                break;
            default: break;  // unchanged
        }
        EXPECT_EQ(us_plain_record_c(b).bytes != plain, change != 5);
        std::vector<std::uint8_t> scrap(lead);
        stream.begin(false);
        ASSERT_TRUE(stream.transfer(scrap.data(), lead));
        b.serialize(stream);
        std::int32_t after = 0;
        stream.transfer_value(after);
        EXPECT_EQ(after, 77);
        EXPECT_EQ(us_whole(b), before);
        EXPECT_EQ(us_plain_record_c(b).bytes, plain);
    }
}

// One change since the write, the record written from every start in a
// chunk: whatever field the change is in, it comes to lie across a chunk's
// edge or right beside one for some start, and the read still finds it and
// undoes it (the counters, a spell's fields, a hit entry, a node's
// description and state, a slot's base and chain, an attack's counters).
TEST_F(UnitSnapshot, OneChangeIsUndoneWhereverTheRecordMeetsAChunksEdge) {
    struct case_s {
        const char* name;
        void (*change)(us_unit_s&);
    };
    const case_s cases[] = {
        {"last counter", [](us_unit_s& u) { u.block.script_health += 1; }},
        {"spell dod", [](us_unit_s& u) { u.block.spells[1]->dod ^= 1; }},
        {"spell reference", [](us_unit_s& u) { std::swap(u.block.spells[0]->spell, u.block.spells[1]->spell); }},
        {"hit duration", [](us_unit_s& u) { u.block.master_hits[1].duration += 1; }},
        {"first node's first letter", [](us_unit_s& u) { u.block.modificators[0]->name[0] ^= 1; }},
        {"last node's expire on turn", [](us_unit_s& u) { u.block.modificators.back()->expire_on_turn ^= 1; }},
        {"last node's stamp", [](us_unit_s& u) { u.block.modificators.back()->stamp ^= 0x100; }},
        {"last node detached in place", [](us_unit_s& u) { u.block.modificators.back()->attached = false; }},
        {"a node's next in group",
         [](us_unit_s& u) {
             // "blessed" and "cursed" share group 5: the head's link goes.
             param_modificator_s* blessed = u.block.modificators[1];
             ASSERT_STREQ(blessed->name, "blessed");
             ASSERT_NE(blessed->next_in_group, nullptr);
             u.block.params[PARAM_ATTACK].unlink(blessed->next_in_group);
         }},
        {"last parameter's base", [](us_unit_s& u) { u.block.params[PARAM_COUNT - 1].base += 1; }},
        {"a chain head outside the list",
         [](us_unit_s& u) {
             param_modificator_s* stray = param_modificator_s::make(us_desc("stray", 100));
             u.block.params[PARAM_COUNT - 1].attach(stray);
             stray->release();
         }},
        {"damage slot base",
         [](us_unit_s& u) {
             aa_attack_c& a = *u.block.attacks[0];
             a.damage_slot(a.damage_slot_count() - 1).base += 1;
         }},
        {"attack's last counter", [](us_unit_s& u) { u.block.attacks[0]->reload += 1; }},
    };
    std::vector<std::uint8_t> pad(snapshot_stream_s::kChunk, 0x3C);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        us_unit_s u;
        arena_actor_logic_params_s& b = u.block;
        const std::string before = us_whole(b);
        const std::vector<std::uint8_t> plain = us_plain_record_c(b).bytes;
        snapshot_stream_s stream;
        for (std::size_t lead = 0; lead < snapshot_stream_s::kChunk; ++lead) {
            SCOPED_TRACE(lead);
            stream.begin(true);
            ASSERT_TRUE(stream.transfer(pad.data(), lead));
            b.serialize(stream);
            std::int32_t behind = 77;
            stream.transfer_value(behind);

            c.change(u);
            ASSERT_TRUE(us_whole(b) != before || us_plain_record_c(b).bytes != plain);

            std::vector<std::uint8_t> scrap(lead);
            stream.begin(false);
            ASSERT_TRUE(stream.transfer(scrap.data(), lead));
            b.serialize(stream);
            ASSERT_EQ(us_whole(b), before);
            ASSERT_EQ(us_plain_record_c(b).bytes, plain);
            for (const param_modificator_s* node : b.modificators)
                ASSERT_EQ(node->references, us_holders(b, node)) << node->name;
            behind = 0;
            stream.transfer_value(behind);
            ASSERT_EQ(behind, 77);
        }
    }
}
