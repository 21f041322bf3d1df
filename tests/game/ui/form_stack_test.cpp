// The stack of open forms: opening by description name through the form
// registry, re-opening, hint forms, closing, restricted requests, placement,
// the input walk and the hint style a form reads.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_frame.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/ui/dprocessing/hint_processing.h"

#include <functional>
#include <stdexcept>

namespace uitest {

namespace {

// Stands in for a hint form's processor and keeps the reasons it was closed with. Tests create it
// on their own stack, so it must not delete itself on close, unlike the self-owned processor
// further down.
class hint_probe_c final : public hint_processing_c {
public:
    // The probe forms are no hint forms: nothing to lay out.
    void start(game_form_c&) override {}
    bool on_close(close_reason_e reason) override {
        closes.push_back(reason);
        return true;
    }
    // The reasons in order of arrival, held as plain integers so that a test can compare the list
    // with a literal. A list of exactly one entry proves both the reason and that the close was
    // not repeated.
    std::vector<std::int32_t> closes;
};

}  // namespace

// The second request for an open name makes no form: the open one is activated and raised, keeps
// its own processor, and the processor that came with the request is closed unstarted.
TEST_F(UiTest, ReopeningAnOpenFormRaisesItAndClosesTheNewProcessor) {
    UI_Game_c& ui = start_ui();
    probe_processor_c first, second;
    game_form_c* form = ui.open_form(&first, 0, "message_box", "", 0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(first.started, std::vector<std::string>{"message_box"});
    EXPECT_EQ(form->processor(), &first);
    // Drops what the first opening logged. Without this the "make" entry of the first form would
    // still be there, and the empty list below could not show that the second request built
    // nothing.
    log().clear();
    // Null here means that no new form was made, not that the form is missing: the next check
    // finds it still on the stack. A caller must not read null as "not open".
    EXPECT_EQ(ui.open_form(&second, 0, "message_box", "", 0, 0), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"message_box"});
    EXPECT_TRUE(logged("make").empty());
    EXPECT_EQ(logged("activate1"), std::vector<std::string>{"message_box"});
    EXPECT_EQ(logged("raise"), std::vector<std::string>{"message_box"});
    EXPECT_EQ(second.closes, std::vector<std::int32_t>{3});
    EXPECT_TRUE(second.started.empty());
    EXPECT_TRUE(first.closes.empty());
}

TEST_F(UiTest, OpeningAnyFormDestroysOpenHintForms) {
    UI_Game_c& ui = start_ui();
    hint_probe_c hint;
    ASSERT_NE(ui.open_form(&hint, 0, "hint", "", 0, 0), nullptr);
    ASSERT_NE(ui.open_form(nullptr, 0, "map", "", 0, 0), nullptr);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"map"});
    // The hint form was destroyed by the map's opening, so its processor has its single close
    // before this test closes anything itself.
    EXPECT_EQ(hint.closes, std::vector<std::int32_t>{3});
    // A hint form itself opened is kept: only the others go.
    hint_probe_c again;
    // The hint now opens over a map that is no hint form, so both stay. The stack reads from
    // bottom to top, with the form opened last at the end.
    ASSERT_NE(ui.open_form(&again, 0, "hint", "", 0, 0), nullptr);
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"map", "hint"}));
}

TEST_F(UiTest, ClosingAFormNotOpenRunsNoWalkAndTheLastCloseClearsTheModeWord) {
    UI_Game_c& ui = start_ui();
    ASSERT_NE(ui.open_form_by_name("map"), nullptr);
    ASSERT_NE(ui.open_form_by_name("message_box"), nullptr);
    // Each open form adds its bit: the map gives 1 << 1 and the message box 1 << 6, together 66.
    // Closing the box leaves 2, and closing the map leaves 0.
    EXPECT_EQ(ui.form_mode_word(), (1u << 1) | (1u << 6));
    log().clear();
    ui.close_form("building");
    EXPECT_TRUE(log().empty());
    ui.close_form("message_box");
    EXPECT_EQ(logged("gone"), std::vector<std::string>{"message_box"});
    // The walk after a close starts from what is left on the stack, so the map is activated once
    // the box is gone.
    EXPECT_EQ(logged("activate3"), std::vector<std::string>{"map"});
    EXPECT_EQ(ui.form_mode_word(), 1u << 1);
    log().clear();
    ui.close_form("map");
    // The whole log is compared here, not one kind of entry. With no form left there must be no
    // activation after "gone", and a filtered check would miss a stray one.
    EXPECT_EQ(log(), std::vector<std::string>{"gone map"});
    EXPECT_EQ(ui.form_mode_word(), 0u);
    EXPECT_FALSE(ui.is_form_open("map"));
}

// Every request that makes no form closes the processor it was given,
// once: a missing description or kind, a refused restricted request, a
// form already open; a form made keeps it until it goes.
TEST_F(UiTest, MissingDescriptionsKindsAndRestrictedRequests) {
    UI_Game_c& ui = start_ui();
    // One request and what it must lead to. A nonzero extra makes the request restricted, and a
    // null warning demands that no warning at all is raised, so a silent refusal is told apart
    // from a reported one.
    struct case_s {
        const char* name;
        std::int32_t extra;
        const char* warning;  // null: none
        bool open_before;     // the form is open before the request
        bool opens;
        bool processor_closed;
    } cases[] = {
        {"Dialog", 0, "Form not found: Dialog", false, false, true},
        {"absent", 0, "Form description not found: absent", false, false, true},
        {"nokind", 0, "Error in form description (<form> field not found): nokind", false, false, true},
        {"main_menu", 1, nullptr, false, false, true},  // "dialog" refused silently
        {"map", 1, nullptr, false, false, true},
        {"info", 1, nullptr, false, true, false},  // "ibox" opens restricted
        {"building", 1, nullptr, false, true, false},
        {"main_menu", 0, nullptr, false, true, false},
        {"message_box", 0, nullptr, true, false, true},
        {"info", 1, nullptr, true, false, true},
        {"map", 1, nullptr, true, false, true},  // refused, and open already
    };
    // The cases share one UI, so each has to leave the stack empty for the next. A form left over
    // would turn a later opening of the same name into a re-opening.
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.extra != 0 ? " restricted" : "") + (c.open_before ? " open" : ""));
        if (c.open_before) {
            ASSERT_NE(ui.open_form_by_name(c.name), nullptr);
        }
        // Emptied after the preparatory opening, so that any warning found below comes from the
        // request under test.
        coretest::warnings().clear();
        DAchtungRecentTexts().clear();
        // Declared inside the loop, so it dies at the end of the case. A form that took it must be
        // closed before then, or the form would be left with a dangling processor.
        probe_processor_c processor;
        game_form_c* form = ui.open_form(&processor, c.extra, c.name, "", 0, 0);
        EXPECT_EQ(form != nullptr, c.opens);
        // A request that fails must not harm a form that was open before it: for "map" with extra
        // 1 and open already, the answer is null and yet the map stays open.
        EXPECT_EQ(ui.is_form_open(c.name), c.opens || c.open_before);
        if (c.warning != nullptr)
            EXPECT_TRUE(warned(c.warning)) << (coretest::warnings().empty() ? "" : coretest::warnings()[0]);
        else
            EXPECT_TRUE(coretest::warnings().empty());
        // Read before anything is closed by hand. A failed request has already closed the
        // processor with 3 by now, while a form that was made still holds it and the list is
        // empty.
        EXPECT_EQ(processor.closes, c.processor_closed ? std::vector<std::int32_t>{3} : std::vector<std::int32_t>{});
        EXPECT_EQ(processor.started.empty(), !c.opens);
        // Ends the form while its processor is still in scope, and clears the stack for the next
        // case.
        ui.close_forms_except(nullptr);
        // A processor a form took is closed by the form, once.
        if (c.opens) {
            EXPECT_EQ(processor.closes, std::vector<std::int32_t>{3});
        }
    }
}

// A factory that makes nothing leaves the processor to the registry, which
// closes it once; the open request answers null and nothing opens.
TEST_F(UiTest, AFactoryThatMakesNothingClosesTheProcessorOnce) {
    // The replaced factory is the one for kind "mb", which the message box is opened through. The
    // description itself is found and valid, so the request gets as far as the factory and fails
    // there.
    UI_Game_c& ui = start_ui();
    game_form_registry::set_factory(
        "mb", [](form_custom_processing_c*, const char*, const char*, const std::string&,
                 const servlib::block_par_c*) -> game_form_c* { return nullptr; });
    // Runs the request unrestricted and then restricted, as both ways reach the factory and must
    // clean up alike.
    for (const std::int32_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        probe_processor_c processor;
        EXPECT_EQ(ui.open_form(&processor, extra, "message_box", "", 0, 0), nullptr);
        EXPECT_FALSE(ui.is_form_open("message_box"));
        EXPECT_EQ(processor.closes, std::vector<std::int32_t>{3});
        EXPECT_TRUE(processor.started.empty());
    }
}

// A processor that deletes itself when closed (as the unit windows' do),
// refused in restricted mode: closed once, and gone (the sanitizers see a
// leak or a second delete).
TEST_F(UiTest, ARefusedRequestDeletesASelfOwnedProcessor) {
    UI_Game_c& ui = start_ui();
    // Owns itself: the close with close_destroyed is what frees it. Whoever ends its use has to
    // call on_close exactly once and not touch it afterwards; no call leaks it, and a second one
    // would run on freed memory.
    class self_owned_c final : public form_custom_processing_c {
    public:
        explicit self_owned_c(std::vector<std::int32_t>& closes) : closes_(closes) {}
        bool on_close(close_reason_e reason) override {
            // Recorded before the delete, because closes_ is a member and can't be reached once
            // the object is gone. The return after the delete is fine, as it reads no member.
            closes_.push_back(reason);
            if (reason == close_destroyed) delete this;
            return true;
        }
        void start(game_form_c&) override {}

    private:
        // A reference to the test's list, since the test still reads the reasons after the
        // processor has deleted itself.
        std::vector<std::int32_t>& closes_;
    };
    struct case_s {
        const char* name;
        std::int32_t extra;
        bool opens;
    } const cases[] = {{"main_menu", 1, false}, {"map", 1, false}, {"info", 1, true}, {"main_menu", 0, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.extra));
        // Must outlive the processor that writes to it. The closing of all forms below ends an
        // accepted processor before this list leaves scope.
        std::vector<std::int32_t> closes;
        // The test keeps no pointer to the processor, so nothing here can delete it. A refused
        // request must have freed it on return, while an accepted one leaves that to the form.
        EXPECT_EQ(ui.open_form(new self_owned_c(closes), c.extra, c.name, "", 0, 0) != nullptr, c.opens);
        EXPECT_EQ(closes, c.opens ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{3});
        ui.close_forms_except(nullptr);
        // The same single 3 is expected on both paths: for a refused request it came from the
        // request itself, and the closing of all forms adds nothing; for an opened form it comes
        // from that closing.
        EXPECT_EQ(closes, std::vector<std::int32_t>{3});
    }
}

// Refusing the link does not stop the form from opening. It runs without a processor, and the
// refused one stays with the caller, neither started nor closed.
TEST_F(UiTest, AProcessorWhoseLinkAnswersNullIsNeitherLinkedNorStarted) {
    UI_Game_c& ui = start_ui();
    probe_processor_c processor;
    processor.refuse_link = true;
    game_form_c* form = ui.open_form(&processor, 0, "message_box", "", 0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->processor(), nullptr);
    EXPECT_TRUE(processor.started.empty());
    ui.close_form("message_box");
    // The form holds no processor, so its end has nobody to tell. This differs from a request that
    // makes no form, where the processor is closed.
    EXPECT_TRUE(processor.closes.empty());
}

TEST_F(UiTest, OpenArgumentsReachTheFormOnlyWithAFirstValue) {
    UI_Game_c& ui = start_ui();
    // The first value is 0, so the pair is dropped as a whole and the 9 is lost with it. The next
    // request has 7 first, and both values arrive.
    ui.open_form(nullptr, 0, "map", "", 0, 9);
    EXPECT_TRUE(logged("args").empty());
    ui.open_form(nullptr, 0, "message_box", "", 7, 9);
    EXPECT_EQ(logged("args"), std::vector<std::string>{"7,9"});
}

TEST_F(UiTest, UnderWinsOverAboveAndAnAbsentOwnerPutsTheFormOnTop) {
    UI_Game_c& ui = start_ui(config("panel {\nform=dialog\nunder=map\nabove=building\n}\n"
                                    "tip {\nform=dialog\nabove=map\n}\n"
                                    "orphan {\nform=dialog\nunder=nowhere\n}\n"));
    // The panel opens before its owner, the map. It takes its place when the map's opening
    // re-orders the stack, which gives panel, map; the tip then goes directly above the map.
    game_form_c* panel = ui.open_form_by_name("panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->owner_name, "map");
    // Masks both placement bits, so the comparison fails if kPlaceAbove is set alongside
    // kPlaceUnder, and other flags don't disturb it.
    EXPECT_EQ(panel->placement_flags & (game_form_c::kPlaceUnder | game_form_c::kPlaceAbove), game_form_c::kPlaceUnder);
    ui.open_form_by_name("map");
    ui.open_form_by_name("tip");
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"panel", "map", "tip"}));
    ui.open_form_by_name("orphan");
    // Every re-order puts the form whose owner is not open on top, even
    // above a form opened after it.
    ui.open_form_by_name("message_box");
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"panel", "map", "tip", "message_box", "orphan"}));
}

TEST_F(UiTest, AKeepOnTopFormEndsOnTop) {
    UI_Game_c& ui = start_ui();
    game_form_c* map = ui.open_form_by_name("map");
    ASSERT_NE(map, nullptr);
    // Set on a form that is already open, so it takes effect with the next re-order. Opening the
    // message box brings that about: the box would lie over the map, but the map is moved back to
    // the top.
    map->placement_flags |= game_form_c::kKeepOnTop;
    ui.open_form_by_name("message_box");
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"message_box", "map"}));
}

TEST_F(UiTest, WalksFollowGroupsOverlaysAndTheTop) {
    UI_Game_c& ui = start_ui();
    // A stack, listed from bottom to top, and the forms each walk must reach. With map and
    // building, drawing visits the building twice, before and after the map, while the tick visits
    // each form once. With the message box on top, both walks stop at the box.
    struct case_s {
        std::vector<const char*> stack;
        const char* active;
        std::vector<std::string> draw;
        std::vector<std::string> tick;
        // A form of the walk has another take input instead of it (what
        // the cameras ask): the screens sharing the map's group do.
        bool blocking;
    } cases[] = {
        {{"map", "building"}, "building", {"building", "map", "building"}, {"building", "map"}, true},
        {{"map", "reserve"}, "reserve", {"reserve", "map"}, {"reserve", "map"}, true},
        {{"map", "message_box"}, "message_box", {"message_box"}, {"message_box"}, false},
        {{"map"}, "map", {"map"}, {"map"}, false},
    };
    for (const case_s& c : cases) {
        ui.close_forms_except(nullptr);
        for (const char* name : c.stack) ASSERT_NE(ui.open_form_by_name(name), nullptr) << name;
        SCOPED_TRACE(c.active);
        ASSERT_NE(ui.get_active_form(), nullptr);
        EXPECT_STREQ(ui.get_active_form()->description_name(), c.active);
        EXPECT_EQ(ui.has_blocking_form(), c.blocking);
        // Drops the entries from opening the forms. One clearing serves both checks, since draw
        // and tick entries are read by separate keys.
        log().clear();
        ui.draw();
        EXPECT_EQ(logged("draw"), c.draw);
        ui.form_timer = 1.0;
        ui.request_timer = 1.0;
        ui.update_passes(0.01);
        EXPECT_EQ(logged("tick"), c.tick);
    }
}

// The hint lies above the map but does not become the active form. Asked about itself, it is its
// own blocking form.
TEST_F(UiTest, ThePassiveTopFormBlocksNothingButItself) {
    UI_Game_c& ui = start_ui();
    game_form_c* map = ui.open_form_by_name("map");
    hint_probe_c hint;
    game_form_c* tip = ui.open_form(&hint, 0, "hint", "", 0, 0);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(ui.get_active_form(), map);  // a passive form is never the top form
    EXPECT_EQ(ui.get_blocking_form(tip), tip);
    // This opening destroys the hint form, so the tip pointer is dead from here on and must not be
    // used again.
    game_form_c* box = ui.open_form_by_name("message_box");  // the hint goes
    EXPECT_EQ(ui.get_active_form(), box);
    EXPECT_FALSE(ui.has_blocking_form(box));
}

// The active form is kept between stack changes: after each change it is
// the first form of a fresh walk; a group set on an open form counts from
// the next restack.
TEST_F(UiTest, TheActiveFormFollowsEveryChangeOfTheStack) {
    UI_Game_c& ui = start_ui();
    // Works the first form out anew from a walk, as an independent answer to hold against the one
    // the UI keeps.
    const auto walk_first = [&ui]() -> std::string {
        const std::vector<game_form_c*> order = ui.walk_forms(false);
        return order.empty() ? std::string() : order.front()->description_name();
    };
    const auto active = [&ui]() -> std::string {
        game_form_c* form = ui.get_active_form();
        return form != nullptr ? form->description_name() : std::string();
    };
    game_form_c* map = nullptr;
    // The steps build on each other and must run in this order. The map pointer set by the second
    // step is used by the step that keeps the map on top, so the map has to stay open in between.
    struct step_s {
        const char* what;
        std::function<void()> change;
        const char* expected;
    } steps[] = {
        {"nothing open", [] {}, ""},
        {"map opens", [&] { map = ui.open_form_by_name("map"); }, "map"},
        {"box opens", [&] { ui.open_form_by_name("message_box"); }, "message_box"},
        {"box closes", [&] { ui.close_form("message_box"); }, "map"},
        {"town opens", [&] { ui.open_form_by_name("building"); }, "building"},
        {"all but the map close", [&] { ui.close_forms_except("map"); }, "map"},
        {"box opens again", [&] { ui.open_form_by_name("message_box"); }, "message_box"},
        {"the map is kept on top from the next restack",
         [&] {
             // The flag alone moves nothing. The restack call applies it and puts the map over the
             // message box, which makes the map active.
             map->placement_flags |= game_form_c::kKeepOnTop;
             ui.restack_forms();
         },
         "map"},
        {"everything closes", [&] { ui.close_forms_except(nullptr); }, ""},
    };
    for (const step_s& step : steps) {
        SCOPED_TRACE(step.what);
        // Makes the UI work out and keep its answer before the change. If a change failed to renew
        // it, the old name would come back and the check below would catch it.
        ui.get_active_form();  // known before the change
        step.change();
        EXPECT_EQ(active(), step.expected);
        // The fixed name checks that the right form is active; the fresh walk checks that the kept
        // answer agrees with the stack.
        EXPECT_EQ(active(), walk_first());
    }
}

TEST_F(UiTest, TheCursorIsAskedAgainOnlyWhenNoFormSetIt) {
    UI_Game_c& ui = start_ui();
    auto* map = static_cast<probe_form_c*>(ui.open_form_by_name("map"));
    auto* town = static_cast<probe_form_c*>(ui.open_form_by_name("building"));
    // The answers each form gives and the questions that follow. With both at 0, one round asks
    // building, map, building and ends. With the map at 1, that round is followed by a second
    // question to the map. With the building at 2, the first answer settles it and the map is not
    // asked.
    struct case_s {
        std::int32_t map_answer, town_answer;
        std::vector<std::string> asked;
    } cases[] = {
        {0, 0, {"cursor0 building", "cursor0 map", "cursor0 building"}},
        {1, 0, {"cursor0 building", "cursor0 map", "cursor0 building", "cursor1 map"}},
        {1, 2, {"cursor0 building"}},
    };
    for (const case_s& c : cases) {
        map->cursor_answer = c.map_answer;
        town->cursor_answer = c.town_answer;
        log().clear();
        ui.update_cursor();
        EXPECT_EQ(log(), c.asked);
    }
}

// The first five values are x, y, pad_x, pad_y and style; those after them are switches, the first
// being bit 0. In "fancy" the fourteenth switch is 1, which gives 1 << 13 or 0x2000. "default" has
// five values and so no flags.
TEST_F(UiTest, TheHintStyleComesFromMboxWithItsFallbacks) {
    UI_Game_c& ui = start_ui(config("styled {\nform=dialog\nhint_descriptor=fancy\n}\n"
                                    "odd {\nform=dialog\nhint_descriptor=missing\n}\n",
                                    "mbox {\nui_default=1,2,3,4,5,1,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
                                    "default=7,7,7,7,7\n"
                                    "fancy=-3,4,0,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,1\n}\n"));
    struct case_s {
        const char* form;
        std::int32_t x, y, pad_x, pad_y, style;
        std::uint32_t flags;
    } cases[] = {
        {"main_menu", 1, 2, 3, 4, 5, 1},  // no hint_descriptor: "ui_default"
        {"odd", 7, 7, 7, 7, 7, 0},        // unknown style: "default"
        {"styled", -3, 4, 0, 0, 2, 0x2000},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.form);
        game_form_c* form = ui.open_form_by_name(c.form);
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(form->hint);
        EXPECT_EQ(form->hint->x, c.x);
        EXPECT_EQ(form->hint->y, c.y);
        EXPECT_EQ(form->hint->pad_x, c.pad_x);
        EXPECT_EQ(form->hint->pad_y, c.pad_y);
        EXPECT_EQ(form->hint->style, c.style);
        EXPECT_EQ(form->hint->flags, c.flags);
    }
}

TEST_F(UiTest, FindAndCloseDoNothingWhileTheStackIsTornDown) {
    UI_Game_c& ui = start_ui();
    ui.open_form_by_name("map");
    // Simulates the teardown while the map is still on the stack, so lookup and close have a form
    // they could wrongly find.
    ui.set_flag_bits(UI_Game_c::kTearingDown, true);
    EXPECT_FALSE(ui.is_form_open("map"));
    ui.close_form("map");
    ui.set_flag_bits(UI_Game_c::kTearingDown, false);
    // Shows that the close made during teardown was ignored and not merely put off: with the flag
    // down again, the same map is found.
    EXPECT_TRUE(ui.is_form_open("map"));
}

TEST_F(UiTest, CloseOtherFormsClosesEachWithItsOwnWalk) {
    UI_Game_c& ui = start_ui();
    ui.open_form_by_name("map");
    ui.open_form_by_name("building");
    ui.open_form_by_name("message_box");
    log().clear();
    // The building goes first and the walk after it stops at the message box; then the box goes
    // and the walk reaches the map. Closing both before a single walk would log the map alone.
    ui.close_other_forms("map");
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"map"});
    EXPECT_EQ(logged("gone"), (std::vector<std::string>{"building", "message_box"}));
    // Two closes, two walks: the box alone, then the map alone.
    EXPECT_EQ(logged("activate3"), (std::vector<std::string>{"message_box", "map"}));
}

}  // namespace uitest

namespace uitest {

namespace {

// Carries the fatal error's text out as an exception. A type of its own lets the test catch just
// this stop and no other runtime error.
struct ui_fatal_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An adventure-map screen as the core reaches it.
class map_probe_c final : public probe_form_c, public map_form_port_c {
public:
    using probe_form_c::probe_form_c;
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
};

// Has the signature the form registry expects of a factory and returns a new form, which passes to
// the caller.
game_form_c* make_map_probe(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description) {
    return new map_probe_c(processor, name, kind, param, description);
}

}  // namespace

TEST_F(UiTest, LinkedScreensCastToTheirPortsAndAWrongClassIsFatal) {
    UI_Game_c& ui = start_ui();
    EXPECT_EQ(ui.get_map_form(), nullptr);
    game_form_registry::set_factory("map", &make_map_probe);
    game_form_c* map = ui.open_form_by_name("map");
    ASSERT_NE(map, nullptr);
    // The port is a second base of the probe and not a base of game_form_c, so the expected
    // pointer needs a dynamic_cast across the object; the two base parts lie at different
    // addresses.
    EXPECT_EQ(ui.get_map_form(), dynamic_cast<map_form_port_c*>(map));
    ui.close_form("map");
    EXPECT_EQ(ui.get_map_form(), nullptr);  // the link died with the form
    // A map form of another class is fatal.
    game_form_registry::set_factory("map", &make_probe);
    // The plain probe lacks the map port. Opening it still works, as the class is checked when the
    // map form is asked for.
    ui.open_form_by_name("map");
    FatalErrorHooks hooks;
    // Throws to leave the fatal error path, so the test can go on and look at the message.
    hooks.unwind = [](const char* text) { throw ui_fatal_s(text); };
    SetFatalErrorHooks(hooks);
    try {
        ui.get_map_form();
        ADD_FAILURE() << "no fatal stop";
    } catch (const ui_fatal_s& e) {
        // Searching backwards from position 0 can match at the start alone, so this checks the
        // prefix and leaves the rest of the text open.
        EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: ", 0), 0u) << e.what();
    }
    // Puts the default hooks back, or a fatal error in a later test would throw this test's
    // exception.
    SetFatalErrorHooks(FatalErrorHooks{});
}

// A refresh request answers whether the form is open, not whether the tag was new: asking for
// "gold" twice gives true twice but queues it once. The queue keeps the order of first requests
// until the refresh empties it.
TEST_F(UiTest, CtlVisibleAndTagRefreshReachTheOpenForm) {
    UI_Game_c& ui = start_ui();
    EXPECT_FALSE(ui.refresh_form_tag("map", "gold"));
    game_form_c* map = ui.open_form_by_name("map");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(ui.refresh_form_tag("map", "gold"));
    EXPECT_TRUE(ui.refresh_form_tag("map", "gold"));
    EXPECT_TRUE(ui.refresh_form_tag("map", "mana"));
    EXPECT_EQ(map->pending_refresh, (std::vector<std::string>{"gold", "mana"}));
    map->refresh_queued_controls(nullptr);
    EXPECT_TRUE(map->pending_refresh.empty());
    EXPECT_FALSE(ui.set_form_control_visible("map", "x", false));  // the probe has no frame
    EXPECT_FALSE(ui.set_form_control_visible("absent", "x", false));
}

}  // namespace uitest
