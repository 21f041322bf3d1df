// The intro on its real class: the timeline's events at their delays (a
// block's sound holding the later ones back by its length), a block named
// twice running twice, a linear fade, continue jumping from checkpoint to
// checkpoint and then starting the game, Escape and "intro_skip", the
// sounds paused and resumed with the form's state, and the music.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/audio_port.h"
#include "game/ui/forms/form_intro.h"

#include <map>
#include <string>
#include <vector>

namespace uitest {

namespace {

// Sounds as the intro plays them: lengths by file, calls recorded.
class intro_audio_c final : public game_audio_port_c {
public:
    // The returned pointer is only a non-null token into handles and is never read as a sound
    // here. The index is taken after the call is recorded, so the first call gives handles[1].
    game_sound_c* play_sound(const char16_t* file) override {
        calls.push_back("play " + std::string(file, file + std::char_traits<char16_t>::length(file)));
        return reinterpret_cast<game_sound_c*>(&handles[calls.size() % 8]);
    }
    void pause_sound(game_sound_c*, bool paused) override { calls.push_back(paused ? "pause" : "resume"); }
    void destroy_sound(game_sound_c*) override { calls.push_back("stop"); }
    // std::to_string writes the fade with six decimals, so the test matches just the "music off"
    // prefix.
    void stop_music(float fade) override { calls.push_back("music off " + std::to_string(fade)); }
    void play_theme(const char* playlist) override { calls.push_back(std::string("theme ") + playlist); }
    // A file without an entry in lengths counts as 0 seconds and therefore adds no delay.
    float sound_seconds(const char16_t* file) override {
        const auto it = lengths.find(std::u16string(file));
        return it != lengths.end() ? it->second : 0.0f;
    }
    std::map<std::u16string, float> lengths;
    std::vector<std::string> calls;
    int handles[8] = {};
};

// Keeps the calls that begin with the prefix, in their order; rfind from position 0 can match
// nowhere but at the start.
std::vector<std::string> count_of(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
}

class Intro : public GenericFormsTest {
protected:
    // The length of "voice.wav" is entered before any intro opens, so the timeline can hold later
    // events back by 5 seconds.
    void SetUp() override {
        GenericFormsTest::SetUp();
        audio.lengths[u"voice.wav"] = 5.0f;
        set_game_audio_port(&audio);
    }
    // The port is cleared first, so the base closes down whatever is left without reaching the
    // recorder.
    void TearDown() override {
        set_game_audio_port(nullptr);
        GenericFormsTest::TearDown();
    }
    std::vector<const char*> probe_kinds() const override { return {"map"}; }
    // The sequence text is pasted inside the form's "sequence" block, so its own braces must
    // balance. The result is null if the form is of another class.
    game_form_intro_c* open(const std::string& sequence) {
        use_screen_1024();
        add("intro.txt",
            "gui_begin 1024 768\n"
            "gui_object_begin simple_text\ngui_object_name caption\ngui_object_position 0 0 100 20\ngui_object_end\n"
            "gui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\ngame_intro {\nform=game_intro\nui=intro.txt\nsequence {\n" + sequence +
                                 "}\n}\n}\n");
        ui_ = &ui;
        return dynamic_cast<game_form_intro_c*>(ui.open_form_by_name("game_intro"));
    }
    // Set by open(), so it is null until a test has called that.
    UI_Game_c* ui_ = nullptr;
    intro_audio_c audio;
};

// With the 5 seconds of "voice.wav" added, the two B events fall due at about 5 and 6 seconds. The
// clock reads 4.91 after the second step, 5.11 after the third and 6.11 after the last, giving no
// theme, one and two.
TEST_F(Intro, ASoundHoldsTheNextEventBackByItsLengthAndABlockNamedTwiceRunsTwice) {
    game_form_intro_c* intro = open("timeline {\n0=A\n0=B\n1=B\n}\nA {\nsound=voice.wav\n}\nB {\nmusic=calm\n}\n");
    ASSERT_NE(intro, nullptr);
    // B stands twice in the timeline but is listed once, as these are the distinct block names.
    EXPECT_EQ(intro->event_names(), (std::vector<std::u16string>{u"A", u"B"}));
    intro->run_jobs(0.01f);
    EXPECT_EQ(audio.calls, std::vector<std::string>{"play voice.wav"});
    intro->run_jobs(4.9f);
    EXPECT_TRUE(count_of(audio.calls, "theme").empty());
    intro->run_jobs(0.2f);
    EXPECT_EQ(count_of(audio.calls, "theme").size(), 1u);
    intro->run_jobs(1.0f);
    EXPECT_EQ(count_of(audio.calls, "theme").size(), 2u);
    EXPECT_TRUE(intro->jobs().empty());
}

TEST_F(Intro, AlphaFadesLinearlyOverItsTimeOrAtOnce) {
    game_form_intro_c* intro = open("init {\nctl=caption\nalpha=0\n}\ntimeline {\n0=F\n}\nF {\nctl=caption\nalpha=255\ntime=2\n}\n");
    ASSERT_NE(intro, nullptr);
    gui_frameobject_c* caption = intro->find_control("caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->alpha(), 0);
    // The event fires; its fade is stepped in the same pass.
    intro->run_jobs(0.001f);
    EXPECT_EQ(caption->alpha(), 0);
    intro->run_jobs(0.5f);
    // The fade climbs 255 / 2 = 127.5 a second, so half a second gives about 63.75, which rounds
    // to 64.
    EXPECT_EQ(caption->alpha(), 64);
    intro->run_jobs(0.5f);
    EXPECT_EQ(caption->alpha(), 128);
    intro->run_jobs(1.5f);
    // The steps now add up to about 2.5 seconds, past the fade's 2, and the value stops at its
    // target.
    EXPECT_EQ(caption->alpha(), 255);
    EXPECT_TRUE(intro->jobs().empty());
}

TEST_F(Intro, ContinueJumpsToTheNearerCheckpointThenTheOtherThenStarts) {
    // The first continue brings C1 forward from 10 seconds, which leaves C2 10 and T 15 seconds
    // away. The second jumps those 10 as well, so T is still 5 seconds off.
    game_form_intro_c* intro =
        open("timeline {\n10=C1\n20=C2\n25=T\n}\nC1 {\ncheckpoint=1\nctl=caption\ntext=one\n}\n"
             "C2 {\ncheckpoint=1\nctl=caption\ntext=two\n}\nT {\nctl=caption\ntext=three\n}\n");
    ASSERT_NE(intro, nullptr);
    auto* caption = dynamic_cast<gui_text_c*>(intro->find_control("caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(intro->frame->handle_event(GUI_EVENT_CLICK, "intro_continue"));
    intro->run_jobs(0.001f);
    // The script's plain "one" comes back wrapped as a label tag.
    EXPECT_EQ(caption->text(), u"<label=one>");
    intro->frame->handle_event(GUI_EVENT_CLICK, "intro_continue");
    intro->run_jobs(0.001f);
    EXPECT_EQ(caption->text(), u"<label=two>");
    // The later event kept its spacing: 5 s after the second checkpoint.
    intro->run_jobs(4.9f);
    // About 4.901 seconds have passed since the second checkpoint, just short of T's 5.
    EXPECT_EQ(caption->text(), u"<label=two>");
    EXPECT_FALSE(intro->start_pending());
    // T is still waiting but is no checkpoint, so with none left to jump to this click asks for
    // the start.
    intro->frame->handle_event(GUI_EVENT_CLICK, "intro_continue");
    EXPECT_TRUE(intro->start_pending());
}

TEST_F(Intro, EscapeStartsAndClosesSkipOnlyStarts) {
    game_form_intro_c* intro = open("timeline {\n0=S\n}\nS {\nsound=voice.wav\n}\n");
    ASSERT_NE(intro, nullptr);
    intro->run_jobs(0.01f);
    EXPECT_TRUE(intro->frame->handle_event(GUI_EVENT_CLICK, "intro_skip"));
    EXPECT_TRUE(intro->start_pending());
    EXPECT_TRUE(ui_->is_form_open("game_intro"));
    // The voice was still playing when the skip came, and it is stopped exactly once.
    EXPECT_EQ(count_of(audio.calls, "stop").size(), 1u);
    // A click on a name the intro does not know is reported as not handled.
    EXPECT_FALSE(intro->frame->handle_event(GUI_EVENT_CLICK, "other"));
    EXPECT_TRUE(intro->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_FALSE(ui_->is_form_open("game_intro"));
    // The intro was closed by the Escape above, so its pointer must not be used from here on.
    ui_->delete_marked_frames();
}

TEST_F(Intro, TheFormStatePausesAndResumesItsSoundsAndAnEmptyThemeStopsTheMusic) {
    // The empty "music=" value is recorded as a "music off" call and not as a theme with an empty
    // name.
    game_form_intro_c* intro = open("timeline {\n0=S\n}\nS {\nsound=voice.wav\nmusic=\n}\n");
    ASSERT_NE(intro, nullptr);
    intro->run_jobs(0.01f);
    EXPECT_EQ(count_of(audio.calls, "music off").size(), 1u);
    EXPECT_TRUE(count_of(audio.calls, "theme").empty());
    // The 5-second voice is only 0.01 seconds in, so there is a live sound to act on. State 2
    // followed by state 3 must give one pause and one resume.
    intro->activate(2);
    intro->activate(3);
    EXPECT_EQ(count_of(audio.calls, "pause").size(), 1u);
    EXPECT_EQ(count_of(audio.calls, "resume").size(), 1u);
}

}  // namespace

}  // namespace uitest
