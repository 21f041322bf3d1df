// The battle screen's unit panel, on a screen whose frame records what is
// made, attached and set.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zv/gui_listener.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/game_ui_port.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/game/arena/panel_attack.h"

namespace {

// One record stands for a control of whatever kind, whether frame picture, button, mask or text,
// so which fields carry meaning depends on the call that made it. The defaults double as "not set
// yet" marks: a progress of -1 differs from a mask started at 0.
struct control_s {
    std::string name;
    std::string texture;
    float x = 0, y = 0, w = 0, h = 0;
    std::uint32_t state = 0;
    // Starts false, so a button reads as enabled only after enable_object was called on it with
    // true.
    bool enabled = false;
    bool shown = false;
    bool pressed = false;
    std::string pictures[4];
    std::int32_t period = 0, progress = -1;  // a mask's
    std::u16string text;                     // a text picture's
    struct attached_s {
        control_s* control;
        float x, y;
        std::int32_t option;
    };
    // Kept in the order of the attach calls, which lets the tests index into it. The control
    // pointers are borrowed; the screen's frame or made list owns the objects.
    std::vector<attached_s> attached;
    std::unique_ptr<gui_listener_c> listener;
};

// Stands in for the battle screen: the panel calls it through the port and each call leaves its
// trace in a control_s or in a public member that the tests read. Nothing is drawn and nothing is
// ever detached or removed by the port calls, so the results of several updates pile up unless a
// test intervenes.
class recording_screen_c final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    // The controls are held by unique_ptr, so the returned pointer stays valid while the vector
    // grows. Names are not checked for duplicates.
    control_s* add(const char* name, float x = 0, float y = 0) {
        frame.push_back(std::make_unique<control_s>());
        frame.back()->name = name;
        frame.back()->x = x;
        frame.back()->y = y;
        return frame.back().get();
    }
    // With duplicate names the earliest control wins; named() is the way to reach the rest.
    void* frame_find_object(const char* name) override {
        for (auto& c : frame)
            if (c->name == name) return c.get();
        return nullptr;
    }
    void frame_object_position(void* control, float& x, float& y) override {
        x = of(control)->x;
        y = of(control)->y;
    }
    // An unknown texture returns false and leaves width and height as the caller had them.
    bool find_texture(const char* texture, float& width, float& height) override {
        const auto it = sizes.find(texture);
        if (it == sizes.end()) return false;
        width = it->second.first;
        height = it->second.second;
        return true;
    }
    std::uint32_t object_state(void* control) override { return of(control)->state; }
    void set_object_state(void* control, std::uint32_t state) override { of(control)->state = state; }
    void enable_object(void* control, bool enable) override { of(control)->enabled = enable; }
    void set_texture_by_name(void* control, const char* texture) override { of(control)->texture = texture; }
    // Goes into frame and can therefore be found by name, unlike the create_ calls below, whose
    // results are reachable only through whatever they get attached to.
    void* add_picture(const char* name, const char* texture, float x, float y, float width, float height,
                      std::uint32_t state) override {
        control_s* c = add(name, x, y);
        c->texture = texture, c->w = width, c->h = height, c->state = state;
        return c;
    }
    void* create_picture(const char* texture, float width, float height) override {
        control_s* c = loose(texture);
        c->w = width, c->h = height;
        return c;
    }
    void* create_effect_mask(const char* texture, float width, float height, std::int32_t period, std::int32_t progress) override {
        control_s* c = loose(texture);
        c->name = "mask";
        c->w = width, c->h = height, c->period = period, c->progress = progress;
        return c;
    }
    // The text is copied into the record. The texture stays empty, so the name "text" is what
    // textures() recognises such a picture by.
    void* create_text_picture(const char16_t* text, float width, float height) override {
        control_s* c = loose("");
        c->name = "text";
        c->text = text, c->w = width, c->h = height;
        return c;
    }
    // A null on either side records nothing, so an empty overlay slot leaves no entry.
    void attach_object(void* holder, void* control, float x, float y, std::int32_t option) override {
        if (holder != nullptr && control != nullptr) of(holder)->attached.push_back({of(control), x, y, option});
    }
    // Gives the first attachment, or null when there is none. It does not advance: a second call
    // returns the same control, so it serves as a test for "something is attached already".
    void* next_attached(void* control) override {
        return of(control)->attached.empty() ? nullptr : of(control)->attached.front().control;
    }
    void show_object(void* control) override { of(control)->shown = true; }
    void set_listener(void* control, std::unique_ptr<gui_listener_c> listener) override {
        of(control)->listener = std::move(listener);
    }
    void set_button_pictures(void* button, const char* normal, const char* hover, const char* pressed,
                             const char* disabled) override {
        control_s* c = of(button);
        c->pictures[0] = normal, c->pictures[1] = hover, c->pictures[2] = pressed, c->pictures[3] = disabled;
    }
    bool button_pressed(void* button) override { return of(button)->pressed; }
    void press_visual(void* button) override { of(button)->pressed = true; }
    void release_visual(void* button) override { of(button)->pressed = false; }
    // The index is zero-based and unchecked; it must lie in 0 to 2, as for slot_overlay.
    void set_special_slot(std::int32_t index, aa_attack_c* attack) override { slots[index] = attack; }
    void* slot_overlay(std::int32_t index) override { return overlays[index]; }
    // The index is logged before the answer is given, so a refused selection shows up in selected
    // too.
    bool select_attack(std::int32_t index) override {
        selected.push_back(index);
        return accept;
    }

    // Valid only for pointers that began as control_s*, which holds for what this screen hands out
    // and for the overlays the tests plug in. Null passes through as null.
    static control_s* of(void* control) { return static_cast<control_s*>(control); }
    // Makes a control outside the frame. The made list owns it for the life of the screen, so
    // attachments pointing to it stay valid even after the frame is cleared.
    control_s* loose(const char* texture) {
        made.push_back(std::make_unique<control_s>());
        made.back()->name = "picture";
        made.back()->texture = texture;
        return made.back().get();
    }
    // Returns the matches in order of creation, which is why the icon test can treat the position
    // in the result as the icon number.
    std::vector<control_s*> named(const std::string& name) {
        std::vector<control_s*> out;
        for (auto& c : frame)
            if (c->name == name) out.push_back(c.get());
        return out;
    }

    std::vector<std::unique_ptr<control_s>> frame;
    std::vector<std::unique_ptr<control_s>> made;
    // The only textures with a known size. The fractional icon size makes rounding visible in the
    // positions computed from it.
    std::map<std::string, std::pair<float, float>> sizes{{"apblue1.png", {20.0f, 24.0f}},
                                                         {"ba1_cooldownicon.png", {12.4f, 14.5f}}};
    aa_attack_c* slots[3] = {nullptr, nullptr, nullptr};
    void* overlays[3] = {nullptr, nullptr, nullptr};
    std::vector<std::int32_t> selected;
    bool accept = true;
};

// Puts one unit with its own parameter block into a started battle and gives the panel a screen
// holding the named controls it looks for. A test adds attacks with special(), runs update_form on
// the block and reads the outcome from the screen.
class UnitPanel : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "panel0");
        atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
        unit = dynamic_cast<client_arena_actor_c*>(atom->client());
        block = std::make_unique<arena_actor_logic_params_s>(unit);
        block->load(12, nullptr, 5, 1, false, "archer");
        block->params[PARAM_SPEED].base = 4;
        block->movement_left = 1;
        unit->logic_params = block.get();
        // Must stay the first control added, because the last test removes it as the first element
        // of frame. The fractions tell rounding modes apart: 50.5 becomes 50 with halves to even,
        // but would become 51 with halves rounded up.
        screen.add("bp_right", 100.4f, 50.5f);
        // Two bits are set so that a test can see one cleared and the other kept.
        screen.add("ap_hint")->state = 0x2 | 0x10;
        for (const char* k : {"1", "2", "3"}) {
            screen.add((std::string("b_spec_") + k).c_str());
            screen.add((std::string("b_spec_r_") + k).c_str());
            screen.add((std::string("b_spec_e_") + k).c_str());
        }
    }
    // The order matters. The screen is declared before block and would be destroyed after it, so
    // without the clear the listeners would outlive the block. The unit's pointer is dropped
    // before the block it points to is freed.
    void TearDown() override {
        screen.frame.clear();  // the listeners go with their buttons
        unit->logic_params = nullptr;
        block.reset();
        std::vector<std::unique_ptr<atom_c>> none;
        end_battle(none);
    }
    // The picture is a prefix: "bolt_" leads to "bolt_normal.png" and its siblings. The order of
    // the calls decides which attack gets which button.
    paneltest::quiet_attack_c* special(const char* picture, std::uint32_t flags = ATTACK_CHAIN_HEAD) {
        paneltest::quiet_attack_c* a = paneltest::add_quiet_attack(*block, unit, flags);
        a->picture = picture;
        return a;
    }
    // Yields null for an unknown name, and the tests dereference the result at once, so the name
    // must exist in the frame.
    control_s* control(const std::string& name) { return recording_screen_c::of(screen.frame_find_object(name.c_str())); }
    static std::vector<std::string> textures(const std::vector<control_s::attached_s>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.control->name == "text" ? "text" : a.control->texture);
        return out;
    }

    recording_screen_c screen;
    client_arena_actor_c* unit = nullptr;
    std::unique_ptr<arena_actor_logic_params_s> block;
};

// Each case gives speed, points left and the expected split of ten icons. Speed 4 with 1 point
// gives 1 green, 3 blue and 6 disabled; 12 with 12 is capped at ten green; 2 with 5 shows that
// points above the speed still count as green and leave no blue.
TEST_F(UnitPanel, ActionPointIcons) {
    struct case_s {
        std::int32_t speed, points;
        int green, blue;
    };
    const case_s cases[] = {{4, 1, 1, 3}, {12, 12, 10, 0}, {4, 0, 0, 4}, {2, 5, 5, 0}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + "/" + std::to_string(c.points));
        // Icons of the previous case remain in the frame. Renaming them keeps them out of named(),
        // so the count of ten covers this case alone.
        for (auto& f : screen.frame)
            if (f->name == "arena_ap_icon") f->name = "old";
        block->params[PARAM_SPEED].base = c.speed;
        block->movement_left = c.points;
        block->update_form(screen);
        const std::vector<control_s*> icons = screen.named("arena_ap_icon");
        ASSERT_EQ(icons.size(), 10u);
        for (int i = 0; i < 10; ++i) {
            const char* expected = i < c.green ? "apgreen1.png" : i < c.green + c.blue ? "apblue1.png" : "apdisable1.png";
            EXPECT_EQ(icons[i]->texture, expected) << i;
            // x0 = round(100.4) + 118, y0 = round(50.5) + 76 (halves to even).
            EXPECT_EQ(icons[i]->x, 218.0f + static_cast<float>(i) * 22.0f);
            EXPECT_EQ(icons[i]->y, 126.0f);
            // The size is that of apblue1.png whichever picture the icon shows; the screen knows
            // no size for the green and disabled ones.
            EXPECT_EQ(icons[i]->w, 20.0f);
            EXPECT_EQ(icons[i]->h, 24.0f);
            EXPECT_EQ(icons[i]->state, 0x2u);
        }
    }
    // From 0x12 the update cleared bit 0x2 and left 0x10 alone.
    EXPECT_EQ(control("ap_hint")->state, 0x10u);
}

// Seven attacks compete for three buttons. The base attack, the disabled one and the one that
// heads no chain are passed over without using up a slot, so bolt_, heal_ and fire_ fill them and
// late_ goes without.
TEST_F(UnitPanel, SpecialAttackButtons) {
    special("base_", ATTACK_CHAIN_HEAD | ATTACK_BASE_ATTACK);
    paneltest::quiet_attack_c* charged = special("bolt_");  // slot 1
    charged->moves_left = 2;
    special("off_", ATTACK_CHAIN_HEAD | ATTACK_DISABLED);
    special("member_", 0);                                  // no chain head
    paneltest::quiet_attack_c* cooling = special("heal_");  // slot 2
    cooling->reload = 3;
    // Reload 3 with 2 still to go is expected as a mask of period 3 and progress 3 - 2 = 1.
    cooling->reload_countdown = 2;
    paneltest::quiet_attack_c* ready = special("fire_");    // slot 3
    special("late_");                                       // no slot left
    // Slots count from 0 while the control names count from 1, so index 1 belongs to b_spec_2.
    screen.overlays[1] = screen.loose("overlay.png");
    block->update_form(screen);

    EXPECT_EQ(screen.slots[0], charged);
    EXPECT_EQ(screen.slots[1], cooling);
    EXPECT_EQ(screen.slots[2], ready);
    // Usable: enabled with the normal frame picture.
    EXPECT_TRUE(control("b_spec_1")->enabled);
    EXPECT_EQ(control("b_spec_r_1")->texture, "bpbutton_normal.png");
    EXPECT_EQ(textures(control("b_spec_1")->attached), (std::vector<std::string>{"ba_circle.png", "text"}));
    EXPECT_EQ(control("b_spec_1")->attached[1].control->text, u"<align=center>2");
    EXPECT_EQ(control("b_spec_1")->attached[0].x, 27.0f);
    EXPECT_EQ(control("b_spec_1")->attached[1].y, 29.0f);
    EXPECT_EQ(control("b_spec_1")->pictures[0], "bolt_normal.png");
    EXPECT_EQ(control("b_spec_1")->pictures[1], "bolt_onmouse.png");
    EXPECT_EQ(control("b_spec_1")->pictures[2], "bolt_onpress.png");
    EXPECT_EQ(control("b_spec_1")->pictures[3], "bolt_disabled.png");
    // Reloading: unusable, the mask at progress 1 with the cooldown icon,
    // its disabled picture the normal one; unlimited moves: no counter; the
    // slot's overlay sits on the button.
    EXPECT_FALSE(control("b_spec_2")->enabled);
    EXPECT_EQ(control("b_spec_r_2")->texture, "");
    const control_s* holder = control("b_spec_e_2");
    EXPECT_TRUE(holder->shown);
    // An assertion rather than an expectation, because the lines below index both entries.
    ASSERT_EQ(textures(holder->attached), (std::vector<std::string>{"heal_disabled.png", "ba1_cooldownicon.png"}));
    EXPECT_EQ(holder->attached[0].control->period, 3);
    EXPECT_EQ(holder->attached[0].control->progress, 1);
    EXPECT_EQ(holder->attached[0].control->w, 43.0f);
    EXPECT_EQ(holder->attached[1].x, 35.0f);
    EXPECT_EQ(control("b_spec_2")->pictures[3], "heal_normal.png");
    EXPECT_EQ(textures(control("b_spec_2")->attached), (std::vector<std::string>{"overlay.png"}));
    EXPECT_EQ(control("b_spec_2")->attached[0].option, 1);
    EXPECT_EQ(control("b_spec_2")->attached[0].x, -9.0f);
    EXPECT_TRUE(control("b_spec_e_3")->attached.empty());
    EXPECT_TRUE(control("b_spec_3")->enabled);

    // Again without the reset: nothing stacks (the overlay is attached anew).
    block->update_form(screen);
    // Nothing was detached between the two updates, so attaching the circle and counter blindly
    // would leave four entries here instead of two.
    EXPECT_EQ(control("b_spec_1")->attached.size(), 2u);
    EXPECT_EQ(control("b_spec_e_2")->attached.size(), 2u);
    EXPECT_EQ(textures(control("b_spec_2")->attached), (std::vector<std::string>{"overlay.png", "overlay.png"}));
}

// Two ways to bar a special attack: a flag that reacts to an adjacent enemy and a parameter that
// bars them all. Either way the attack keeps its slot and only its button is switched off, unlike
// a disabled attack, which gets no slot.
TEST_F(UnitPanel, BarredSpecialsAndTheEnemyNextDoor) {
    paneltest::quiet_attack_c* near = special("near_", ATTACK_CHAIN_HEAD | ATTACK_DONTUSENEARENEMY);
    special("far_");
    // The unit on cell 7 with an enemy on a neighbouring cell.
    chesscell_c* own = cell(7);
    own->atom = unit->atom;
    // The position is moved to the cell's centre along with the cell's atom, so both agree on
    // where the unit stands.
    unit->position[0] = own->centre[0], unit->position[2] = own->centre[2];
    atom_c* enemy = atoms.make(CELL_ATOM_CHESSPIECE, 0, 4);
    chesscell_c* next = own->neighbour(0);
    ASSERT_NE(next, nullptr);
    next->atom = enemy;
    game_location_arena_c::set_current(arena.get());
    block->update_form(screen);
    EXPECT_EQ(screen.slots[0], near);
    EXPECT_FALSE(control("b_spec_1")->enabled);
    EXPECT_TRUE(control("b_spec_2")->enabled);

    // "disspec": every button unusable, the icon in the holder's lower right.
    control("b_spec_2")->enabled = false;  // the screen's reset
    block->params[PARAM_DISSPEC].base = 1;
    block->update_form(screen);
    for (const char* k : {"1", "2"}) {
        EXPECT_FALSE(control(std::string("b_spec_") + k)->enabled) << k;
        const control_s* holder = control(std::string("b_spec_e_") + k);
        ASSERT_EQ(textures(holder->attached), (std::vector<std::string>{"ba1_cooldownicon.png"})) << k;
        // 43 - 12.4 = 30.6 rounds to 31, and 44 - 14.5 = 29.5 rounds to the even 30.
        EXPECT_EQ(holder->attached[0].x, std::nearbyint(43.0f - 12.4f));
        EXPECT_EQ(holder->attached[0].y, std::nearbyint(44.0f - 14.5f));
    }
    // The cells only borrow the atoms and the current arena is shared static state, so both are
    // undone before the battle is torn down.
    own->atom = nullptr;
    next->atom = nullptr;
    game_location_arena_c::set_current(nullptr);
}

// Calls the button's listener directly, as a click would. The number passed to select_attack is
// the attack's index in the block, not its slot: bolt_ sits on the first button but is attack 1,
// behind the base attack.
TEST_F(UnitPanel, ClicksSelectAndGiveBack) {
    special("base_", ATTACK_CHAIN_HEAD | ATTACK_BASE_ATTACK);
    special("bolt_");
    block->current_attack = 0;
    block->update_form(screen);
    control_s* button = control("b_spec_1");
    ASSERT_NE(button->listener, nullptr);
    EXPECT_FALSE(button->listener->answer());
    EXPECT_EQ(screen.selected, (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(button->pressed);
    // The pressed button of the selected attack gives the turn back to 0.
    EXPECT_FALSE(button->listener->answer());
    // The log accumulates, so the second click appears as the 0 after the earlier 1.
    EXPECT_EQ(screen.selected, (std::vector<std::int32_t>{1, 0}));
    EXPECT_FALSE(button->pressed);
    // Refused: no pressed look.
    screen.accept = false;
    EXPECT_FALSE(button->listener->answer());
    EXPECT_FALSE(button->pressed);
    // The panel keeps the pressed look of the current attack only.
    button->pressed = true;
    // Set by hand because this screen's select_attack merely records the index and never changes
    // the block. With 1 the pressed look matches bolt_ and stays; back at 0 the next update
    // releases it.
    block->current_attack = 1;
    block->update_form(screen);
    EXPECT_TRUE(button->pressed);
    block->current_attack = 0;
    block->update_form(screen);
    EXPECT_FALSE(button->pressed);
}

TEST_F(UnitPanel, WithoutTheAnchorTheButtonsStillUpdate) {
    special("bolt_");
    // Relies on SetUp adding the anchor first; erasing it also destroys the control, so a lookup
    // by that name returns null.
    screen.frame.erase(screen.frame.begin());  // "bp_right"
    block->update_form(screen);
    EXPECT_TRUE(screen.named("arena_ap_icon").empty());
    // Still both starting bits, 0x2 and 0x10: without the anchor the hint is left as it was,
    // whereas the icon test sees 0x2 cleared.
    EXPECT_EQ(control("ap_hint")->state, 0x12u);
    EXPECT_TRUE(control("b_spec_1")->enabled);
}

}  // namespace
