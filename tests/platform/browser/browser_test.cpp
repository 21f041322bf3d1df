/*
 * Runs the platform's CEF calls against a small HTTP server on the loopback address and compares
 * what the clients hear with exact lists of events. Requests are worked on in the background, but
 * callbacks arrive only while CefDoMessageLoopWork runs, so tests wait for queued work through
 * browser_seam and then pump. The fixture starts the framework before each of its tests and stops
 * it afterwards, with the log in a folder of the test's own. The start test does its own starting
 * and stopping, and the masking test calls the URL function directly without a running framework.
 */
#include "platform/browser/browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/browser/browser_seam.h"
#include "tests/platform/browser/loopback_http.h"

using namespace platform;

namespace {

std::string u8(const std::u16string& s) { return toUtf8(s); }

// Starts the framework with its log in a folder of the test's own; stops it
// and removes the folder at the end.
class BrowserStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the folders apart when several test processes run
        // at the same time.
        folder_ = std::filesystem::path(testing::TempDir()) /
                  ("browser_standin_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        CefSettings settings;
        settings.size = kCefSettingsSize;
        settings.cache_path = toUtf16(folder_.string());
        settings.log_file = toUtf16((folder_ / "debug.log").string());
        // A fatal failure here keeps the test body from running without a framework.
        ASSERT_TRUE(CefInitialize(settings, nullptr));
    }
    void TearDown() override {
        // Stops the framework before its folder is removed, since its log lies there. A test that
        // shuts down by itself must start the framework again before it ends.
        CefShutdown();
        std::filesystem::remove_all(folder_);
    }

    // Pumps until the condition holds (or the worker has long been idle).
    template <class Pred>
    bool pumpUntil(Pred done) {
        // Does at most 200 rounds of waiting for work and pumping it, testing the condition before
        // each. When the wait reports no work it gives up at once with false, so a lost callback
        // fails the test and does not hang it.
        for (int i = 0; i < 200 && !done(); ++i) {
            if (!browser_seam::waitForWork(10000)) return false;
            CefDoMessageLoopWork();
        }
        // Tested once more, because the last round may have been the one that met the condition.
        return done();
    }

    std::string debugLog() const {
        std::ifstream in(folder_ / "debug.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
};

// A web-request client that writes down what it hears.
class RecordingClient : public CefRefCounted<CefWebURLRequestClient> {
public:
    // Holds the calls of several callbacks in one list, so a single comparison checks both their
    // content and their order.
    std::vector<std::string> events;
    std::string body;
    std::string postResult;
    int status = 0;
    // Set by either way a request can end, the DONE state or an error, so one condition serves
    // pumpUntil in both cases.
    bool finished = false;

    void OnStateChange(CefRefPtr<CefWebURLRequest>, cef_weburlrequest_state_t state) override {
        events.push_back("state " + std::to_string(int(state)));
        if (state == WUR_STATE_DONE) finished = true;
    }
    void OnRedirect(CefRefPtr<CefWebURLRequest>, CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response) override {
        events.push_back("redirect " + std::to_string(response->GetStatus()) + " " + u8(request->GetURL()));
    }
    void OnHeadersReceived(CefRefPtr<CefWebURLRequest>, CefRefPtr<CefResponse> response) override {
        status = response->GetStatus();
        // Asked for in lower case while the server sends "Post-Result", so this also checks that
        // header names are matched without regard to case.
        postResult = u8(response->GetHeader(u"post-result"));
        events.push_back("headers " + std::to_string(status));
    }
    void OnData(CefRefPtr<CefWebURLRequest>, const void* data, int length) override {
        // The data has no ending zero, so the length decides. Pieces are joined and not written as
        // events, because the number of pieces is not part of what the tests fix.
        body.append(static_cast<const char*>(data), std::size_t(length));
    }
    void OnError(CefRefPtr<CefWebURLRequest>, cef_handler_errorcode_t code) override {
        events.push_back("error " + std::to_string(int(code)));
        finished = true;
    }
};

// Builds the POST used both for web requests and for main-frame loads. The body goes in by size,
// so non-ASCII bytes and zeros would pass through unchanged.
CefRefPtr<CefRequest> post(const std::string& url, const std::string& body) {
    CefRefPtr<CefRequest> request = CefRequest::CreateRequest();
    request->SetURL(toUtf16(url));
    request->SetMethod(u"POST");
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::CreatePostDataElement();
    element->SetToBytes(body.size(), body.data());
    CefRefPtr<CefPostData> data = CefPostData::CreatePostData();
    data->AddElement(element);
    request->SetPostData(data);
    return request;
}

// A browser client with every handler the stand-in calls, writing down the
// calls; its redirect handler may rewrite the target.
class RecordingBrowserClient : public CefRefCounted<CefClient>,
                               public CefLifeSpanHandler,
                               public CefRequestHandler {
public:
    // The class has three bases that are reference counted through these methods. Sending them all
    // to the one counter of CefRefCounted makes a reference taken through any handler keep the
    // whole object alive.
    int AddRef() override { return CefRefCounted<CefClient>::AddRef(); }
    int Release() override { return CefRefCounted<CefClient>::Release(); }
    int GetRefCt() override { return CefRefCounted<CefClient>::GetRefCt(); }

    // The client is its own handler, so each handler pointer given out is one more reference to
    // this same object.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
        events.push_back("created");
        // The client now holds the browser while the browser holds its client. The ring is broken
        // in OnBeforeClose, or by a test that clears this field itself.
        browser = b;
    }
    bool DoClose(CefRefPtr<CefBrowser>) override {
        events.push_back("doclose");
        // True stops the closing, and then OnBeforeClose is not called.
        return keepOpen;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        events.push_back("beforeclose");
        browser = CefRefPtr<CefBrowser>();
    }
    void OnResourceRedirect(CefRefPtr<CefBrowser>, const CefString& from, CefString& to) override {
        // Recorded before the target is changed, so the event shows where the server wanted to go
        // and not the rewritten address.
        events.push_back("redirect " + u8(from) + " -> " + u8(to));
        if (!rewriteTo.empty()) to = toUtf16(rewriteTo);
    }
    void OnResourceResponse(CefRefPtr<CefBrowser>, const CefString& url, CefRefPtr<CefResponse> response,
                            CefRefPtr<CefContentFilter>&) override {
        events.push_back("response " + std::to_string(response->GetStatus()) + " " + u8(url));
    }

    std::vector<std::string> events;
    CefRefPtr<CefBrowser> browser;
    bool keepOpen = false;
    std::string rewriteTo;
};

TEST(BrowserStart, RevisionSettingsAndSecondStart) {
    EXPECT_EQ(cef_build_revision(), 1123);
    CefSettings settings;
    settings.size = kCefSettingsSize;
    settings.cache_path = u"/nowhere/cache";
    settings.pack_loading_disabled = true;

    browser_seam::setBuildRevision(1124);
    EXPECT_FALSE(CefInitialize(settings, nullptr));  // another revision starts nothing
    EXPECT_FALSE(browser_seam::running());
    // Zero takes the override away again, as the start that follows must succeed.
    browser_seam::setBuildRevision(0);

    ASSERT_TRUE(CefInitialize(settings, nullptr));
    EXPECT_TRUE(browser_seam::running());
    EXPECT_EQ(browser_seam::lastSettings().size, 144u);
    EXPECT_EQ(browser_seam::lastSettings().cache_path, u"/nowhere/cache");
    // A second start is refused and does not end the first, so a single CefShutdown is enough
    // below.
    EXPECT_FALSE(CefInitialize(settings, nullptr));  // already running
    // Nothing can be made while stopped; all is back once started again.
    CefShutdown();
    EXPECT_FALSE(browser_seam::running());
    // Made while the framework is stopped. The address is never contacted, since the request is
    // refused when it is created.
    CefRefPtr<RecordingClient> client(new RecordingClient);
    EXPECT_FALSE(cef_web_urlrequest_create(post("http://127.0.0.1:1/", "x"), client));
    EXPECT_FALSE(CefBrowser::CreateBrowser({}, new RecordingBrowserClient, u"", {}));
}

TEST_F(BrowserStandIn, WebPostSendsTheBodyAndAnswersOnlyInsideThePump) {
    loopback::Server server([](const loopback::Request&) {
        return loopback::response(200, "OK", "Post-Result: OK\r\nContent-Type: text/plain; charset=utf-8\r\n",
                                  "done");
    });
    // The body is 6 + 2 + 1 + 3000 = 3009 bytes and includes a two-byte UTF-8 letter, so a length
    // counted in characters would show up in the comparison at the server.
    const std::string body = std::string("a=1&b=\xD0\x96&") + std::string(3000, 'z');  // bytes as given, no Expect
    CefRefPtr<RecordingClient> client(new RecordingClient);
    CefRefPtr<CefWebURLRequest> request = cef_web_urlrequest_create(post(server.url("/share"), body), client);
    ASSERT_TRUE(request);
    // Work is done and queued, yet the client hears nothing until the pump runs.
    ASSERT_TRUE(browser_seam::waitForWork(10000));
    EXPECT_TRUE(client->events.empty());
    ASSERT_TRUE(pumpUntil([&] { return client->finished; }));
    // The headers come between states 1 and 2, and 4 is the DONE state that ends the wait. The
    // received data leaves no event, only the text in body.
    const std::vector<std::string> expected = {"state 1", "headers 200", "state 2", "state 3", "state 4"};
    EXPECT_EQ(client->events, expected);
    EXPECT_EQ(client->postResult, "OK");
    EXPECT_EQ(client->body, "done");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].target, "/share");
    EXPECT_EQ(server.requests()[0].body, body);
    // Bodies never reach the framework's log.
    EXPECT_EQ(debugLog().find("zzzz"), std::string::npos) << debugLog();
}

TEST_F(BrowserStandIn, FailedWebRequestsReportTheirError) {
    struct Case {
        std::string url;
        cef_handler_errorcode_t code;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(loopback::Server::closedPort()) + "/", ERR_CONNECTION_REFUSED},
        {"file:///etc/passwd", ERR_UNKNOWN_URL_SCHEME},  // only HTTP(S) is fetched
        {"gopher://127.0.0.1/", ERR_UNKNOWN_URL_SCHEME},
    };
    for (const Case& c : cases) {
        CefRefPtr<RecordingClient> client(new RecordingClient);
        // Creation succeeds even for an address that cannot work; the failure arrives later
        // through OnError, inside the pump.
        ASSERT_TRUE(cef_web_urlrequest_create(post(c.url, "x"), client));
        ASSERT_TRUE(pumpUntil([&] { return client->finished; })) << c.url;
        // State 1 comes first in every case, also where the scheme is refused. No DONE state
        // follows an error.
        const std::vector<std::string> expected = {"state 1", "error " + std::to_string(int(c.code))};
        EXPECT_EQ(client->events, expected) << c.url;
        EXPECT_TRUE(client->body.empty());
    }
}

TEST_F(BrowserStandIn, WebRequestRedirectsAreReportedAndFollowed) {
    loopback::Server server([&](const loopback::Request& r) {
        if (r.target == "/start") return loopback::response(303, "See Other", "Location: /end?x=1\r\n");
        // The answer's body is the method that the server saw, so the client's text shows how the
        // redirect was followed.
        return loopback::response(200, "OK", {}, r.method);
    });
    CefRefPtr<RecordingClient> client(new RecordingClient);
    ASSERT_TRUE(cef_web_urlrequest_create(post(server.url("/start"), "form"), client));
    ASSERT_TRUE(pumpUntil([&] { return client->finished; }));
    // Fatal, because the next line reads the second event.
    ASSERT_GE(client->events.size(), 2u);
    // The server sent only "/end?x=1"; the client must be given the full address resolved against
    // the first one.
    EXPECT_EQ(client->events[1], "redirect 303 " + server.url("/end?x=1"));
    EXPECT_EQ(client->body, "GET");  // a 303 goes on as GET
    ASSERT_EQ(server.requests().size(), 2u);
    // When the method changes to GET, the form body must be dropped with it.
    EXPECT_EQ(server.requests()[1].body, "");
}

TEST_F(BrowserStandIn, BrowserLifeCycleRunsInsideThePump) {
    CefRefPtr<RecordingBrowserClient> client(new RecordingBrowserClient);
    ASSERT_TRUE(CefBrowser::CreateBrowser({}, client, u"", {}));
    // The browser was accepted, but OnAfterCreated has to wait for the next pump.
    EXPECT_TRUE(client->events.empty());
    CefDoMessageLoopWork();
    ASSERT_EQ(client->events, std::vector<std::string>{"created"});
    ASSERT_TRUE(client->browser);
    EXPECT_NE(client->browser->GetWindowHandle(), nullptr);

    // Input reaches the browser as given.
    client->browser->SendMouseClickEvent(3, 4, MBT_MIDDLE, false, 1);
    client->browser->SendMouseWheelEvent(1, 2, 0, -120);
    client->browser->SendFocusEvent(true);
    client->browser->SendFocusEvent(false);
    // One line per call in the order sent. The false passed for the button's up flag is logged as
    // "down", and the final 1 is the click count.
    const std::vector<std::string> input = {"click 3 4 middle down 1", "wheel 1 2 0 -120", "focus 1", "focus 0"};
    EXPECT_EQ(browser_seam::inputLog(*client->browser), input);

    // A client that keeps the browser open on DoClose gets no OnBeforeClose.
    client->keepOpen = true;
    // Only asks for the close; DoClose is called in the pump on the next line.
    client->browser->CloseBrowser();
    CefDoMessageLoopWork();
    EXPECT_EQ(client->events.back(), "doclose");
    // The client refused to close, so its reference must still be there. The handle comparison
    // below relies on it.
    ASSERT_TRUE(client->browser);

    CefRefPtr<RecordingBrowserClient> second(new RecordingBrowserClient);
    ASSERT_TRUE(CefBrowser::CreateBrowser({}, second, u"", {}));
    CefDoMessageLoopWork();
    ASSERT_TRUE(second->browser);
    // Both browsers are open at this moment, so equal handles would mean that they share a window.
    EXPECT_NE(second->browser->GetWindowHandle(), client->browser->GetWindowHandle());
    second->browser->CloseBrowser();
    CefDoMessageLoopWork();
    const std::vector<std::string> closed = {"created", "doclose", "beforeclose"};
    EXPECT_EQ(second->events, closed);
    // Cleared by the client in OnBeforeClose, which shows that the call really came and not just
    // its event.
    EXPECT_FALSE(second->browser);
}

TEST_F(BrowserStandIn, MainFrameLoadsSeeEachRedirectAndMayChangeIt) {
    loopback::Server server([&](const loopback::Request& r) {
        if (r.target == "/login") return loopback::response(302, "Found", "Location: /callback#access_token=SECRET\r\n");
        return loopback::response(200, "OK", "Post-Result: OK\r\n");
    });
    CefRefPtr<RecordingBrowserClient> client(new RecordingBrowserClient);
    ASSERT_TRUE(CefBrowser::CreateBrowser({}, client, u"", {}));
    CefDoMessageLoopWork();
    ASSERT_TRUE(client->browser);
    // Set before the load starts, so the redirect callback sends the browser to /changed whatever
    // the server answered.
    client->rewriteTo = server.url("/changed");
    client->browser->GetMainFrame()->LoadRequest(post(server.url("/login"), "user=a&signature=SECRET"));
    // This client has no finished flag, so the test waits for three events: created, redirect and
    // response.
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() >= 3; }));
    ASSERT_EQ(client->events.size(), 3u);
    EXPECT_EQ(client->events[1], "redirect " + server.url("/login") + " -> " + server.url("/callback#access_token=SECRET"));
    EXPECT_EQ(client->events[2], "response 200 " + server.url("/changed"));
    // Exactly two requests, /login and /changed: the server's own target /callback is never
    // fetched.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/changed");
    EXPECT_EQ(server.requests()[1].method, "GET");  // a 302 after a POST goes on as GET
    // The framework's log masks the secret and never shows the body.
    const std::string log = debugLog();
    // The word occurs both in the redirect's fragment and in the posted form, so one search covers
    // the two ways it could get into the log.
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // Finding the masked text shows that the redirect was logged at all; with an empty log the
    // searches for missing words would pass too.
    EXPECT_NE(log.find("access_token=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("user=a"), std::string::npos) << log;
}

TEST_F(BrowserStandIn, NothingArrivesAfterShutdown) {
    loopback::Server server([](const loopback::Request&) { return loopback::response(200, "OK"); });
    CefRefPtr<RecordingClient> client(new RecordingClient);
    CefRefPtr<RecordingBrowserClient> browserClient(new RecordingBrowserClient);
    ASSERT_TRUE(CefBrowser::CreateBrowser({}, browserClient, u"", {}));
    CefDoMessageLoopWork();
    ASSERT_TRUE(cef_web_urlrequest_create(post(server.url("/"), "x"), client));
    // Asks for a close that is not pumped before the shutdown, so a browser callback is pending as
    // well as the web request.
    browserClient->browser->CloseBrowser();
    // Gives the request time to queue its result, so that the shutdown has something to throw
    // away.
    browser_seam::waitForWork(10000);
    CefShutdown();
    CefDoMessageLoopWork();
    // Not even the first state change arrives: what was queued is dropped by the shutdown and not
    // delivered by the later pump.
    EXPECT_TRUE(client->events.empty());
    // Neither DoClose nor OnBeforeClose was heard, so the client still holds its browser and must
    // drop it below.
    EXPECT_EQ(browserClient->events, std::vector<std::string>{"created"});
    // The browser let go of its client: the client's reference to it is
    // the last one, and dropping it ends both (LeakSanitizer checks).
    EXPECT_EQ(browserClient->GetRefCt(), 1);
    browserClient->browser = CefRefPtr<CefBrowser>();
    // Start again for the fixture's stop.
    CefSettings settings;
    settings.size = kCefSettingsSize;
    ASSERT_TRUE(CefInitialize(settings, nullptr));
}

// A secret is recognised by its whole parameter name, in upper or lower case, in the query or in
// the fragment. Its value runs up to the next "&", ";" or "#" and is replaced by three stars,
// while the name stays readable. So "ACCESS_TOKEN=s#frag" becomes "ACCESS_TOKEN=***#frag", and an
// empty value is masked too, which hides that it was empty.
TEST(BrowserSecrets, UrlSecretsAreMasked) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://x/cb#access_token=SECRET&expires_in=0&user_id=42",
         "https://x/cb#access_token=***&expires_in=0&user_id=***"},
        {"https://x/api?method=wall.post&signature=abc;sig=1", "https://x/api?method=wall.post&signature=***;sig=1"},
        {"https://x/?ACCESS_TOKEN=s#frag", "https://x/?ACCESS_TOKEN=***#frag"},
        {"https://x/?my_access_token=keep", "https://x/?my_access_token=keep"},  // another name
        {"https://x/access_token=path", "https://x/access_token=path"},          // not a parameter
        {"https://x/?access_token", "https://x/?access_token"},                  // no value
        {"https://x/?user_id=", "https://x/?user_id=***"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(redactUrlSecrets(in), out) << in;
        // The UTF-16 form must give the same result as the UTF-8 one, so each case is run through
        // both.
        EXPECT_EQ(redactUrlSecrets(toUtf16(in)), toUtf16(out)) << in;
    }
}

}  // namespace
