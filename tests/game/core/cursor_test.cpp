/*
 * Builds cursor resources byte by byte, checks how the platform layer decodes or refuses them,
 * then drives the core's cursor list with the same bytes stored as files. The fixture writes the
 * cursor files and cursors.txt, has the core load them, and keeps two of the resulting handles for
 * comparison. Current cursor, on-screen cursor and show counter are separate state, so the tests
 * compare the core's fields with the platform's own answers. The count of cursor sets carries on
 * from earlier calls, which is why it is compared before and after a step, not with a fixed
 * number.
 */
#include "tests/game/core/core_fixture.h"

#include "game/core/window_hooks.h"
#include "platform/window/cursor.h"

using coretest::CoreTest;

namespace {

// Low byte first, whatever the host's byte order: 0x0102 is written as 02 01.
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One cursor in resource form: hotspot, then a DIB of `bits` per pixel with
// colour rows and AND-mask rows. The left half is opaque white, the right
// half transparent.
std::string cursor_resource(int width, int height, int bits, int hot_x, int hot_y) {
    std::string s;
    put16(s, static_cast<std::uint16_t>(hot_x));
    put16(s, static_cast<std::uint16_t>(hot_y));
    // The hotspot takes four bytes, so the header starts at offset 4, with the doubled height at
    // 12, bits per pixel at 18 and compression at 20. The malformed cases below patch these
    // offsets, so a change in this order must be carried over there.
    put32(s, 40);
    put32(s, static_cast<std::uint32_t>(width));
    // The header's height covers the colour rows and the mask rows together, so a 32-row cursor
    // stores 64.
    put32(s, static_cast<std::uint32_t>(height * 2));
    put16(s, 1);
    put16(s, static_cast<std::uint16_t>(bits));
    for (int i = 0; i < 6; ++i) put32(s, 0);
    // One-bit pixels are indices and need a two-entry palette, black then white; 24-bit pixels
    // hold their colour directly and have none.
    if (bits == 1) {
        put32(s, 0x00000000);
        put32(s, 0x00FFFFFF);
    }
    // Rows are padded to whole 32-bit words: 32 pixels at 24 bits take 96 bytes, while 16 pixels
    // at 1 bit need two bytes but take four.
    const int xor_stride = ((width * bits + 31) / 32) * 4;
    const int and_stride = ((width + 31) / 32) * 4;
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<std::size_t>(xor_stride), '\0');
        for (int x = 0; x < width / 2; ++x) {
            if (bits == 1)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            else
                for (int b = 0; b < bits / 8; ++b) row[static_cast<std::size_t>(x * (bits / 8) + b)] = '\xFF';
        }
        s += row;
    }
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<std::size_t>(and_stride), '\0');
        // A set mask bit over a black pixel means transparent. The left half stays 0 here and is
        // therefore opaque. All rows are alike, so the bottom-up row order of a DIB does not
        // affect the expected pixels.
        for (int x = width / 2; x < width; ++x) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        s += row;
    }
    return s;
}

}  // namespace

TEST(CursorResource, DecodesAndRejects) {
    for (int bits : {1, 24}) {
        const std::string bytes = cursor_resource(32, 32, bits, 3, 5);
        // FALSE asks for a cursor, not an icon, so the leading hotspot words are expected. Zero
        // width and height with no flags keep the resource's own size.
        platform::HCURSOR c = platform::CreateIconFromResourceEx(
            reinterpret_cast<const platform::BYTE*>(bytes.data()), static_cast<platform::DWORD>(bytes.size()),
            platform::FALSE, 0x30000, 0, 0, 0);
        ASSERT_NE(c, nullptr) << bits;
        const platform::CursorImage* image = platform::GetCursorImage(c);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 32);
        EXPECT_EQ(image->height, 32);
        EXPECT_EQ(image->hotX, 3);
        EXPECT_EQ(image->hotY, 5);
        EXPECT_EQ(image->pixels[0], 0xFFFFFFFFu) << bits;
        // Alpha sits in the top byte; pixel 31 is the last of the first row and so lies in the
        // transparent half.
        EXPECT_EQ(image->pixels[31] >> 24, 0u) << bits;
        EXPECT_TRUE(platform::DestroyCursor(c));
        EXPECT_EQ(platform::GetCursorImage(c), nullptr);
    }
    // This comes to 180 bytes: 4 of hotspot, 40 of header, 8 of palette and 64 each for colour and
    // mask rows. Apart from the empty string, the bad inputs are this one cut short or with one
    // field changed.
    const std::string good = cursor_resource(16, 16, 1, 0, 0);
    std::vector<std::string> bad = {
        "",
        good.substr(0, good.size() - 1),              // the AND mask cut short
        good.substr(0, 44),                           // header only
        std::string(good).replace(12, 4, "\x11\0\0\0", 4),  // odd double height
        std::string(good).replace(18, 2, "\x05\0", 2),       // 5 bits per pixel
        std::string(good).replace(20, 4, "\x01\0\0\0", 4),   // compressed
        std::string(good).replace(4, 4, "\xFF\xFF\0\0", 4),  // header larger than the bytes
    };
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(platform::CreateIconFromResourceEx(reinterpret_cast<const platform::BYTE*>(bad[i].data()),
                                                     static_cast<platform::DWORD>(bad[i].size()), platform::FALSE,
                                                     0x30000, 0, 0, 0),
                  nullptr)
            << i;
    // The unchanged good bytes are refused as well when they are asked for as an icon.
    EXPECT_EQ(platform::CreateIconFromResourceEx(reinterpret_cast<const platform::BYTE*>(good.data()),
                                                 static_cast<platform::DWORD>(good.size()), platform::TRUE, 0x30000,
                                                 0, 0, 0),
              nullptr);
}

class CursorTest : public CoreTest {
protected:
    void SetUp() override {
        // The base set-up must run first, since it creates `core` and sets the data folder that
        // `add` relies on.
        CoreTest::SetUp();
        add("point.cur", cursor_resource(32, 32, 1, 1, 1));
        add("grab.cur", cursor_resource(32, 32, 24, 8, 8));
        add("garbage.cur", "this is no cursor");
        add("empty.cur", "");
        // Three of the seven entries can work: two real files and one given by number after '#'.
        // The others name unreadable bytes, an empty file, a file that was not added, and nothing
        // at all.
        add("cursors.txt", "point=point.cur\ngrab=grab.cur\nwait=#32514\njunk=garbage.cur\nnone=empty.cur\n"
                           "lost=nowhere.cur\nblank=\n");
        core->load_cursors();
        point = find("point");
        grab = find("grab");
    }
    // Gives null for a name that was not loaded, so a failed load shows up as a null `point` or
    // `grab`.
    void* find(const char* name) {
        for (const auto& c : core->cursors)
            if (std::strcmp(c->name.c_str(), name) == 0) return c->handle;
        return nullptr;
    }
    void* point = nullptr;
    void* grab = nullptr;
};

TEST_F(CursorTest, LoadKeepsOnlyWorkingCursors) {
    std::vector<std::string> names;
    for (const auto& c : core->cursors) names.emplace_back(c->name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"point", "grab", "wait"}));
    // The number after '#' is itself the handle value, with no file behind it.
    EXPECT_EQ(find("wait"), reinterpret_cast<void*>(std::uintptr_t{32514}));
    EXPECT_EQ(core->cursor_current, reinterpret_cast<void*>(std::uintptr_t{32512}));
    EXPECT_EQ(core->cursor_default, core->cursor_current);
    EXPECT_NE(g_set_cursor_hook, nullptr);

    const auto before = core->cursors.size();
    core->load_cursors();  // a current cursor exists: nothing happens
    EXPECT_EQ(core->cursors.size(), before);
    // An unchanged handle shows that the second call did not load the file again.
    EXPECT_EQ(find("point"), point);
}

TEST_F(CursorTest, SelectionLockAndFallback) {
    core->set_cursor("point", false);
    EXPECT_EQ(core->cursor_current, point);
    EXPECT_EQ(platform::GetCursor(), point);
    // The count tells a skipped call from one that sets the same cursor again, which the current
    // handle alone cannot show.
    const auto sets = platform::CursorSetCount();
    core->set_cursor("point", false);  // already current
    EXPECT_EQ(platform::CursorSetCount(), sets);

    core->set_cursor("grab", true);  // locks
    EXPECT_EQ(core->cursor_current, grab);
    core->set_cursor("point", false);
    EXPECT_EQ(core->cursor_current, grab);
    core->unlock_cursor();
    core->set_cursor("point", false);
    EXPECT_EQ(core->cursor_current, point);

    core->set_cursor("unknown", false);  // back to the arrow
    EXPECT_EQ(core->cursor_current, core->cursor_default);
    // The stored name is emptied along with the fallback, so it does not keep "point" or the
    // unknown name.
    EXPECT_STREQ(core->cursor_name.c_str(), "");
    const auto at_default = platform::CursorSetCount();
    core->set_cursor("unknown", false);  // nothing over the default
    core->set_cursor(nullptr, false);
    EXPECT_EQ(platform::CursorSetCount(), at_default);
}

TEST_F(CursorTest, HiddenCursorChangesButStaysHidden) {
    core->show_cursor(false);
    // ShowCursor returns the counter after its change, and the cursor shows while that is at least
    // 0. A result below 1 after raising it means it was negative before; the next line undoes this
    // probe.
    EXPECT_LT(platform::ShowCursor(platform::TRUE), 1);
    platform::ShowCursor(platform::FALSE);
    const auto sets = platform::CursorSetCount();
    core->set_cursor("grab", false);
    EXPECT_EQ(core->cursor_current, grab);
    EXPECT_EQ(platform::CursorSetCount(), sets);  // not put on screen
    // The hook returns 1 while hidden too, but must not put a cursor on screen then, as the
    // unchanged count shows.
    EXPECT_EQ(g_set_cursor_hook(), 1);
    EXPECT_EQ(platform::CursorSetCount(), sets);
    core->show_cursor(true);
    EXPECT_EQ(g_set_cursor_hook(), 1);
    EXPECT_EQ(platform::GetCursor(), grab);
    EXPECT_GE(platform::ShowCursor(platform::TRUE), 1);
    platform::ShowCursor(platform::FALSE);
}

TEST_F(CursorTest, DestroyReleasesFileCursorsOnly) {
    // Confirms that the image exists beforehand, so the null after destruction really comes from
    // `destroy_cursors`.
    ASSERT_NE(platform::GetCursorImage(static_cast<platform::HCURSOR>(point)), nullptr);
    core->destroy_cursors();
    // `point` and `grab` still hold the old handle values here; they serve only as lookup keys and
    // are not refreshed by the reload below.
    EXPECT_EQ(platform::GetCursorImage(static_cast<platform::HCURSOR>(point)), nullptr);
    EXPECT_EQ(platform::GetCursorImage(static_cast<platform::HCURSOR>(grab)), nullptr);
    EXPECT_TRUE(core->cursors.empty());
    EXPECT_EQ(core->cursor_current, nullptr);
    EXPECT_EQ(g_set_cursor_hook, nullptr);
    core->load_cursors();  // loads again once nothing is current
    EXPECT_EQ(core->cursors.size(), 3u);
}
