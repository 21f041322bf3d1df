/*
 * Checks the library's checksum, its start-up and shutdown, its message boxes, the cursor count
 * and the message pump. Much of what is tested is global: the hooks, the file provider, the
 * silencing flag and the installed window port. Tests that install a port or a report hook
 * therefore remove it again before they end. A test port stands between the library and the
 * platform, with functions that read from and write to static vectors, so a test fills a queue or
 * scripts an answer, calls the library and then inspects what was recorded.
 */
#include "engine/servlib/servlib.h"

#include "engine/servlib/memory/servheap.h"
#include "platform/win/report.h"
#include "engine/servlib/window_port.h"
#include "platform/win/message_box.h"
#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(ServLib, Checksum) {
    EXPECT_EQ(servlib::calc_crc("", 0), 0u);
    EXPECT_EQ(servlib::calc_crc("abc", 3), 0x8FC4EDEEu);
    EXPECT_NE(servlib::calc_crc("abc", 3), 0x352441C2u);  // not CRC-32
    // Only the given length counts.
    EXPECT_EQ(servlib::calc_crc("abcdef", 3), 0x8FC4EDEEu);
    EXPECT_NE(servlib::calc_crc("abd", 3), servlib::calc_crc("abc", 3));
}

// The checksum one byte at a time, bit by bit: the running value shifted
// left a byte, xor the reflected CRC-32 remainder of its low byte xor the
// next byte.
std::uint32_t checksum_by_bits(const std::uint8_t* bytes, std::size_t length) {
    // Agrees with the formula: with no bytes the loop would leave 0xFFFFFFFF, whose complement is
    // 0 too.
    if (length == 0) return 0;
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t r = (c ^ bytes[i]) & 0xFFu;
        // Eight rounds compute what a table-driven version would look up for this byte.
        for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        // Standard CRC-32 shifts the running value right here. The left shift is why "abc" does
        // not give the CRC-32 value in the test above.
        c = (c << 8) ^ r;
    }
    return ~c;
}

// Every length up to 300 and some long ones, at every alignment, over
// seeded random bytes and over runs of one byte value.
TEST(ServLib, ChecksumMatchesTheBytewiseRuleOverRandomData) {
    std::mt19937 random(115);
    // The longest length is 70000 and the offset goes up to 7, so the spare 8 bytes keep every
    // read inside the buffer.
    std::vector<std::uint8_t> bytes(70000 + 8);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1021u, 4096u, 65537u, 70000u}) lengths.push_back(n);
    for (std::size_t n : lengths)
        for (std::size_t offset = 0; offset < 8; ++offset) {
            const std::uint8_t* at = bytes.data() + offset;
            ASSERT_EQ(servlib::calc_crc(at, static_cast<std::uint32_t>(n)), checksum_by_bits(at, n))
                << "length " << n << " offset " << offset;
        }
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        const std::vector<std::uint8_t> run(1000, fill);
        for (std::size_t n : {11u, 12u, 13u, 20u, 21u, 1000u})
            EXPECT_EQ(servlib::calc_crc(run.data(), static_cast<std::uint32_t>(n)), checksum_by_bits(run.data(), n))
                << "fill " << int{fill} << " length " << n;
    }
}

// Counts destructions through a pointer it does not own, so the counter must outlive the provider.
// Its open finds no file.
struct provider_c : servlib::servfile_c {
    explicit provider_c(int* deaths) : deaths_(deaths) {}
    ~provider_c() override { ++*deaths_; }
    void* open(const char*) override { return nullptr; }
    void close(void*) override {}
    std::uint32_t size(void*) override { return 0; }
    const void* buffer(void*) override { return nullptr; }
    int* deaths_;
};

TEST(ServLib, StartUpAndShutdown) {
    int deaths = 0;
    servlib::init(nullptr, nullptr);
    EXPECT_EQ(servlib::error_hook, &servlib::ignore_text);
    EXPECT_EQ(servlib::warning_hook, &servlib::default_warning);
    EXPECT_EQ(servlib::debug_print_hook, &servlib::default_debug_print);
    EXPECT_EQ(servlib::file_provider(), nullptr);
    EXPECT_FLOAT_EQ(servlib::sin_table[0], 0.0f);
    // Entry 64 is the quarter turn, so a full turn has 256 entries: 192 is three quarters, and 32
    // is 45 degrees with the root of one half.
    EXPECT_FLOAT_EQ(servlib::sin_table[64], 1.0f);
    EXPECT_FLOAT_EQ(servlib::sin_table[192], -1.0f);
    EXPECT_FLOAT_EQ(servlib::sin_table[32], static_cast<float>(std::sqrt(0.5)));

    servlib::set_file_provider(std::make_unique<provider_c>(&deaths));
    EXPECT_NE(servlib::file_provider(), nullptr);
    servlib::set_file_provider(std::make_unique<provider_c>(&deaths));
    EXPECT_EQ(deaths, 1);  // the replaced provider is destroyed
    servlib::str_heap_free(servlib::str_heap_alloc(100));
    // Destroys the second provider while the local counter still exists, which brings the count to
    // 2.
    servlib::shutdown();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(servlib::file_provider(), nullptr);
    // Starts the library again, which shows that its string heap works after a shutdown and leaves
    // it initialised for the tests that follow.
    servlib::init(nullptr, nullptr);
    servlib::str_heap_free(servlib::str_heap_alloc(100));
}

std::vector<std::string>& platform_reports() {
    static std::vector<std::string> v;
    return v;
}

TEST(ServLib, BoxesShowTheirTextsAndTitles) {
    platform_reports().clear();
    platform::setReportHook([](int, const char* text, const char*, int, const char*) {
        platform_reports().emplace_back(text);
    });
    servlib::init(nullptr, nullptr);
    // No answer was scripted, and the confirm box then returns OK.
    EXPECT_EQ(servlib::confirm_box("value %d of %s", 5, "x"), platform::IDOK);
    // The default warning goes out through a confirm box, which is why the second report below has
    // that title and the added question.
    servlib::warning_hook("disk full");
    servlib::message_box("bad %s", "data");
    // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
    // the hook installed.
    platform::setReportHook(nullptr);
    ASSERT_EQ(platform_reports().size(), 3u);
    EXPECT_EQ(platform_reports()[0], "message box: confirm: value 5 of x");
    EXPECT_EQ(platform_reports()[1], "message box: confirm: Achtung:\ndisk full\ncontinue?");
    EXPECT_EQ(platform_reports()[2], "message box: sux: bad data");
    // Formatting is cut at the 1024-byte buffer.
    platform_reports().clear();
    platform::setReportHook([](int, const char* text, const char*, int, const char*) {
        platform_reports().emplace_back(text);
    });
    const std::string huge(3000, 'z');
    servlib::confirm_box("%s", huge.c_str());
    platform::setReportHook(nullptr);
    ASSERT_EQ(platform_reports().size(), 1u);
    // One of the 1024 bytes holds the terminator, so 1023 of the 3000 characters remain.
    EXPECT_EQ(platform_reports()[0], "message box: confirm: " + huge.substr(0, 1023));
}

// A port of the test's own: what the library posts and dispatches, and a
// queue the test fills.
struct test_port_s {
    static std::vector<servlib::window_message_s>& queue() {
        static std::vector<servlib::window_message_s> v;
        return v;
    }
    static std::vector<servlib::window_message_s>& posted() {
        static std::vector<servlib::window_message_s> v;
        return v;
    }
    static std::vector<platform::UINT>& dispatched() {
        static std::vector<platform::UINT> v;
        return v;
    }
    static servlib::window_port_s port() {
        servlib::window_port_s p;
        p.take_message = [](servlib::window_message_s* m) {
            // False tells the caller that the queue is empty; without it a pump would have no end.
            if (queue().empty()) return false;
            *m = queue().front();
            queue().erase(queue().begin());
            return true;
        };
        p.dispatch_message = [](const servlib::window_message_s& m) { dispatched().push_back(m.message); };
        p.post_message = [](platform::HWND h, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
            // Posted messages are only recorded here. They do not enter queue(), so a posted close
            // is not taken and dispatched later.
            posted().push_back({h, msg, w, l, 0});
            return true;
        };
        return p;
    }
};

constexpr platform::UINT wm_close = 0x0010;
constexpr platform::UINT wm_paint = 0x000F;
constexpr platform::UINT wm_user = 0x0400;

// The player's answers: Abort and Cancel close the main window, Ignore
// silences every later "sux" box, Retry changes nothing.
TEST(ServLib, BoxAnswersActAsThePlayerChose) {
    // An invented handle, not a real window. The test only compares it with the handle in the
    // posted messages.
    auto* window = reinterpret_cast<platform::HWND>(std::uintptr_t{0x1234});
    servlib::install_window_port(test_port_s::port());
    servlib::init(window, nullptr);
    servlib::message_boxes_silenced = false;
    // Counts the close messages for the main window and then empties the list, so a call reports
    // only what was posted since the previous one.
    auto closes_posted = [window] {
        int n = 0;
        for (const auto& m : test_port_s::posted())
            if (m.message == wm_close && m.hwnd == window) ++n;
        test_port_s::posted().clear();
        return n;
    };
    closes_posted();

    // Ignore has to come last: it silences later message boxes, so a message_box case after it
    // would return without taking its answer.
    const struct {
        int answer;
        bool confirm;
        int closes;
        bool silenced;
    } cases[] = {
        {platform::IDRETRY, false, 0, false},
        {platform::IDABORT, false, 1, false},
        {platform::IDOK, true, 0, false},
        {platform::IDCANCEL, true, 1, false},
        {platform::IDIGNORE, false, 0, true},
    };
    for (const auto& c : cases) {
        platform::ScriptMessageBoxAnswer(c.answer);
        const int got = c.confirm ? servlib::confirm_box("q") : servlib::message_box("q");
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(closes_posted(), c.closes) << c.answer;
        EXPECT_EQ(servlib::message_boxes_silenced, c.silenced) << c.answer;
    }
    // Silenced: no box is shown, so a scripted answer stays unused.
    platform::ScriptMessageBoxAnswer(platform::IDABORT);
    EXPECT_EQ(servlib::message_box("again"), 0);
    EXPECT_EQ(closes_posted(), 0);
    // Silencing does not reach confirm boxes. This also uses up the Abort left over above, which
    // would otherwise answer a box in a later test.
    EXPECT_EQ(servlib::confirm_box("q"), platform::IDABORT);  // takes the queued answer
    servlib::message_boxes_silenced = false;
    closes_posted();
    // Takes the invented handle out of the library again before the port goes.
    servlib::init(nullptr, nullptr);
    servlib::install_window_port({});
}

// The installed port's box entry takes MessageBoxW's arguments, with the
// 8-bit texts widened from the engine's code page.
TEST(ServLib, BoxesGoThroughTheInstalledPort) {
    // Static so that the lambda can write to them without capturing.
    static std::u16string text, caption;
    static platform::UINT type = 0;
    servlib::window_port_s port;
    port.message_box = [](platform::HWND, const char16_t* t, const char16_t* c, platform::UINT ty) {
        text = t;
        caption = c;
        type = ty;
        return platform::IDCANCEL;
    };
    // Whatever the library posts on the Cancel answer goes to the test's own list, which is
    // emptied at the end.
    port.post_message = test_port_s::port().post_message;
    servlib::install_window_port(port);
    servlib::init(nullptr, nullptr);
    // The space after \xC0 also ends the hex escape; a hex digit directly behind it would be read
    // as part of the character.
    EXPECT_EQ(servlib::confirm_box("\xC0 %d", 7), platform::IDCANCEL);  // Cyrillic A in 1251
    EXPECT_EQ(text, u"\u0410 7");
    EXPECT_EQ(caption, u"confirm");
    EXPECT_EQ(type, 0x1031u);
    // This entry takes wide texts and hands them on without widening.
    EXPECT_EQ(servlib::show_message_box(nullptr, u"t", u"c", platform::MB_OK), platform::IDCANCEL);
    EXPECT_EQ(text, u"t");
    servlib::install_window_port({});
    test_port_s::posted().clear();
}

// Every direct call to the port moves the count by one and returns the new value, so the checks
// are themselves steps and their order matters. The test ends at 0, where it began.
TEST(ServLib, CursorCountCrossesZero) {
    const auto& port = servlib::window_port();
    servlib::hide_cursor();
    EXPECT_EQ(port.show_cursor(true), 0);  // hidden at -1, shown again at 0
    EXPECT_EQ(port.show_cursor(true), 1);
    // The count is 1 here, and one step down would give 0, which is still visible. The function
    // goes on to -1, so the next step gives -2.
    servlib::hide_cursor();
    EXPECT_EQ(port.show_cursor(false), -2);
    // Goes from -2 up to 0, the first visible value, so the next step down gives -1.
    servlib::show_cursor();
    EXPECT_EQ(port.show_cursor(false), -1);
    servlib::show_cursor();
    EXPECT_EQ(port.show_cursor(true), 1);
    EXPECT_EQ(port.show_cursor(false), 0);
}

TEST(ServLib, PumpDispatchesPaintFirstThenTheRestInOrder) {
    servlib::install_window_port(test_port_s::port());
    auto& q = test_port_s::queue();
    q.clear();
    test_port_s::dispatched().clear();
    q.push_back({nullptr, wm_user + 1, 0, 0, 0});
    // Queued second on purpose, so that its coming out first cannot be due to the queue's order.
    q.push_back({nullptr, wm_paint, 0, 0, 0});
    q.push_back({nullptr, wm_user + 2, 0, 0, 0});
    // A long tail that one pump call must empty completely: 3 messages and these 300 make the 303
    // expected below.
    for (int i = 0; i < 300; ++i) q.push_back({nullptr, wm_user + 3, 0, 0, 0});
    servlib::pump_messages();
    const auto& dispatched = test_port_s::dispatched();
    ASSERT_EQ(dispatched.size(), 303u);
    EXPECT_EQ(dispatched[0], wm_paint);
    EXPECT_EQ(dispatched[1], wm_user + 1);
    EXPECT_EQ(dispatched[2], wm_user + 2);
    EXPECT_EQ(dispatched[302], wm_user + 3);
    EXPECT_TRUE(q.empty());
    servlib::install_window_port({});
}

}  // namespace
