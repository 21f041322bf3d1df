/*
 * Drives the browser manager, its client handler and the embedded page against the framework's
 * test seam, and checks what comes back through the log, the adapter and the page events. The
 * fixture starts and stops the framework around each test, and since no loop runs by itself, tests
 * pump it by hand before they look for a result. Input goes from handler or page to the browser
 * and is read back from the seam's input log; paints, redirects and responses travel the other way
 * into recording objects. The tests that need HTTP answers run a loopback server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/app/cef_client.h"
#include "game/app/manager_browser.h"
#include "platform/browser/browser_seam.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/platform/browser/loopback_http.h"

using platform::CefRefPtr;
using platform::CefString;

namespace {

std::string u8(const std::u16string& s) { return platform::toUtf8(s); }

// The browser's log records at report level, captured; the folder of the
// framework's cache and log removed at the end.
class BrowserHost : public ::testing::Test {
protected:
    // The process id and the test's name go into the folder name, so test processes running side
    // by side do not share a cache or a debug.log.
    void SetUp() override {
        zv::setLogLevel(zv::LOG_REPORT, u"zvCEF");
        cache_ = std::filesystem::path(testing::TempDir()) /
                 ("browser_host_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(cache_);
    }
    void TearDown() override {
        // The running framework is state shared by the whole process, so a test that left it up
        // must not pass it on. Asking first matters because term() on a stopped manager logs a
        // warning. The stop comes before the folder is removed, as the framework keeps its cache
        // and log there.
        if (webui::BrowserManager::isRunning()) webui::BrowserManager::term();
        platform::browser_seam::setBuildRevision(0);
        zv::setLogLevel(zv::LOG_FATAL, u"zvCEF");
        std::filesystem::remove_all(cache_);
    }

    std::u16string cache() const { return platform::toUtf16(cache_.string()); }
    std::string debugLog() const {
        // Reads the whole file; one that cannot be opened gives an empty string.
        std::ifstream in(cache_ / "debug.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool logged(const std::u16string& text) const {
        // The whole text has to match, not a part of it, which is what lets the redirect tests
        // prove the exact length of a cut line.
        for (const zvtest::Captured& c : log_.records)
            if (c.text == text && c.channel == u"zvCEF") return true;
        return false;
    }
    std::string allLogText() const {
        std::string all;
        // Takes the records of all channels, unlike logged(), because it serves searches for text
        // that must appear nowhere.
        for (const zvtest::Captured& c : log_.records) all += u8(c.text) + "\n";
        return all;
    }

    // Pumps the way the screen showing a browser does, until done.
    template <class Pred>
    bool pumpUntil(Pred done) {
        // Two limits keep a missing event from hanging the test: at most 200 rounds, and an early
        // false when a wait brings no work. The condition is tested before each wait, so nothing
        // is waited for once it holds, and again at the end for the work of the last round.
        for (int i = 0; i < 200 && !done(); ++i) {
            if (!platform::browser_seam::waitForWork(10000)) return false;
            webui::BrowserManager::doMessageLoopWork();
        }
        return done();
    }

    // Starts the framework and a browser served by a fresh handler.
    CefRefPtr<webui::ClientHandler> startBrowser(webui::CefAdapter* adapter) {
        EXPECT_TRUE(webui::BrowserManager::init(cache().c_str()));
        CefRefPtr<webui::ClientHandler> handler(new webui::ClientHandler);
        // Set before the browser is created, so that the adapter hears of the creation. Null is
        // accepted and means nobody listens.
        handler->setAdapter(adapter);
        EXPECT_TRUE(platform::CefBrowser::CreateBrowser({}, handler.get(), u"", {}));
        // The browser announces itself inside this round; without it handler->browser() would not
        // yet be there for the tests that read it straight away.
        webui::BrowserManager::doMessageLoopWork();
        return handler;
    }

    std::filesystem::path cache_;
    zvtest::CaptureTracer log_;
};

class RecordingAdapter : public webui::CefAdapter {
public:
    void onPaint(const void* buffer, int width, int height) override {
        // Keeps the address and not the pixels, so a test can tell that the handler passed the
        // framework's own buffer on.
        paints.push_back({buffer, width, height});
    }
    void onBrowserCreated() override { ++created; }
    // The new address is a reference the adapter could rewrite; left alone here, so the redirect
    // goes where the server sent it.
    void onResourceRedirect(CefRefPtr<platform::CefBrowser>, const CefString& oldUrl, CefString& newUrl) override {
        redirects.emplace_back(oldUrl, newUrl);
    }
    // One entry is the address, a space and the Post-Result header, such as "<address>/post OK".
    // An answer without that header still adds an entry, so waiting for a non-empty list works for
    // it too.
    void onResourceResponse(const CefString& url, CefRefPtr<platform::CefResponse> response,
                            CefRefPtr<platform::CefContentFilter>&) override {
        responses.push_back(u8(url) + " " + u8(response->GetHeader(u"Post-Result")));
    }

    struct Paint {
        const void* buffer;
        int width, height;
    };
    std::vector<Paint> paints;
    int created = 0;
    std::vector<std::pair<CefString, CefString>> redirects;
    std::vector<std::string> responses;
};

TEST_F(BrowserHost, StartsOnceWithItsSettingsAndStopsOnce) {
    ASSERT_TRUE(webui::BrowserManager::init(cache().c_str()));
    const platform::CefSettings settings = platform::browser_seam::lastSettings();
    EXPECT_EQ(settings.size, 144u);
    // With this off the framework relies on the program to call its message loop work, hence the
    // explicit pumping in these tests.
    EXPECT_FALSE(settings.multi_threaded_message_loop);
    EXPECT_TRUE(settings.pack_loading_disabled);
    EXPECT_EQ(settings.cache_path, cache());
    EXPECT_EQ(settings.log_file, cache() + u"/debug.log");
    EXPECT_TRUE(settings.user_agent.empty());
    EXPECT_TRUE(std::filesystem::exists(cache_ / "debug.log"));

    // A second start reports success like the first; the log record is the one sign that it did
    // nothing new.
    EXPECT_TRUE(webui::BrowserManager::init(cache().c_str()));
    EXPECT_TRUE(logged(u"BrowserManager secondary init attempt"));
    webui::BrowserManager::term();
    EXPECT_FALSE(platform::browser_seam::running());
    // Checked between the two term() calls, since captured records stay and the second call adds
    // this very text.
    EXPECT_FALSE(logged(u"BrowserManager secondary term attempt"));
    webui::BrowserManager::term();
    EXPECT_TRUE(logged(u"BrowserManager secondary term attempt"));
}

TEST_F(BrowserHost, AnotherFrameworkRevisionFailsTheStart) {
    // Must come before init(), which is where the mismatch makes the start fail.
    platform::browser_seam::setBuildRevision(1200);
    EXPECT_FALSE(webui::BrowserManager::init(cache().c_str()));
    EXPECT_TRUE(logged(u"Failed to initalize cef"));
    EXPECT_FALSE(webui::BrowserManager::isRunning());
    EXPECT_FALSE(platform::browser_seam::running());
}

TEST_F(BrowserHost, PagesGetNoPopupsNoScriptCallsAndNoGameFunctions) {
    // No framework is started here: the callbacks are called directly with empty browser and frame
    // references. The handler is reference counted, so it needs this owner; otherwise the
    // temporary references returned by the getters below would delete it on release.
    CefRefPtr<webui::ClientHandler> held(new webui::ClientHandler);
    webui::ClientHandler& handler = *held;
    CefRefPtr<platform::CefClient> client;
    platform::CefWindowInfo window;
    platform::CefBrowserSettings settings;
    // True tells the framework to cancel the popup.
    EXPECT_TRUE(handler.OnBeforePopup({}, {}, window, u"https://popup/", client, settings));
    EXPECT_TRUE(logged(u"OnBeforePopup()"));
    CefRefPtr<platform::CefV8Value> retval;
    CefString exception;
    // False means the function was not handled, so the return value stays empty.
    EXPECT_FALSE(handler.Execute(u"gameFunction", {}, {}, retval, exception));
    EXPECT_TRUE(logged(u"Execute()"));
    handler.OnContextCreated({}, {}, {});
    handler.OnContextReleased({}, {}, {});
    EXPECT_TRUE(logged(u"OnContextCreated()"));
    EXPECT_TRUE(logged(u"OnContextReleased()"));
    EXPECT_FALSE(retval);
    // The handler is every handler the framework asks for.
    EXPECT_EQ(static_cast<platform::CefLifeSpanHandler*>(&handler), handler.GetLifeSpanHandler().get());
    // The cast yields the address of the base part, which under multiple inheritance can differ
    // from the handler's own address.
    EXPECT_EQ(static_cast<platform::CefRenderHandler*>(&handler), handler.GetRenderHandler().get());
    EXPECT_FALSE(handler.GetLoadHandler());
}

TEST_F(BrowserHost, InputReachesTheBrowserWithTheGamesButtons) {
    RecordingAdapter adapter;
    CefRefPtr<webui::ClientHandler> handler = startBrowser(&adapter);
    ASSERT_TRUE(handler->browser());
    EXPECT_EQ(adapter.created, 1);
    EXPECT_TRUE(logged(u"OnAfterCreated()"));
    // The arguments are button, x and y. Button 0 is left, 1 is right and 2 is middle; numbers
    // outside that range, here 7 and -1, also come out as middle.
    handler->sendMouseDown(0, 1, 2);
    handler->sendMouseUp(1, 3, 4);
    handler->sendMouseDown(2, 5, 6);
    handler->sendMouseUp(7, 7, 8);
    handler->sendMouseDown(-1, 9, 9);
    handler->sendMouseMove(10, 11);
    handler->sendMouseWheel(1, 2, 3, -4);
    // Logged as "key 2 65 1 0 4": type, key code, the two flags as 1 or 0, then the last argument.
    handler->sendKeyEvent(2, true, false, 65, 4);
    const std::vector<std::string> expected = {
        "click 1 2 left down 1",   "click 3 4 right up 1", "click 5 6 middle down 1",
        "click 7 8 middle up 1",   "click 9 9 middle down 1", "move 10 11 0",
        "wheel 1 2 3 -4",          "key 2 65 1 0 4"};
    EXPECT_EQ(platform::browser_seam::inputLog(*handler->browser()), expected);

    // Paints go to the adapter whole, with the browser's view size.
    handler->browser()->SetSize(platform::PET_VIEW, 4, 3);
    // Four bytes a pixel: 4 x 3 x 4 = 48 bytes.
    const std::vector<std::uint8_t> pixels(4 * 3 * 4, 0x7F);
    // The changed rectangle is just 1 x 1, yet the adapter must be told 4 x 3, the size set on the
    // browser above.
    handler->OnPaint(handler->browser(), platform::PET_VIEW, {platform::CefRect{0, 0, 1, 1}}, pixels.data());
    ASSERT_EQ(adapter.paints.size(), 1u);
    EXPECT_EQ(adapter.paints[0].buffer, pixels.data());
    EXPECT_EQ(adapter.paints[0].width, 4);
    EXPECT_EQ(adapter.paints[0].height, 3);

    handler->closeBrowser();
    // After this one round both closing callbacks have been logged and the handler has let its
    // browser go.
    webui::BrowserManager::doMessageLoopWork();
    EXPECT_TRUE(logged(u"DoClose()"));
    EXPECT_TRUE(logged(u"OnBeforeClose()"));
    EXPECT_FALSE(handler->browser());
}

// What a screen's page hears: its events, logged.
class RecordingPageEvents : public embedded_page_events_c {
public:
    void page_created() override { log.push_back("created"); }
    // Logs the size alone, as in "painted 4x3"; the pixels are ignored.
    void page_painted(const void*, int width, int height) override {
        log.push_back("painted " + std::to_string(width) + "x" + std::to_string(height));
    }
    void page_redirected(const std::string& address) override { log.push_back("redirected " + address); }
    void page_answered(const std::string& post_result) override { log.push_back("answered " + post_result); }
    std::vector<std::string> log;
};

// The page a screen gets through its port sends the screen's input to its
// browser through the client, with the game's button numbers; before the
// browser has announced itself and after the page is closed the input is
// dropped (the client's calls need the browser).
TEST_F(BrowserHost, APagesInputReachesItsBrowserOnlyWhileTheBrowserExists) {
    // Started directly and not through startBrowser(), as the page brings its own browser.
    ASSERT_TRUE(webui::BrowserManager::init(cache().c_str()));
    // Declared before the page, which is given a reference to it, so it is destroyed after the
    // page.
    RecordingPageEvents events;
    std::unique_ptr<webui::EmbeddedPage> page = webui::EmbeddedPage::create(events);
    ASSERT_TRUE(page);
    // Creating the page does not yet give it a browser; that takes the loop work pumped below.
    EXPECT_FALSE(page->browser());
    page->send_mouse_down(0, 1, 1);
    page->send_mouse_move(1, 1);
    page->send_mouse_wheel(1, 1, 0, 12);
    page->send_key_event(1, false, false, 65, 0);
    ASSERT_TRUE(pumpUntil([&] { return !events.log.empty(); }));
    EXPECT_EQ(events.log, std::vector<std::string>{"created"});
    // The test's own reference keeps the browser alive past close(), so its input log can still be
    // read at the end.
    CefRefPtr<platform::CefBrowser> browser = page->browser();
    ASSERT_TRUE(browser);
    // The page has the input focus once it exists.
    EXPECT_EQ(platform::browser_seam::inputLog(*browser), std::vector<std::string>{"focus 1"});

    page->send_mouse_down(0, 30, 8);
    page->send_mouse_up(0, 30, 8);
    page->send_mouse_down(1, 31, 9);
    page->send_mouse_up(2, 32, 10);
    page->send_mouse_move(33, 11);
    page->send_mouse_wheel(34, 12, 0, -12);
    // The last argument arrives unchanged and is printed in decimal: 0x1E0001 is 30 x 65536 + 1 =
    // 1966081.
    page->send_key_event(1, false, false, 65, 0x1E0001);
    page->send_key_event(2, true, true, 97, 0);
    const std::vector<std::string> expected = {"focus 1",                  "click 30 8 left down 1",   "click 30 8 left up 1",
                                               "click 31 9 right down 1",  "click 32 10 middle up 1",
                                               "move 33 11 0",             "wheel 34 12 0 -12",
                                               "key 1 65 0 0 1966081",     "key 2 97 1 1 0"};
    EXPECT_EQ(platform::browser_seam::inputLog(*browser), expected);

    page->close();
    // The page gives up its browser at once, before another loop round, so the input sent next is
    // already dropped.
    EXPECT_FALSE(page->browser());
    page->send_mouse_down(0, 1, 1);
    page->send_mouse_up(0, 1, 1);
    page->send_mouse_move(1, 1);
    page->send_mouse_wheel(1, 1, 0, 12);
    page->send_key_event(0, false, false, 65, 0);
    webui::BrowserManager::doMessageLoopWork();
    EXPECT_EQ(platform::browser_seam::inputLog(*browser), expected);
    EXPECT_EQ(events.log, std::vector<std::string>{"created"});
}

TEST_F(BrowserHost, ClosingAnotherBrowserKeepsTheStoredOne) {
    RecordingAdapter adapter;
    CefRefPtr<webui::ClientHandler> handler = startBrowser(&adapter);
    CefRefPtr<webui::ClientHandler> other = startBrowser(nullptr);  // a second start only warns
    ASSERT_TRUE(handler->browser());
    ASSERT_TRUE(other->browser());
    // The handler receives the closing of a browser it does not hold, and must compare before it
    // clears its own.
    handler->OnBeforeClose(other->browser());
    EXPECT_TRUE(handler->browser());
    // A second browser announced to the same handler replaces the first.
    CefRefPtr<platform::CefBrowser> first = handler->browser();
    handler->OnAfterCreated(other->browser());
    EXPECT_EQ(handler->browser(), other->browser());
    EXPECT_EQ(first->GetRefCt(), 1);  // only this test's reference is left
    EXPECT_EQ(adapter.created, 2);
}

TEST_F(BrowserHost, PostedFormAnswersThroughTheAdapterInsideThePump) {
    loopback::Server server([](const loopback::Request&) {
        return loopback::response(200, "OK", "Post-Result: OK\r\n");
    });
    RecordingAdapter adapter;
    CefRefPtr<webui::ClientHandler> handler = startBrowser(&adapter);
    // Already URL-encoded; the server must receive these bytes exactly as written.
    const std::string body = "message=Hello%20world&attachment=photo";
    handler->postForm(server.url("/post").c_str(), body.c_str());
    // Waiting reports that work is ready without running it, so the adapter's list must still be
    // empty after it.
    ASSERT_TRUE(platform::browser_seam::waitForWork(10000));
    EXPECT_TRUE(adapter.responses.empty());  // nothing outside the pump
    ASSERT_TRUE(pumpUntil([&] { return !adapter.responses.empty(); }));
    EXPECT_EQ(adapter.responses, std::vector<std::string>{server.url("/post") + " OK"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].body, body);
    EXPECT_EQ(debugLog().find("Hello"), std::string::npos);
}

TEST_F(BrowserHost, LongRedirectsAreLoggedCutAndMaskedWhileTheAdapterGetsThemWhole) {
    // The path alone has 3 + 300 + 30 = 333 characters, so the logged address is cut at 220 well
    // before the fragment, while the adapter must still see all of it.
    const std::string longPath = "/cb" + std::string(300, 'p') + "#access_token=SECRET&user_id=7";
    loopback::Server server([&](const loopback::Request& r) {
        if (r.target == "/login") return loopback::response(302, "Found", "Location: " + longPath + "\r\n");
        return loopback::response(200, "OK", "Post-Result: OK\r\n");
    });
    RecordingAdapter adapter;
    CefRefPtr<webui::ClientHandler> handler = startBrowser(&adapter);
    // The form body carries the same token as the redirect, so the searches below cover posted
    // data as well.
    handler->postForm(server.url("/login").c_str(), "token=SECRET");
    // Waits for the final answer, which follows the redirect, so both have been recorded by then.
    ASSERT_TRUE(pumpUntil([&] { return !adapter.responses.empty(); }));
    ASSERT_EQ(adapter.redirects.size(), 1u);
    const std::u16string target = platform::toUtf16(server.url(longPath));
    EXPECT_EQ(adapter.redirects[0].first, platform::toUtf16(server.url("/login")));
    EXPECT_EQ(adapter.redirects[0].second, target);
    EXPECT_TRUE(logged(u"Got redirection:"));
    EXPECT_TRUE(logged(u"old: " + platform::toUtf16(server.url("/login"))));
    EXPECT_TRUE(logged(u"new: " + target.substr(0, 220)));
    EXPECT_EQ(allLogText().find("SECRET"), std::string::npos) << allLogText();
    EXPECT_EQ(debugLog().find("SECRET"), std::string::npos) << debugLog();
    // The framework's log is not cut at 220: it shows the parameters with their names kept and
    // their values replaced.
    EXPECT_NE(debugLog().find("access_token=***&user_id=***"), std::string::npos) << debugLog();
}

TEST_F(BrowserHost, SecretsInsideTheCutPartAreMaskedToo) {
    // The token sits in the first 220 units: masked before the cut.
    const std::string path = "/cb#access_token=SECRET&" + std::string(300, 'q');
    loopback::Server server([&](const loopback::Request& r) {
        if (r.target == "/login") return loopback::response(302, "Found", "Location: " + path + "\r\n");
        return loopback::response(200, "OK");
    });
    RecordingAdapter adapter;
    CefRefPtr<webui::ClientHandler> handler = startBrowser(&adapter);
    handler->postForm(server.url("/login").c_str(), "");
    ASSERT_TRUE(pumpUntil([&] { return !adapter.responses.empty(); }));
    // Masking turns six characters into three, so the order shows in the length: masked first, the
    // line is a full 220 units; cut first, it would end up with 217.
    const std::u16string masked =
        platform::toUtf16(server.url("/cb#access_token=***&" + std::string(300, 'q'))).substr(0, 220);
    EXPECT_TRUE(logged(u"new: " + masked)) << allLogText();
    EXPECT_EQ(allLogText().find("SECRET"), std::string::npos);
}

}  // namespace
