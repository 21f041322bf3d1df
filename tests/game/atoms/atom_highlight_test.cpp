// Highlight marks and the information box text of atoms.
#include <gtest/gtest.h>

#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/atom_highlight.h"
#include "tests/game/atoms/map_object_fixture.h"

namespace {

using namespace mapobj_test;

// Puts highlight marks and information box texts of atoms through their cases and reads the
// outcome back from doubles: the arena records spawned effects and counts stopped ones, the UI
// records the box it was asked to show. A test writes its configuration blocks first, because
// set_highlight and the text composer look them up when they are called. The atom used here has a
// marker that can be switched off, which separates the highlight bit and colour from the effect.
// The information box fixture builds on the highlight fixture and reuses its atoms and definition.
class marked_atom_c final : public worldtest::test_atom_c {
public:
    using test_atom_c::test_atom_c;
    // A false result leaves out untouched and stands for an atom without a marker, for which no
    // effect is spawned.
    bool get_marker_matrix(float out[16]) override {
        if (!has_marker) return false;
        std::memcpy(out, matrix, sizeof matrix);
        out[13] = 2.0f;
        return true;
    }
    bool has_marker = true;
};

class AtomHighlightTest : public MapObjectTest {
protected:
    // The atom gets no location, so a test owns it through the returned pointer and may destroy it
    // early. Kind 12 is only the default; the box tests pass other kinds.
    std::unique_ptr<marked_atom_c> make_atom(std::uint32_t kind = 12) {
        atom_create_params_s params;
        params.definition = &definition;
        auto atom = std::make_unique<marked_atom_c>(params, kind);
        return atom;
    }
    // The creation parameters carry the address of this folder, so it has to outlive the atoms.
    // Atoms from make_atom are locals of a test body and end before the fixture does.
    servlib::storage_folder_c definition{"unit"};
};

TEST_F(AtomHighlightTest, ModeOneStartsOneEffectAtTheRaisedMarkerAndReadsTheColourOnce) {
    config().add_block(u"arenaselect")->add_par(u"unitsel", u"fx/0.5");
    servlib::block_par_c* colors = config().add_block(u"colors");
    colors->add_par(u"arena_current", u"0xFF112233");
    auto atom = make_atom();
    atom->set_highlight(1);
    // The colour entry is replaced between two calls with the same mode. The second call finds
    // mode 1 already on, so it must neither spawn a second effect nor take up 0xFF445566.
    colors->clear();
    colors->add_par(u"arena_current", u"0xFF445566");
    atom->set_highlight(1);
    EXPECT_EQ(arena.spawned, std::vector<std::string>{"fx@2.500000"});
    EXPECT_EQ(atom->highlight_color, 0xFF112233u);
    EXPECT_NE(atom->flags & ATOM_HIGHLIGHTED, 0u);
    ASSERT_NE(atom->highlight(), nullptr);
    // The modes are a bit mask with bit 1 << mode, so mode 1 alone reads as 2.
    EXPECT_EQ(atom->highlight()->modes, 2u);
    EXPECT_EQ(atom->highlight()->atom, atom.get());
}

TEST_F(AtomHighlightTest, ColourAndEffectRulesOfTheModes) {
    struct case_s {
        const char* what;
        int mode;
        bool colors;  // a "colors" block with both entries
        bool marker;
        // Expected colour after the call. Without a "colors" block it falls back to 0xFFFFFFFF,
        // and mode 0 leaves the 0xFF202040 the atom had before.
        std::uint32_t colour;
        bool highlighted;
        std::size_t effects;
    };
    // Each row changes one condition: the mode, the colour block or the marker. The last row shows
    // that a missing marker costs only the effect, while bit and colour are still set.
    const case_s cases[] = {
        {"target colour", 2, true, true, 0xFF0000FFu, true, 1},
        {"no colors block", 1, false, true, 0xFFFFFFFFu, true, 1},
        {"mode 0 keeps the colour", 0, true, true, 0xFF202040u, false, 1},
        {"no marker: bit without effect", 1, true, false, 0xFF00FF00u, true, 0},
    };
    for (const case_s& c : cases) {
        // Blocks of the previous row would otherwise remain, and the row without a "colors" block
        // would still find one.
        config().clear();
        servlib::block_par_c* select = config().add_block(u"arenaselect");
        for (const char16_t* name : {u"unithuman", u"unitsel", u"undercurosr"}) select->add_par(name, u"mark");
        if (c.colors) {
            servlib::block_par_c* colors = config().add_block(u"colors");
            colors->add_par(u"arena_current", u"0xFF00FF00");
            colors->add_par(u"arena_target", u"0xFF0000FF");
        }
        // The arena belongs to the fixture and collects over all rows, so it is emptied to count
        // the effects of this row alone.
        arena.spawned.clear();
        auto atom = make_atom();
        atom->has_marker = c.marker;
        atom->set_highlight(c.mode);
        EXPECT_EQ(atom->highlight_color, c.colour) << c.what;
        EXPECT_EQ((atom->flags & ATOM_HIGHLIGHTED) != 0, c.highlighted) << c.what;
        EXPECT_EQ(arena.spawned.size(), c.effects) << c.what;
        if (c.effects == 1) {
            EXPECT_EQ(arena.spawned[0], "mark@2.000000") << c.what;
        }
        // The mode bit is recorded in every row, even where no effect or colour came of it.
        EXPECT_EQ(atom->highlight()->modes, 1u << c.mode) << c.what;
    }
}

TEST_F(AtomHighlightTest, ClearingAModeWithoutEffectAnswersWhetherItWasOn) {
    // Mode 1 and 2 without any "arenaselect" entry: bits only.
    auto atom = make_atom();
    EXPECT_FALSE(atom->clear_highlight(2));  // no companion yet
    atom->set_highlight(1);
    ASSERT_NE(atom->flags & ATOM_HIGHLIGHTED, 0u);
    EXPECT_FALSE(atom->clear_highlight(2));  // was off: bit 21 stays
    EXPECT_NE(atom->flags & ATOM_HIGHLIGHTED, 0u);
    atom->set_highlight(2);
    // Clearing mode 2 takes the highlighted bit away although mode 1 is still on: modes stays 2,
    // which is the bit of mode 1.
    EXPECT_TRUE(atom->clear_highlight(2));
    EXPECT_EQ(atom->flags & ATOM_HIGHLIGHTED, 0u);
    EXPECT_EQ(atom->highlight()->modes, 2u);
    // No effect was ever started, so there was none to stop; the answers above come from the mode
    // bits alone.
    EXPECT_EQ(arena.stopped, 0);
}

TEST_F(AtomHighlightTest, ClearingEndsEffectsAndModeThreeDeletesTheCompanion) {
    servlib::block_par_c* select = config().add_block(u"arenaselect");
    select->add_par(u"unithuman", u"human");
    select->add_par(u"undercurosr", u"cursor/1");
    auto atom = make_atom();
    atom->set_highlight(0);
    atom->set_highlight(2);
    EXPECT_EQ(arena.spawned.size(), 2u);
    EXPECT_TRUE(atom->clear_highlight(0));  // an effect: true even though mode 0 sets no colour
    EXPECT_EQ(arena.stopped, 1);
    // Mode 0 is started again so that two effects run when everything is cleared. The stop count
    // is a running total: 1 from before plus 2 gives 3.
    atom->set_highlight(0);
    atom->clear_highlights();
    EXPECT_EQ(arena.stopped, 3);
    // clear_highlights leaves the companion in place with no modes set; only mode 3 below makes
    // highlight() return null.
    EXPECT_EQ(atom->highlight()->modes, 0u);
    EXPECT_EQ(atom->flags & ATOM_HIGHLIGHTED, 0u);
    atom->set_highlight(2);
    // Mode 3 is a command and not a further mark: it ends the running effect of mode 2, the fourth
    // stop, and drops the companion.
    atom->set_highlight(3);
    EXPECT_EQ(atom->highlight(), nullptr);
    EXPECT_EQ(arena.stopped, 4);
    EXPECT_EQ(atom->flags & ATOM_HIGHLIGHTED, 0u);
    // A destroyed atom ends its effects.
    atom->set_highlight(2);
    atom.reset();
    EXPECT_EQ(arena.stopped, 5);
}

TEST_F(AtomHighlightTest, NothingWhileTheUiSwitchesHighlightsOffOrNoUiExists) {
    config().add_block(u"arenaselect")->add_par(u"unitsel", u"fx");
    auto atom = make_atom();
    // With the switch set, the call returns before a companion is made, so highlight() is null and
    // not merely empty of modes.
    ui->set_flag_bits(game_ui_port_c::kNoHighlights, true);
    atom->set_highlight(1);
    EXPECT_EQ(atom->highlight(), nullptr);
    // The switch is taken back first, so that in the second half only the missing UI can hold the
    // highlight back.
    ui->set_flag_bits(game_ui_port_c::kNoHighlights, false);
    SetGameUiExists(false);
    atom->set_highlight(1);
    EXPECT_EQ(atom->highlight(), nullptr);
    EXPECT_TRUE(arena.spawned.empty());
}

// Both atoms are highlighted in the same way and differ only in kind, so the bit left on the
// second one shows that the location filters by kind.
TEST_F(AtomHighlightTest, TheLocationClearsTheHighlightsOfOneKind) {
    worldtest::test_location_c location;
    atom_create_params_s params;
    params.definition = &definition;
    params.location = &location;
    auto* piece = new marked_atom_c(params, 12);
    auto* pawn = new marked_atom_c(params, 13);
    location.add_atom(piece, nullptr);
    location.add_atom(pawn, nullptr);
    piece->set_highlight(1);
    pawn->set_highlight(1);
    location.unhighlight_atoms(12);
    EXPECT_EQ(piece->flags & ATOM_HIGHLIGHTED, 0u);
    EXPECT_NE(pawn->flags & ATOM_HIGHLIGHTED, 0u);
}

// ---- information box ---------------------------------------------------------------------

class AtomInfoboxTest : public AtomHighlightTest {
protected:
    std::u16string compose(const char16_t* hint, logic_unit_c* unit, bool castle_label = false) {
        auto atom = make_atom();
        servlib::wstr_c out;
        servlib::str_c form("boxform");
        atom->compose_infobox_text(out, servlib::wstr_c(hint), unit, form, castle_label);
        // The returned string is built from the buffer while out still exists, so the caller holds
        // its own copy.
        return out.c_str();
    }
};

TEST_F(AtomInfoboxTest, TextByKindUnitAndActors) {
    add_actor(5, u"hermit");
    // The value starts with a space because it is appended directly: "castle" becomes "castle
    // click me".
    config().add_block(u"labels")->add_par(u"clickmerite", u" click me");
    logic_unit_c* army = make_unit("army");
    give_army(army, "orc|3");
    logic_unit_c* attackable = make_unit("npc32");
    // This flag is what separates the two npc rows: the unit with it gets a strength label, the
    // one without it gets the bare text.
    attackable->set_flags(32, true);
    logic_unit_c* talker = make_unit("npc");
    logic_unit_c* castle = make_unit("castle");
    give_army(castle, "knight|2");
    logic_unit_c* empty_castle = make_unit("castle0");
    logic_unit_c* with_actor = make_unit("hermitunit");
    // Two actors are added and the text must name the one added with true, number 5, which is
    // registered above as "hermit".
    with_actor->add_actor(9, false);
    with_actor->add_actor(5, true);
    logic_unit_c* unknown_actor = make_unit("ghost");
    // No actor 12 is registered, so the placeholder is replaced by a message that holds the
    // number.
    unknown_actor->add_actor(12, true);
    struct case_s {
        // The last character selects the kind of hint and is cut from the text: "armyD" becomes
        // "army".
        const char16_t* hint;
        logic_unit_c* unit;
        // Adds the click label, but only for a castle with an army; the castle without one keeps
        // its plain text.
        bool castle_label;
        const char16_t* text;
    };
    // The strength double answers " <label=strength" + (leadership % 10) + ">";
    // no leadership source is installed, so armies count 0.
    const case_s cases[] = {
        {u"armyD", army, false, u"army <label=strength0>"},
        {u"armyD", nullptr, false, u"army"},
        {u"npcG", attackable, false, u"npc <label=strength0>"},
        {u"npcG", talker, false, u"npc"},
        {u"castleF", castle, true, u"castle click me"},
        {u"castleF", castle, false, u"castle"},
        {u"castleF", empty_castle, true, u"castle"},
        {u"who: <actor>G", with_actor, false, u"who: <label=hermit>"},
        {u"who: <actor>A", unknown_actor, false, u"who: [actor 12 not found]"},
        {u"who: <actor>A", talker, false, u"who: [actor not defined]"},
        {u"who: <actor>A", nullptr, false, u"who: [actor not defined]"},
        {u"", nullptr, false, u""},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(compose(c.hint, c.unit, c.castle_label), c.text)
            << std::string(c.hint, c.hint + std::char_traits<char16_t>::length(c.hint));
    // The last rows of the table pass a null unit, so one more call with the castle makes the
    // published unit certain.
    compose(u"castleF", castle);
    EXPECT_EQ(ui->published, castle);  // the unit's texts were published for the labels
}

TEST_F(AtomInfoboxTest, ACastleLabelWithoutTheLabelsBlockIsReportedAndEmpty) {
    logic_unit_c* castle = make_unit("castle");
    give_army(castle, "knight|2");
    // The whole text is lost, not just the label: even the word "castle" is missing from the
    // result.
    EXPECT_EQ(compose(u"castleF", castle, true), u"");
    EXPECT_TRUE(warned_with("labels configuration not found"));
}

TEST_F(AtomInfoboxTest, ShowingAndHidingKeepsTheScreensBoxId) {
    definition.add(new servlib::storage_folder_c("main"));
    auto atom = make_atom(5);
    EXPECT_EQ(atom->get_infobox(), nullptr);
    atom->show_infobox(true);  // no record: reported, nothing shown
    EXPECT_TRUE(warned_with("Atom has no infobox"));
    atom->infobox_new(servlib::wstr_c(u"Tower"), servlib::wstr_c(u"msg"));
    atom->get_infobox()->form = servlib::str_c("towerbox");
    atom->show_infobox(true);
    // 7 is the id the map double hands out, and -1 stands for no box on screen. The record keeps
    // the id so that a later call can refresh or remove the same box.
    EXPECT_EQ(atom->get_infobox()->index, 7);
    EXPECT_EQ(ui->map.last_text, u"Tower");
    EXPECT_EQ(ui->map.last_form, "towerbox");
    atom->show_infobox(true);  // refreshed: the same box
    EXPECT_EQ(atom->get_infobox()->index, 7);
    atom->show_infobox(false);
    EXPECT_EQ(atom->get_infobox()->index, -1);
    atom->infobox_update(servlib::wstr_c(), servlib::wstr_c(u"m2"));
    // An update replaces the record as a whole, so the form name set by hand above is gone too.
    EXPECT_EQ(atom->get_infobox()->form.length(), 0u);
    atom->show_infobox(true);  // an empty text removes the box
    EXPECT_EQ(atom->get_infobox()->index, -1);
    EXPECT_EQ(atom->get_infobox()->msgbox, servlib::wstr_c(u"m2"));
    ui->form = game_ui_port_c::current_form_e::none;
    atom->infobox_update(servlib::wstr_c(u"again"), servlib::wstr_c());
    atom->show_infobox(true);  // no current form: nothing
    EXPECT_EQ(atom->get_infobox()->index, -1);
}

// No current form is quietly ignored, but a form other than the expected one ends in a fatal
// report.
TEST_F(AtomInfoboxTest, AnotherCurrentFormIsFatal) {
    auto atom = make_atom(3);
    atom->infobox_new(servlib::wstr_c(u"x"), servlib::wstr_c());
    ui->form = game_ui_port_c::current_form_e::other;
    expect_fatal("infobox over another form", [&] { atom->show_infobox(true); });
}

TEST_F(AtomInfoboxTest, TheLocationHidesEveryShownBox) {
    worldtest::test_location_c location;
    atom_create_params_s params;
    params.definition = &definition;
    params.location = &location;
    auto* shown = new marked_atom_c(params, 4);
    auto* plain = new marked_atom_c(params, 4);
    location.add_atom(shown, nullptr);
    location.add_atom(plain, nullptr);
    // Setting a hint is enough to create the record; infobox_new is not needed.
    shown->set_infobox_hint(servlib::wstr_c(u"chest"));
    shown->show_infobox(true);
    ASSERT_EQ(shown->get_infobox()->index, 7);
    location.hide_infoboxes();
    EXPECT_EQ(shown->get_infobox()->index, -1);
    // Hiding passes over atoms without a record and must not create one for them.
    EXPECT_FALSE(plain->has_infobox());
}

}  // namespace
