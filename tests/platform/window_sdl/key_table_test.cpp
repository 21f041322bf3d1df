// One input feed under both backends: every key of the SDL scancode table
// gives the same DirectInput code, the same key messages, the same characters
// and the same GetAsyncKeyState whether it comes from the scripted backend or
// through SDL's own event queue (SDL_PushEvent, dummy video driver).
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/window/window.h"
#include "platform/window_sdl/sdl_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace platform;

namespace {

// What one step of a key shows in the three views under test. The defaulted comparison takes in
// the messages with their order, wParam and lParam as well as both key states, so comparing two
// vectors of these compares whole runs.
struct Seen {
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages;
    bool feedDown = false;
    SHORT async = 0;
    bool operator==(const Seen&) const = default;
};

// Takes every waiting message off the queue, so a second call right after gives an empty list.
// Only the message, wParam and lParam are kept; the time and cursor position in MSG would differ
// between runs.
std::vector<std::tuple<UINT, WPARAM, LPARAM>> drain() {
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> out;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) out.emplace_back(m.message, m.wParam, m.lParam);
    return out;
}

class KeyTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_TRUE(startSdlInput());
        // Messages left from before the test would otherwise be counted with the first key.
        drain();
    }
    void TearDown() override {
        stopSdlInput();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The feed outlives the fixture, so a key left down by a failed test would still be down
        // in the next one.
        InputFeed::instance().reset();
        drain();
    }

    // Down, then up: what each step shows.
    template <typename Press>
    std::vector<Seen> press(unsigned dik, Press&& send) {
        std::vector<Seen> seen;
        const unsigned vk = dikToVirtualKey(dik);
        for (bool down : {true, false}) {
            send(down);
            // This drops the events without handling them. What the steps below see must therefore
            // have happened while SDL_PushEvent ran, not through a later poll.
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            Seen s;
            s.messages = drain();
            s.feedDown = InputFeed::instance().isKeyDown(dik);
            // A key with no virtual key has nothing to ask for, so it reads 0 under both backends.
            s.async = vk != 0 ? GetAsyncKeyState(static_cast<int>(vk)) : 0;
            seen.push_back(s);
        }
        return seen;
    }

    // Only the type, state and scancode are set; the key symbol stays 0, so the translation has to
    // work from the scancode alone.
    static void pushKey(int scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
};

TEST_F(KeyTable, EveryKeyReadsTheSameUnderBothBackends) {
    int keys = 0, numpad = 0, oem = 0;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        const unsigned dik = dikFromSdlScancode(s);
        if (dik == 0) continue;
        ++keys;
        // The keypad range is contiguous in SDL: four operators, Enter, ten digits and the period
        // make the 16 expected below.
        if (s >= SDL_SCANCODE_KP_DIVIDE && s <= SDL_SCANCODE_KP_PERIOD) ++numpad;
        if (s >= SDL_SCANCODE_MINUS && s <= SDL_SCANCODE_SLASH) ++oem;
        // The scripted run ends with the key up, so the SDL run starts from the same state. A key
        // left down would change the previous-state bit in the second run's lParam.
        const auto scripted = press(dik, [&](bool down) { FeedKey(nullptr, dik, down); });
        const auto viaSdl = press(dik, [&](bool down) { pushKey(s, down); });
        EXPECT_EQ(scripted, viaSdl) << "scancode " << s << " DIK " << dik;
        // The key reached every view: down in the feed, then up again.
        EXPECT_TRUE(viaSdl[0].feedDown) << s;
        EXPECT_FALSE(viaSdl[1].feedDown) << s;
        if (dikToVirtualKey(dik) != 0) {
            // Stops the test here when the count is wrong, because the next line indexes the first
            // message.
            ASSERT_EQ(viaSdl[0].messages.size(), 1u) << s;
            EXPECT_EQ(std::get<1>(viaSdl[0].messages[0]), dikToVirtualKey(dik)) << s;
            EXPECT_NE(viaSdl[0].async & 0x8000, 0) << s;
        }
    }
    // The table covers the numeric keypad and the OEM punctuation keys.
    EXPECT_GE(keys, 100);
    EXPECT_EQ(numpad, 16);
    EXPECT_EQ(oem, 12);
}

TEST_F(KeyTable, HeldKeysRepeatMessagesButNotDeviceEvents) {
    const unsigned dik = dikFromSdlScancode(SDL_SCANCODE_KP_8);
    pushKey(SDL_SCANCODE_KP_8, true);
    // Built by hand because pushKey leaves the repeat field at 0.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = 1;
    e.key.keysym.scancode = SDL_SCANCODE_KP_8;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const auto messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(std::get<0>(messages[1]), WM_KEYDOWN);
    EXPECT_EQ(std::get<1>(messages[1]), dikToVirtualKey(dik));
    // Bit 30 of a key message's lParam is the previous key state: clear on the first press, set on
    // the repeat.
    EXPECT_NE(std::get<2>(messages[1]) & (LPARAM{1} << 30), 0);  // was down before
    EXPECT_EQ(std::get<2>(messages[0]) & (LPARAM{1} << 30), 0);
    EXPECT_TRUE(InputFeed::instance().isKeyDown(dik));
    pushKey(SDL_SCANCODE_KP_8, false);
    drain();
}

TEST_F(KeyTable, TypedCharactersAreTheSameUnderBothBackends) {
    // The last two cases take two UTF-8 bytes for one UTF-16 unit: 0xC3 0xA9 gives (3 << 6) | 0x29
    // = 0xE9, so one WM_CHAR must come out, not two.
    const struct {
        const char* utf8;
        char16_t unit;
    } cases[] = {{"a", u'a'}, {"Z", u'Z'}, {"7", u'7'}, {";", u';'}, {"/", u'/'},
                 {"\xD0\xAF", u'\u042F'}, {"\xC3\xA9", u'\u00E9'}};
    for (const auto& c : cases) {
        FeedChar(nullptr, c.unit);
        const auto scripted = drain();
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, c.utf8, sizeof e.text.text);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        const auto viaSdl = drain();
        ASSERT_EQ(viaSdl.size(), 1u) << c.utf8;
        EXPECT_EQ(viaSdl, scripted) << c.utf8;
        EXPECT_EQ(std::get<0>(viaSdl[0]), WM_CHAR);
        EXPECT_EQ(std::get<1>(viaSdl[0]), static_cast<WPARAM>(c.unit));
    }
}

}  // namespace
