#include "engine/servlib/servlib.h"

#include "engine/servlib/memory/servheap.h"
#include "platform/win/report.h"
#include "platform/window/window.h"
#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_FLOAT_EQ(servlib::sin_table[64], 1.0f);
    EXPECT_FLOAT_EQ(servlib::sin_table[192], -1.0f);
    EXPECT_FLOAT_EQ(servlib::sin_table[32], static_cast<float>(std::sqrt(0.5)));

    servlib::set_file_provider(std::make_unique<provider_c>(&deaths));
    EXPECT_NE(servlib::file_provider(), nullptr);
    servlib::set_file_provider(std::make_unique<provider_c>(&deaths));
    EXPECT_EQ(deaths, 1);  // the replaced provider is destroyed
    servlib::str_heap_free(servlib::str_heap_alloc(100));
    servlib::shutdown();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(servlib::file_provider(), nullptr);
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
    EXPECT_EQ(servlib::confirm_box("value %d of %s", 5, "x"), platform::IDOK);
    servlib::warning_hook("disk full");
    servlib::message_box("bad %s", "data");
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
    EXPECT_EQ(platform_reports()[0], "message box: confirm: " + huge.substr(0, 1023));
}

// The player's answers: Abort and Cancel close the main window, Ignore
// silences every later "sux" box, Retry changes nothing.
TEST(ServLib, BoxAnswersActAsThePlayerChose) {
    platform::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        return 0;
    };
    wc.lpszClassName = u"servlib_box_test";
    ASSERT_NE(platform::RegisterClassExW(&wc), 0);
    platform::HWND window = platform::CreateWindowExW(0, u"servlib_box_test", u"t", 0, 0, 0, 10, 10,
                                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    servlib::init(window, nullptr);
    servlib::message_boxes_silenced = false;
    auto closes_posted = [] {
        int n = 0;
        platform::MSG msg;
        while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE))
            if (msg.message == platform::WM_CLOSE) ++n;
        return n;
    };
    closes_posted();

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
    EXPECT_EQ(servlib::confirm_box("q"), platform::IDABORT);  // takes the queued answer
    servlib::message_boxes_silenced = false;
    closes_posted();
    servlib::init(nullptr, nullptr);
    platform::DestroyWindow(window);
}

TEST(ServLib, CursorCountCrossesZero) {
    servlib::hide_cursor();
    EXPECT_EQ(platform::ShowCursor(platform::TRUE), 0);  // hidden at -1, shown again at 0
    EXPECT_EQ(platform::ShowCursor(platform::TRUE), 1);
    servlib::hide_cursor();
    EXPECT_EQ(platform::ShowCursor(platform::FALSE), -2);
    servlib::show_cursor();
    EXPECT_EQ(platform::ShowCursor(platform::FALSE), -1);
    servlib::show_cursor();
    EXPECT_EQ(platform::ShowCursor(platform::TRUE), 1);
    EXPECT_EQ(platform::ShowCursor(platform::FALSE), 0);
}

std::vector<platform::UINT>& dispatched() {
    static std::vector<platform::UINT> v;
    return v;
}

TEST(ServLib, PumpDispatchesPaintFirstThenTheRestInOrder) {
    platform::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = [](platform::HWND, platform::UINT message, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        dispatched().push_back(message);
        return 0;
    };
    wc.lpszClassName = u"servlib_pump_test";
    platform::RegisterClassExW(&wc);
    platform::HWND hwnd = platform::CreateWindowExW(0, u"servlib_pump_test", u"t", 0, 0, 0, 10, 10, nullptr,
                                                    nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    platform::MSG drain;
    while (platform::PeekMessageW(&drain, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
    dispatched().clear();
    platform::PostMessageW(hwnd, platform::WM_USER + 1, 0, 0);
    platform::PostMessageW(hwnd, platform::WM_PAINT, 0, 0);
    platform::PostMessageW(hwnd, platform::WM_USER + 2, 0, 0);
    for (int i = 0; i < 300; ++i) platform::PostMessageW(hwnd, platform::WM_USER + 3, 0, 0);
    servlib::pump_messages();
    ASSERT_EQ(dispatched().size(), 303u);
    EXPECT_EQ(dispatched()[0], platform::WM_PAINT);
    EXPECT_EQ(dispatched()[1], platform::WM_USER + 1);
    EXPECT_EQ(dispatched()[2], platform::WM_USER + 2);
    EXPECT_EQ(dispatched()[302], platform::WM_USER + 3);
    platform::DestroyWindow(hwnd);
    platform::UnregisterClassW(u"servlib_pump_test", nullptr);
}

}  // namespace
