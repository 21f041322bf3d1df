// The battle log's composer alone: scripted damage results queued as damage
// commands, a small language table, and the lines it gives byte for byte,
// with the pet emotion codes it writes into the queued blows.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_spawn.h"
#include "game/army/item_builder.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/game/arena/battle_fixture.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_log.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"

namespace battle_log_test {

// A battle attack of any kind for the composer: a spell's when spell is
// set (the scripted kind answers the spell's name).
class log_attack_c final : public aa_attack_c {
public:
    // The null folder the tests pass means no attack data is loaded by the caller. What a test
    // needs, such as flags, log_label or hinthead, it sets on the object afterwards.
    log_attack_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
        : aa_attack_c("scripted", owner_in, folder, false) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    // The name is written to out even when the answer is false, so the return value alone tells
    // whether this attack counts as a spell. HeroSpellsOnEmptyCellsUnitsAndNobody sets scripted
    // and spell together for that reason.
    bool spell_log_name(std::string& out) const override {
        out = spell;
        return scripted;
    }
    bool scripted = false;
    std::string spell;
};

// The two halves of a stack as the tests handle it: client goes to the composer as actor or
// target, block is where a test changes count, leadership or replacement labels. Both pointers are
// borrowed, and block lives in the fixture's units_.
struct unit_s {
    client_arena_actor_c* client = nullptr;
    arena_actor_logic_params_s* block = nullptr;  // owned by the test
};

// Language keys with their line texts. The digits pick the wording by number: in admg_ the first
// is 1 for a lone attacker and 2 for a stack, the second 0 for no kill and 2 for several. arcv_
// keys do the same with the target's count and its dead, so arcv_11 is a lone creature that falls.
// A trailing "s" marks a special attack. A key left out of this table gives no line.
const char16_t* const kLabels[][2] = {
    {u"admg_22", u"<name> hit <targeta>: <damage>/<dead><troopdef>"},
    {u"admg_22s", u"<name> used <saname> on <targeta>: <dead>"},
    {u"admg_10", u"<name> hit <target><krit><miss>."},
    {u"abc_1", u"abc <name>"},
    {u"crit_evasion_1", u"evaded by <target>"},
    {u"admg_2", u"<names> strike <hero_name>:"},
    {u"arcv_20", u"<name> -<damage>"},
    {u"arcv_22", u"<name> -<damage>, <dead> dead<troopdef>"},
    {u"arcv_11", u"<name> falls<troopdef>"},
    {u"hero_casts_a_spell_1", u"<hero_name> casts <spell>"},
    {u"hero_casts_a_spell_2", u"<hero_name> casts <spell> on <targeta>"},
    {u"sdmg_0", u"<spell> hits none: <damage>/<dead>"},
    {u"use_sattack_11", u"<name> acts"},
    {u"wait_1", u"<name> waits"},
    {u"dfc_2", u"<name> defend +<defense>"},
    {u"add2", u" (added)"},
    {u"rkey", u"REPLACED"},
};

// Fixture with two opposing stacks side by side, a scripted attack and a private language table.
// Nothing is executed here: hit() queues scripted results, compose() turns the queue into a line,
// and the tests compare that line exactly.
class BattleLogTest : public boardtest::board_test_c {
protected:
    // The order matters. The board must be built before the arena gets its data and units, and the
    // knights must exist before the attack that takes their client as owner.
    void SetUp() override {
        board_test_c::SetUp();
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 5;
        build(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "a0");
        arena->location_data = data.get();
        for (const auto& [name, text] : kLabels) language.set_label(nullptr, name, servlib::lang_str_t(text));
        // Side 1 is written with the ally labels and side 4 with the enemy ones. The counts 5 and
        // 10 make both stacks plural, so a test that wants the singular wording sets block->count
        // to 1.
        knights = add_unit("knight", 1, 6, 5);
        orcs = add_unit("orc", 4, 7, 10);
        attack = std::make_unique<log_attack_c>(knights.client, nullptr);
        // A base attack uses the plain admg_ keys. The first test clears this flag to reach the
        // "s" key.
        attack->flags |= ATTACK_BASE_ATTACK;
        // By default the player's side aims at cell 7, where the orcs stand. Tests about empty
        // cells or another side change params before composing.
        params.arena = arena.get();
        params.side = 1;
        params.selection = attack_selection_s(cell(7), 0);
    }
    // Each atom leaves the arena while both still exist, and the blocks are freed only after that
    // because the clients point at them. The arena goes before data, since it holds a plain
    // pointer to it in location_data.
    void TearDown() override {
        attack.reset();
        arena->running_events.clear();
        for (atom_c* a : placed_) a->set_location(nullptr);
        units_.clear();
        arena.reset();
        data.reset();
        board_test_c::TearDown();
    }
    // Puts a stack on the board and registers it with the battle data. The name becomes part of
    // the language label: "orc" is written as cpn_orc for one creature and cpsn_orc for a stack. A
    // negative cell_id leaves the unit without a cell.
    unit_s add_unit(const char* name, std::uint32_t side, int cell_id, std::int32_t count) {
        unit_s u;
        atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, side);
        atom->set_location(arena.get());
        atom->set_name(servlib::str_c(name));
        placed_.push_back(atom);
        u.client = static_cast<client_arena_actor_c*>(atom->client());
        units_.push_back(std::make_unique<arena_actor_logic_params_s>(u.client));
        u.block = units_.back().get();
        // The count goes into both the block and the client. Tests later change only the block's
        // count, and the wording follows it: with the block at 1 and the client still at 5, the
        // knights are written as cpn_knight.
        u.block->count = count;
        u.client->logic_params = u.block;
        u.client->count = count;
        if (cell_id >= 0) cell(cell_id)->atom = atom;
        data->units.push_back(u.client);
        return u;
    }
    // Queues a damage command for the target.
    damage_result_s& hit(const unit_s& target, std::int32_t damage, std::int32_t killed, std::int32_t remaining,
                         std::uint32_t flags = 0) {
        // The numbers are taken as given and not checked against each other or the unit's count,
        // so the caller must keep killed and remaining consistent where that matters.
        damage_result_s r;
        r.target = target.client;
        r.damage = damage;
        r.killed = killed;
        r.new_count = remaining;
        r.flags = flags;
        auto command = std::make_unique<cmd_server_arena_actor_damage_c>(attack.get(), r, false, false, false);
        // The pointer is kept because ownership moves into the queue on the next step. The command
        // itself stays at its address, so the returned blow is the queued one, where the composer
        // writes pet_emotion. The reference ends when running_events is cleared.
        cmd_server_arena_actor_damage_c* kept = command.get();
        arena->running_events.push_back(std::make_unique<move_event_command_s>(0.0f, std::move(command)));
        return kept->blow;
    }
    // Makes a new composer for each call, so anything remembered from one call to the next, such
    // as the pet's first answer, must be kept outside the composer object.
    std::u16string compose(std::int32_t kind, client_arena_actor_c* actor) {
        return battle_log_c(language).compose_action(kind, params, actor, attack.get());
    }

    // Composers keep working with this table, so a label changed in the middle of a test shows in
    // the next line.
    servlib::servlang_base_c language;
    std::unique_ptr<location_arena_data_c> data;
    unit_s knights;
    unit_s orcs;
    std::unique_ptr<log_attack_c> attack;
    attack_execute_params_s params;
    // Held by pointer so that a unit_s::block taken earlier stays valid when add_unit makes the
    // vector grow.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> units_;
    // Borrowed atoms, listed only so that TearDown can take them out of the arena.
    std::vector<atom_c*> placed_;
};

// The composer leaves <label=...> tags in its output instead of looking them up, so the expected
// lines hold tags and the table needs no entry for creature names. The cpsn_ form is the plural,
// for a stack of five.
constexpr const char16_t* kKnightsBy = u"<label=blog_ally_unit><label=cpsn_knight></color>";
constexpr const char16_t* kAllyUnitImage = u"<label=blog_ally_unit_img>";

TEST_F(BattleLogTest, AStackKillingMoreThanHalfTellsTheKillsAndGivesThePetItsEmotion) {
    // The same blow runs with and without the critical flag, and both must give emotion 2. The
    // composed text is the same too, because admg_22 has no <krit> tag.
    for (const bool critical : {false, true}) {
        SCOPED_TRACE(critical);
        arena->running_events.clear();
        damage_result_s& blow = hit(orcs, 40, 6, 4, critical ? BATTLE_LOG_CRITICAL : 0);
        EXPECT_EQ(compose(0, knights.client),
                  std::u16string(kAllyUnitImage) + kKnightsBy + u" hit <label=cpsn_orc>: 40/6");
        // 4 left of 10 is fewer than half: lost-half overrides critical.
        EXPECT_EQ(blow.pet_emotion, 2u);
    }
    // A special attack's name adds "s" and names it.
    arena->running_events.clear();
    hit(orcs, 40, 6, 4);
    attack->flags &= ~ATTACK_BASE_ATTACK;
    // The attack's display name comes from its hint key with "_head" turned into "_name", so
    // special_rush_head is written as special_rush_name. Clearing the base flag moves the key from
    // admg_22 to admg_22s.
    attack->hinthead = u"special_rush_head";
    EXPECT_EQ(compose(0, knights.client),
              std::u16string(kAllyUnitImage) + kKnightsBy +
                  u" used <label=blog_ally_unit><label=special_rush_name></color> on <label=cpsn_orc>: 6");
}

// A lone knight hits a lone orc without killing it, so the default key is admg_10. A log_label
// replaces the admg_ part: "abc_" with one attacker looks up abc_1.
TEST_F(BattleLogTest, KeysOfOneCreaturesHitByLabelAndFlags) {
    knights.block->count = 1;
    const std::u16string knight = u"<label=blog_ally_unit><label=cpn_knight></color>";
    struct case_s {
        const char16_t* log_label;
        std::uint32_t flags;
        std::u16string line;  // without the image prefix
    };
    // Critical and miss together choose a line of their own, crit_evasion_1, ahead of the attack's
    // label. Critical with half is written as half. A filled <krit> or <miss> brings a space after
    // it, hence " ." at the end, while an empty one adds nothing.
    const case_s cases[] = {
        {u"", 0, knight + u" hit <label=cpn_orc>."},
        {u"abc_", 0, u"abc " + knight},
        // a next-to-last "1" leaves the label out
        {u"ab1x", 0, knight + u" hit <label=cpn_orc>."},
        {u"abc_", BATTLE_LOG_CRITICAL | BATTLE_LOG_MISS, u"evaded by <label=cpn_orc>"},
        {u"", BATTLE_LOG_CRITICAL, knight + u" hit <label=cpn_orc><label=critical_damage> ."},
        {u"", BATTLE_LOG_CRITICAL | BATTLE_LOG_HALF, knight + u" hit <label=cpn_orc><label=half> ."},
        {u"", BATTLE_LOG_MISS | 0x1, knight + u" hit <label=cpn_orc><label=miss> ."},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.log_label, c.log_label + std::char_traits<char16_t>::length(c.log_label)));
        // Without this the blows of earlier cases would stay queued, and the composer would see
        // several results and write a heading with sentences instead of one line.
        arena->running_events.clear();
        orcs.block->count = 1;
        hit(orcs, 3, 0, 1, c.flags);
        attack->log_label = c.log_label;
        EXPECT_EQ(compose(0, knights.client), kAllyUnitImage + c.line);
    }
}

// More than one result switches to the heading admg_2, followed by an arcv_ sentence for each blow
// in the order queued. The orcs, ten with no dead, take arcv_20; the wolves, six with two dead,
// take arcv_22; the lone imp that dies takes arcv_11. <troopdef> is filled for the imp alone, as
// it has nobody left.
TEST_F(BattleLogTest, SeveralTargetsGiveAHeadingAndOneSentenceEach) {
    unit_s wolves = add_unit("wolf", 4, 8, 6);
    unit_s imp = add_unit("imp", 4, 9, 1);
    hit(orcs, 40, 0, 10);
    hit(wolves, 40, 2, 4);
    hit(imp, 9, 1, 0);
    const std::u16string line = compose(0, knights.client);
    EXPECT_EQ(line, std::u16string(kAllyUnitImage) + kKnightsBy + u" strike <label=hero_name>:" +
                        u"<br><label=blog_enemy_unit><label=cpsn_orc></color> -40" +
                        u"<br><label=blog_enemy_unit><label=cpsn_wolf></color> -40, 2 dead" +
                        u"<br><label=blog_enemy_unit><label=cpn_imp></color> falls<label=troop_defeated>");
}

// Hero spells are kind 1 with no actor unit. One empty cell gives hero_casts_a_spell_1, one
// occupied cell gives hero_casts_a_spell_2 with the unit's name, and several cells with no blow
// queued give sdmg_0 with zero totals.
TEST_F(BattleLogTest, HeroSpellsOnEmptyCellsUnitsAndNobody) {
    attack->scripted = true;
    attack->spell = "fire";
    params.side = 1;
    const std::u16string subject = u"<label=blog_ally_spell><label=fire_name></color>";
    const std::u16string image = u"<label=blog_ally_spell_img>";
    params.selection = attack_selection_s(cell(0), 0);
    EXPECT_EQ(compose(1, nullptr), image + u"<label=hero_name> casts " + subject);
    params.selection = attack_selection_s(cell(7), 0);
    EXPECT_EQ(compose(1, nullptr), image + u"<label=hero_name> casts " + subject + u" on <label=cpsn_orc>");
    // Three cells, nobody hit.
    params.selection = attack_selection_s(cell(0), 0);
    // The selection's constructor fills a single cell, so the other two and the count are set by
    // hand. The count must match the filled cells.
    params.selection.cells[1] = cell(1);
    params.selection.cells[2] = cell(2);
    params.selection.count = 3;
    EXPECT_EQ(compose(1, nullptr), image + subject + u" hits none: 0/0");
    // An ally leader's side names the ally leader.
    params.selection = attack_selection_s(cell(0), 0);
    // Side 2 changes the caster's name only. The image and the spell's colour label stay those of
    // an ally.
    params.side = 2;
    EXPECT_EQ(compose(1, nullptr), image + u"<label=erig_name> casts " + subject);
}

// Strength here is count times leadership. The orcs' 110 is more than twice the knights' 50, which
// gives emotion 10 when they destroy the knights.
TEST_F(BattleLogTest, PetEmotionsOfEnemyActionsAndOfThePet) {
    knights.block->leadership_value = 10;  // 5 × 10 = 50
    orcs.block->leadership_value = 11;     // 10 × 11 = 110 > 100
    // The attack must belong to the acting orcs, since the fixture made it for the knights. The
    // side in params changes with it.
    attack->owner = orcs.client;
    params.side = 4;
    damage_result_s& destroyed = hit(knights, 80, 5, 0);
    // The text is not needed. Composing is what writes pet_emotion into the queued blow.
    compose(0, orcs.client);
    EXPECT_EQ(destroyed.pet_emotion, 10u);
    // The first answer holds for the battle.
    orcs.block->leadership_value = 1;
    // Strength is now 10 × 1 = 10 against 50, which would fail the comparison if it were made
    // afresh. Clearing the queue leaves the remembered answer in place.
    arena->running_events.clear();
    damage_result_s& again = hit(knights, 80, 5, 0);
    compose(0, orcs.client);
    EXPECT_EQ(again.pet_emotion, 10u);
    // The pet's own attack gives none.
    data->pet = knights.client;
    arena->running_events.clear();
    // The same numbers as in the first test, where a critical blow with 4 left gave emotion 2.
    // Here the attacker is the pet, so the result is 0.
    damage_result_s& by_pet = hit(orcs, 40, 6, 4, BATTLE_LOG_CRITICAL);
    params.side = 1;
    compose(0, knights.client);
    EXPECT_EQ(by_pet.pet_emotion, 0u);
}

// With nothing queued and an empty target cell, the composer has only the attack's flags, its
// label and the kind to go by.
TEST_F(BattleLogTest, LinesWithoutDamage) {
    // A plain move without its own label tells nothing.
    attack->flags |= ATTACK_MOVEATTACK;
    params.selection = attack_selection_s(cell(0), 0);
    EXPECT_EQ(compose(0, knights.client), u"");
    attack->log_label = u"null";
    // The label "null" keeps a move silent, just as an empty one does.
    EXPECT_EQ(compose(0, knights.client), u"");
    // Another attack without damage on an empty cell.
    attack->flags &= ~ATTACK_MOVEATTACK;
    attack->log_label.clear();
    knights.block->count = 1;
    EXPECT_EQ(compose(0, knights.client),
              std::u16string(kAllyUnitImage) + u"<label=blog_ally_unit><label=cpn_knight></color> acts");
    // A kind that the composer does not handle gives an empty line, even though the same state
    // gave a line for kind 0.
    EXPECT_EQ(compose(7, knights.client), u"");
}

// The limit is on results, not on targets: 101 blows on the same orcs are queued, and each of the
// first 100 gets its own sentence.
TEST_F(BattleLogTest, TheHundredAndFirstResultIsReportedOnceAndLeftOut) {
    // The recent texts outlive a test, so they are emptied first. Otherwise a report left by
    // earlier code could satisfy the last check.
    DAchtungRecentTexts().clear();
    for (int i = 0; i < 101; ++i) hit(orcs, 1, 0, 10);
    const std::u16string line = compose(0, knights.client);
    std::size_t sentences = 0;
    // Each sentence begins with one <br> and the heading has none, so counting them counts the
    // sentences. Searching from at + 1 steps past the match just found.
    for (std::size_t at = line.find(u"<br>"); at != std::u16string::npos; at = line.find(u"<br>", at + 1)) ++sentences;
    EXPECT_EQ(sentences, 100u);
    EXPECT_TRUE(DAchtungRecentTexts().contains("Too many damages per action"));
}

// A negative defense means the unit waits and takes the wait_ key; 12 takes dfc_ and is written
// after the plus sign. The final digit follows the count, 1 for the lone knight and 2 for the ten
// orcs, and the image follows the unit's own side.
TEST_F(BattleLogTest, DefenceAndWaitLines) {
    battle_log_c log(language);
    knights.block->count = 1;
    EXPECT_EQ(log.compose_defense(*knights.client, -1),
              std::u16string(kAllyUnitImage) + u"<label=blog_ally_unit><label=cpn_knight></color> waits");
    EXPECT_EQ(log.compose_defense(*orcs.client, 12),
              u"<label=blog_enemy_unit_img><label=blog_enemy_unit><label=cpsn_orc></color> defend +12");
}

// These calls go to the composer's parts directly with a result that was never queued, so
// running_events plays no role.
TEST_F(BattleLogTest, SentencesAddLogsAndReplacementBlocks) {
    battle_log_c log(language);
    damage_result_s r;
    r.target = orcs.client;
    r.damage = 40;
    r.killed = 2;
    r.new_count = 8;
    std::u16string line;
    log.damage_sentence(line, r, attack.get());
    EXPECT_EQ(line, u"<br><label=blog_enemy_unit><label=cpsn_orc></color> -40, 2 dead");
    // An add-log key without "always" on a stack that dies whole: not told,
    // still used up.
    orcs.client->damage_log = "add";
    // Only killed changes: 10 equals the whole stack, while new_count stays 8. The add-log is
    // therefore held back on account of killed, not of new_count.
    r.killed = 10;
    std::u16string text;
    log.append_addlog(text, r);
    EXPECT_EQ(text, u"");
    EXPECT_TRUE(orcs.client->damage_log.empty());
    // Set again before each call because append_addlog empties it whether or not the text was
    // told. The key looked up is "add2", from "add" and the digit for several.
    orcs.client->damage_log = "add";
    r.killed = 2;
    log.append_addlog(text, r);
    EXPECT_EQ(text, u" (added)");
    orcs.client->damage_log = "add";
    // With this flag the add-log is told even when the whole stack dies, so the same killed of 10
    // now gives the text.
    orcs.client->flags |= CLIENT_FLAG_DAMAGE_LOG;
    r.killed = 10;
    text.clear();
    log.append_addlog(text, r);
    EXPECT_EQ(text, u" (added)");

    struct case_s {
        const char16_t* in;
        const char16_t* out;
    };
    // Blocks count from 1 and the array from 0, so <repl1> uses repl_labels[0]. Blocks 2 and 9
    // have no label here and keep their default text.
    orcs.block->repl_labels[0] = "rkey";
    // A block without an end tag runs to the end of the text, and an unfinished "<repl" is
    // dropped. An end tag before any opening stays as text. In the nested case the outer block
    // keeps its content, in which the inner one is then replaced.
    const case_s blocks[] = {
        {u"a<repl2>default</repl>b", u"adefaultb"},
        {u"a<repl1>default</repl>b", u"aREPLACEDb"},
        {u"a<repl1>open to the end", u"aREPLACED"},
        {u"a<repl2>open", u"aopen"},
        {u"</repl>x<repl2>y</repl>z", u"</repl>xyz"},
        {u"<repl9><repl1>in</repl></repl>", u"REPLACED"},
        {u"<repl", u""},
    };
    for (const case_s& c : blocks) {
        std::u16string t = c.in;
        log.fill_repl_blocks(t, *orcs.client);
        EXPECT_EQ(t, c.out);
    }
    // A replacement text holding a block of its own is not searched again.
    language.set_label(nullptr, u"rkey", servlib::lang_str_t(u"<repl1>x</repl>"));
    // Searching the inserted text again would find <repl1> each time and never finish, so the
    // block inside the replacement must come out unfilled.
    std::u16string looping = u"<repl1>d</repl>";
    log.fill_repl_blocks(looping, *orcs.client);
    EXPECT_EQ(looping, u"<repl1>x</repl>");

    // A sentence whose text holds a block, with an add-log due and without:
    // the add-log and the replacement come first, then their tags are filled.
    language.set_label(nullptr, u"arcv_22", servlib::lang_str_t(u"<name><repl1>(<dead>)</repl> -<damage>"));
    language.set_label(nullptr, u"rkey", servlib::lang_str_t(u" lost <dead>"));
    const std::u16string orc_name = u"<br><label=blog_enemy_unit><label=cpsn_orc></color>";
    // Back from 10 to 2, so that the stack survives and the key is arcv_22, whose text was just
    // changed. <name> gives the orcs, the block becomes " lost <dead>" and then " lost 2", and "
    // -40" follows.
    r.killed = 2;
    for (const bool add : {true, false}) {
        SCOPED_TRACE(add);
        orcs.client->damage_log = add ? "add" : "";
        // The starting "x" shows that damage_sentence appends to the line and does not replace it.
        line = u"x";
        log.damage_sentence(line, r, attack.get());
        EXPECT_EQ(line, u"x" + orc_name + u" lost 2 -40" + (add ? u" (added)" : u""));
        EXPECT_TRUE(orcs.client->damage_log.empty());
    }
}

// Each text is used twice, as the heading of a knight's hit and as the orc's own sentence. <name>
// is the attacker in the first and the struck unit in the second, where <names>, <hero_name> and
// <saname> are not known and stay as written.
TEST_F(BattleLogTest, EveryTagKindOfAHeadingAndOfASentence) {
    knights.block->count = 1;
    orcs.block->count = 1;
    orcs.block->repl_labels[0] = "rkey";
    attack->special_log = u"S1";
    attack->special_log2 = u"S2";
    const std::u16string k1 = u"<label=blog_ally_unit><label=cpn_knight></color>";
    const std::u16string ks = u"<label=blog_ally_unit><label=cpsn_knight></color>";
    const std::u16string o1 = u"<label=blog_enemy_unit><label=cpn_orc></color>";
    const std::u16string orc = u"<label=cpn_orc>";
    struct case_s {
        std::u16string text;
        std::uint32_t flags;
        std::u16string heading;   // a knight's hit on one orc, without the image
        std::u16string sentence;  // the orc's sentence, without "<br>"
    };
    // Unknown tags pass through untouched, and names must match exactly: <Name> and "<name >" are
    // not <name>. <saname> is empty in the heading because this is a base attack. <defense> and
    // <spell> belong to other lines and stay.
    const case_s cases[] = {
        {u"<name>|<names>|<hero_name>|<saname>", 0, k1 + u"|" + ks + u"|<label=hero_name>|",
         o1 + u"|<names>|<hero_name>|<saname>"},
        {u"<target>|<targets>|<targeta>", 0, orc + u"|<label=cpsn_orc>|" + orc, orc + u"|<label=cpsn_orc>|" + orc},
        // The unit in the target's cell is the target itself.
        {u"<under>|<unders>|<undera>", 0, orc + u"|<label=cpsn_orc>|" + orc, orc + u"|<label=cpsn_orc>|" + orc},
        {u"<damage>/<dead><troopdef>", 0, u"3/0", u"3/0"},
        {u"<special>+<special2>", 0, u"S1+S2", u"S1+S2"},
        {u"<krit><miss>.", 0, u".", u"."},
        {u"<krit><miss>.", BATTLE_LOG_MISS, u"<label=miss> .", u"<label=miss> ."},
        {u"<krit>.", BATTLE_LOG_CRITICAL, u"<label=critical_damage> .", u"<label=critical_damage> ."},
        {u"<krit>.", BATTLE_LOG_CRITICAL | BATTLE_LOG_HALF, u"<label=half> .", u"<label=half> ."},
        // Only the last "<" before a ">" opens a tag; an unclosed one is text.
        {u"<<name>>x<name", 0, u"<" + k1 + u">x<name", u"<" + o1 + u">x<name"},
        {u"<label=x><br><Name><name ><defense><spell>", 0, u"<label=x><br><Name><name ><defense><spell>",
         u"<label=x><br><Name><name ><defense><spell>"},
        {u"<damage><damage>", 0, u"33", u"33"},
        {u"<repl1>d</repl> <damage>", 0, u"REPLACED 3", u"REPLACED 3"},
        {u"<repl2><damage></repl>!", 0, u"3!", u"3!"},
        {u"", 0, u"", u""},
    };
    battle_log_c log(language);
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // One knight, one orc and no dead lead to admg_10 for the heading and arcv_10 for the
        // sentence, so both keys get the case's text.
        language.set_label(nullptr, u"admg_10", servlib::lang_str_t(c.text.c_str()));
        language.set_label(nullptr, u"arcv_10", servlib::lang_str_t(c.text.c_str()));
        arena->running_events.clear();
        damage_result_s& blow = hit(orcs, 3, 0, 1, c.flags);
        // An empty heading is no line at all.
        EXPECT_EQ(compose(0, knights.client), c.heading.empty() ? u"" : kAllyUnitImage + c.heading);
        std::u16string line;
        log.damage_sentence(line, blow, attack.get());
        // Unlike the heading, an empty sentence still leaves its <br>.
        EXPECT_EQ(line, u"<br>" + c.sentence);
    }
}

// Guards against texts kept from an earlier lookup: the order of the tags changes as well as the
// words, so an outdated split of the old text would show.
TEST_F(BattleLogTest, ALabelChangeOrAnotherLanguageIsSeenAtOnce) {
    knights.block->count = 1;
    orcs.block->count = 1;
    hit(orcs, 3, 0, 1);
    const std::u16string knight = u"<label=blog_ally_unit><label=cpn_knight></color>";
    language.set_label(nullptr, u"admg_10", servlib::lang_str_t(u"<name> A <damage>"));
    EXPECT_EQ(compose(0, knights.client), kAllyUnitImage + knight + u" A 3");
    language.set_label(nullptr, u"admg_10", servlib::lang_str_t(u"B <damage> <name>"));
    EXPECT_EQ(compose(0, knights.client), std::u16string(kAllyUnitImage) + u"B 3 " + knight);
    // A label gone gives no line, every time.
    language.remove_label(u"admg_10");
    EXPECT_EQ(compose(0, knights.client), u"");
    EXPECT_EQ(compose(0, knights.client), u"");
    // Tables made one after another (often at one address) each give their
    // own texts.
    for (const char16_t* text : {u"first <damage>", u"second <damage>", u"third <damage>"}) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        auto other = std::make_unique<servlib::servlang_base_c>();
        other->set_label(nullptr, u"admg_10", servlib::lang_str_t(text));
        std::u16string expected = text;
        replace_all(expected, u"<damage>", u"3");
        // The other table holds admg_10 alone. That is enough because the image and unit names are
        // left as label tags.
        EXPECT_EQ(battle_log_c(*other).compose_action(0, params, knights.client, attack.get()), kAllyUnitImage + expected);
    }
}

// Sides 2 and 3 share the ally leader's label. Side 4 gets the hero's label even though its units
// are written as enemies.
TEST(BattleLogNames, SideLeaderLabels) {
    EXPECT_EQ(get_side_leader_label(2), u"<label=erig_name>");
    EXPECT_EQ(get_side_leader_label(3), u"<label=erig_name>");
    EXPECT_EQ(get_side_leader_label(1), u"<label=hero_name>");
    EXPECT_EQ(get_side_leader_label(4), u"<label=hero_name>");
}

}  // namespace

// ---- a paid spell's book use and statistic ---------------------------------------------------

namespace battle_log_test {

// Level 1 of the skill. Its first value, 10, is the spell cost limit that the tests expect from
// hi_magic_cost_limit.
const char* const kHiMagicSkills =
    "0 {\n"
    "  hi_magic {\n"
    "    levels {\n"
    "      1 {\n"
    "        pars=10,5\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Runs record_spell_use against a real session, hero and skill table, but places no units on the
// board, so TearDown has no atoms to take out.
class SpellUseTest : public battletest::battle_test_c {
protected:
    // start_battle must come first because it makes the session that receives the hero. The skill
    // file is registered before the hero is given hi_magic, so the skill's data can be found.
    void SetUp() override {
        battle_test_c::SetUp();
        start_battle(arena_effects_port(), "a0");
        folder.write("skills.txt", kHiMagicSkills);
        ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        session->hero = hero;
        hero->set_skill("hi_magic", 1);
    }
    // The UI is marked as gone before it is destroyed. The session only borrows the hero, which
    // belongs to registry and outlives it. The config table and file list are shared by the whole
    // process, so they are emptied for the next test.
    void TearDown() override {
        SetGameUiExists(false);
        core->ui.reset();
        core->session.reset();
        set_arena_port(&arena_effects_port());
        data.reset();
        game_config().config_table().clear();
        FileRemoveAll();
        board_test_c::TearDown();
    }
    // Builds a spell from an in-memory description. The cost is the first number of level 1, so a
    // cost of 12 gives the entry "1=12,1".
    static std::unique_ptr<item_builder_c> spell(const char* name, int cost) {
        const std::string text = "category=s\nprofit=2\nlevels {\n1=" + std::to_string(cost) + ",1\n}\n";
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        return std::make_unique<item_builder_c>(name, &block);
    }

    zvtest::TempFolder folder;
    // Owns the hero and any other unit a test inserts; the pointers returned by insert_unit are
    // valid as long as it is.
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

TEST_F(SpellUseTest, BookUsesFallAndADearSpellUnderHiMagicUsesThemUp) {
    EXPECT_EQ(hi_magic_cost_limit(hero), 10);
    struct case_s {
        int cost;
        std::int32_t left;
    };
    // From 3 uses, a spell at the limit of 10 takes one and leaves 2. A cost of 12 is above the
    // limit and leaves -1, so the limit itself still counts as cheap.
    for (const case_s& c : {case_s{12, -1}, case_s{10, 2}}) {
        SCOPED_TRACE(c.cost);
        hero->set_var_int("book_times", 3);
        const auto fire = spell("fire", c.cost);
        record_spell_use(fire.get(), nullptr, 1);
        EXPECT_EQ(hero->get_var_int("book_times"), c.left);
    }
    // The last use leaves 0.
    hero->set_var_int("book_times", 1);
    const auto fire = spell("fire", 12);
    // The cost of 12 is above the limit again, yet the result is 0 and not -1: the mark is set
    // only when uses would have remained.
    record_spell_use(fire.get(), nullptr, 1);
    EXPECT_EQ(hero->get_var_int("book_times"), 0);
}

// The null caster stands for the hero. Round 10 is the last that counts, so the same spell in
// round 11 leaves the statistic at 1.
TEST_F(SpellUseTest, OnlyTheFirstTenRoundsCountInSpellsUsed) {
    const auto fire = spell("fire", 5);
    data->round = 10;
    record_spell_use(fire.get(), nullptr, 1);
    EXPECT_EQ(core->ui->stat_get_in("spells_used", "fire"), 1);
    data->round = 11;
    record_spell_use(fire.get(), nullptr, 1);
    EXPECT_EQ(core->ui->stat_get_in("spells_used", "fire"), 1);
    // Another caster's spell is not the hero's.
    logic_unit_c* other = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "mage"));
    // Back to a round that counts, so that the caster is the only reason left for the statistic
    // not to grow.
    data->round = 1;
    record_spell_use(fire.get(), other, 1);
    EXPECT_EQ(core->ui->stat_get_in("spells_used", "fire"), 1);
}

}  // namespace
