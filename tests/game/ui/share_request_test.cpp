// The share request against a Python http.server on the loopback host: the
// body's fields in their order (read back with urllib.parse.parse_qsl),
// percent-encoded values arriving intact, the service's answers (success,
// failure, none yet), the hand-over to the visible browser on a redirect to
// a social network's authorisation, transport errors, cancelling, the
// address rules and the log that never shows a secret.
#include "game/ui/forms/share_request.h"

#include "platform/browser/browser_seam.h"
#include "tests/game/ui/share_server.h"
#include "tests/platform/browser/loopback_http.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace share_request_test {
namespace {

using share_test::fields_t;
using share_test::posted_s;
using share_test::python_server_c;


// Stands in for the screen that asked for the share. Results and browser loads go into separate
// lists, so a test can check that one kind of report arrived and the other did not.
class recorder_c final : public share::share_target_c {
public:
    void showPostResult(bool success) override { results.push_back(success); }
    void loadPostRequest(const std::string& address, const std::string& body) override {
        loads.emplace_back(address, body);
    }
    std::vector<bool> results;
    std::vector<std::pair<std::string, std::string>> loads;
};

// Each test gets its own folder, browser start and server, so request counts begin at zero and no
// cache or log carries over from another test.
class ShareRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep runs at the same time apart, for example
        // share_request_1234_AnAnswerWithoutAResultWaits.
        folder_ = std::filesystem::path(testing::TempDir()) /
                  ("share_request_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        platform::CefSettings settings;
        settings.size = platform::kCefSettingsSize;
        settings.cache_path = platform::toUtf16(folder_.string());
        settings.log_file = platform::toUtf16((folder_ / "browser.log").string());
        ASSERT_TRUE(platform::CefInitialize(settings, nullptr));
        server_ = std::make_unique<python_server_c>(folder_ / "posted.txt");
        // The port stays 0 when the script could not be started or printed no number. A fatal
        // failure in SetUp keeps the test body from running, so no request is sent to port 0.
        ASSERT_GT(server_->port(), 0) << "python3 and its http.server are needed";
        config.signature = "sig-42";
        config.auth_prefixes = {"https://auth.invalid/dialog", "https://other.invalid/", "https://auth.invalid/authorize"};
    }
    // The browser is shut down while the server can still answer it. The folder goes last because
    // the browser's cache and log and the server's record all lie in it.
    void TearDown() override {
        platform::CefShutdown();
        server_.reset();
        std::filesystem::remove_all(folder_);
    }
    // Pumps until the condition holds; the wait only guards against a hang.
    template <class Pred>
    bool pump_until(Pred done) {
        // At most 200 rounds are made. The condition is tested before each wait, so one that
        // already holds costs nothing, and once more after the last round.
        for (int i = 0; i < 200 && !done(); ++i) {
            // No work within the wait ends the pumping with false at once; the condition was found
            // unmet just before, so it need not be asked again.
            if (!platform::browser_seam::waitForWork(10000)) return false;
            platform::CefDoMessageLoopWork();
        }
        return done();
    }
    // The common starting post, which tests then alter. The network number selects the
    // social_net_id field: 0 gives fb, 1 gives tw and 2 gives vk. The token and user id stay
    // empty, which leaves the credential fields out of the body.
    static share::post_s achievement(std::int32_t network) {
        share::post_s post;
        post.kind = 0;
        post.subject = "medal_hero";
        post.network = network;
        post.steam_id = "76561197960287930";
        post.language = "eng";
        return post;
    }
    static std::vector<std::string> names(const fields_t& fields) {
        std::vector<std::string> out;
        for (const auto& field : fields) out.push_back(field.first);
        return out;
    }
    // A file that cannot be opened yields an empty string, since the stream iterator is then at
    // its end from the start.
    std::string browser_log() const {
        std::ifstream in(folder_ / "browser.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The signature and prefixes are filled in by SetUp; each test sets the address itself,
    // because that picks the server's way of answering.
    share::settings_s config;
    std::unique_ptr<python_server_c> server_;
    std::filesystem::path folder_;
};

TEST_F(ShareRequest, BodiesCarryTheirFieldsInOrderWithValuesIntact) {
    struct case_s {
        const char* what;
        share::post_s post;
        fields_t fields;
    };
    share::post_s first = achievement(2);
    share::post_s with_token = achievement(0);
    // Holds the characters that have a meaning of their own in a form body. Sent unescaped, the &
    // would end the value after "a" and the + would be read back as a space.
    with_token.access_token = "a&b=c+d %x";
    with_token.user_id = "7";
    share::post_s endgame = achievement(1);
    // Kind 2 ignores the subject: it is still medal_hero here, yet the expected post_id is
    // endgame.
    endgame.kind = 2;
    share::post_s title = achievement(1);
    title.kind = 1;
    title.subject = "titul_knight";
    // The fields are compared as an ordered list, so a swapped pair fails too. The credentials
    // bring is_vk=true with them even when the network is fb, and the signature stays last in each
    // body.
    const case_s cases[] = {
        {"first request", first,
         {{"action", "achievement"}, {"steam_id", "76561197960287930"}, {"post_id", "medal_hero"},
          {"social_net_id", "vk"}, {"lang", "eng"}, {"signature", "sig-42"}}},
        {"with credentials, network fb", with_token,
         {{"action", "achievement"}, {"steam_id", "76561197960287930"}, {"post_id", "medal_hero"},
          {"social_net_id", "fb"}, {"lang", "eng"}, {"is_vk", "true"}, {"access_token", "a&b=c+d %x"},
          {"user_id", "7"}, {"signature", "sig-42"}}},
        {"end of the game", endgame,
         {{"action", "endgame"}, {"steam_id", "76561197960287930"}, {"post_id", "endgame"},
          {"social_net_id", "tw"}, {"lang", "eng"}, {"signature", "sig-42"}}},
        {"a title", title,
         {{"action", "titul"}, {"steam_id", "76561197960287930"}, {"post_id", "titul_knight"},
          {"social_net_id", "tw"}, {"lang", "eng"}, {"signature", "sig-42"}}},
    };
    config.address = server_->address("ok");
    // The server's record grows over the whole test, so each case must raise the total by exactly
    // one; a request sent twice would be noticed.
    std::size_t n = 0;
    for (const case_s& c : cases) {
        // Declared before the request, so it is destroyed after it and the request never outlives
        // the target it reports to.
        recorder_c target;
        share::share_request_c request;
        ASSERT_TRUE(request.start(target, c.post, config)) << c.what;
        ASSERT_TRUE(pump_until([&] { return !target.results.empty(); })) << c.what;
        EXPECT_EQ(target.results, std::vector<bool>{true}) << c.what;
        const std::vector<posted_s> posted = server_->posted();
        ASSERT_EQ(posted.size(), ++n) << c.what;
        // The address ends in the mode, here /ok, and the request appends /share/ to it.
        EXPECT_EQ(posted.back().path, "/ok/share/") << c.what;
        EXPECT_EQ(posted.back().content_type, "application/x-www-form-urlencoded") << c.what;
        EXPECT_EQ(posted.back().fields, c.fields) << c.what;
    }
}

TEST_F(ShareRequest, TheServiceAnswerDecidesAndOnlyTheFirstResultCounts) {
    testing_support::LogCapture log;
    struct case_s {
        const char* mode;
        std::vector<bool> results;
    };
    // The service replies in both modes; a reply by itself is not success, as the "lower" one has
    // to be reported as a failure.
    for (const case_s& c : {case_s{"ok", {true}}, case_s{"lower", {false}}}) {
        config.address = server_->address(c.mode);
        recorder_c target;
        share::share_request_c request;
        ASSERT_TRUE(request.start(target, achievement(0), config));
        ASSERT_TRUE(pump_until([&] { return !target.results.empty(); })) << c.mode;
        // Whatever the framework still reports reaches nobody.
        pump_until([&] { return log.count(u"State changed to: 4") > 0; });
        // The whole list is compared, so a second result after the first would fail even if it had
        // the same value.
        EXPECT_EQ(target.results, c.results) << c.mode;
        EXPECT_TRUE(target.loads.empty()) << c.mode;
    }
    // The capture spans both rounds, so each message is expected once: success from the first and
    // failure from the second.
    EXPECT_EQ(log.count(u"Successfully posted to the wall"), 1);
    EXPECT_EQ(log.count(u"Failed to post to the wall"), 1);
}

TEST_F(ShareRequest, AnAnswerWithoutAResultWaits) {
    testing_support::LogCapture log;
    config.address = server_->address("none");
    recorder_c target;
    share::share_request_c request;
    ASSERT_TRUE(request.start(target, achievement(0), config));
    // No callback is due in this mode, so the logged state change is the only sign that the
    // exchange is over. Checking the lists earlier would prove nothing.
    ASSERT_TRUE(pump_until([&] { return log.count(u"State changed to: 4") > 0; }));
    EXPECT_TRUE(target.results.empty());
    EXPECT_TRUE(target.loads.empty());
    EXPECT_EQ(server_->posted().size(), 1u);
}

TEST_F(ShareRequest, ARedirectToAnAuthorisationGoesToTheVisibleBrowser) {
    config.address = server_->address("auth");
    share::post_s post = achievement(2);
    post.access_token = "tok&en";
    post.user_id = "u1";
    recorder_c target;
    share::share_request_c request;
    ASSERT_TRUE(request.start(target, post, config));
    ASSERT_TRUE(pump_until([&] { return !target.loads.empty(); }));
    ASSERT_EQ(target.loads.size(), 1u);
    // The browser is given the original share address and not the redirect's target, together with
    // the same signed body, so it can repeat the whole post itself.
    EXPECT_EQ(target.loads[0].first, server_->address("auth") + "/share/");
    EXPECT_EQ(target.loads[0].second, share::build_body(post, "sig-42"));
    EXPECT_TRUE(target.results.empty());
    // The request was cancelled: nothing more arrives.
    pump_until([] { return false; });
    // The pumping above has a condition that never holds, so it runs until no work is left or the
    // rounds are used up, giving a late report its chance to arrive.
    EXPECT_TRUE(target.results.empty());
    EXPECT_EQ(target.loads.size(), 1u);
    // The browser's log shows no secret value.
    const std::string logged = browser_log();
    // The = in front matters: the field name access_token contains "tok" itself, but "=tok" can
    // only come from a value. The token is cut before its &, so the search works whether or not
    // that character was escaped.
    for (const char* secret : {"tok", "sig-42", "u1"})
        EXPECT_EQ(logged.find(std::string("=") + secret), std::string::npos) << secret;
}

TEST_F(ShareRequest, ATransportErrorFailsAndCancellingSilences) {
    testing_support::LogCapture log;
    // Nothing listens on this port, so the connection is refused and the failure comes from the
    // transport instead of from an answer.
    config.address = "http://127.0.0.1:" + std::to_string(loopback::Server::closedPort());
    recorder_c target;
    share::share_request_c request;
    ASSERT_TRUE(request.start(target, achievement(0), config));
    ASSERT_TRUE(pump_until([&] { return !target.results.empty(); }));
    EXPECT_EQ(target.results, std::vector<bool>{false});
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE",
                        u"Posting operation error: " +
                            platform::toUtf16(std::to_string(platform::ERR_CONNECTION_REFUSED))));

    // Cancelled at once: the service may get it, the target hears nothing.
    config.address = server_->address("ok");
    recorder_c silent;
    // The same request object is started again after its failure, so a finished request must be
    // ready for reuse.
    ASSERT_TRUE(request.start(silent, achievement(0), config));
    request.cancel();
    // Checked before any further pumping: cancel() takes effect at once and does not wait for the
    // browser.
    EXPECT_FALSE(request.running());
    pump_until([] { return false; });
    EXPECT_TRUE(silent.results.empty());
}

TEST(ShareRules, AddressesFragmentsAndHeaderLines) {
    struct address_s {
        const char* address;
        bool allowed;
    };
    // Plain http passes only for loopback hosts, and the host has to match as a whole:
    // 127.0.0.1.evil.example merely begins like one and is refused. With https another host is
    // fine, but an empty one is not.
    for (const address_s& c : {address_s{"https://share.example", true}, address_s{"http://127.0.0.1:8080", true},
                               address_s{"http://localhost/x", true}, address_s{"http://[::1]:81", true},
                               address_s{"http://share.example", false}, address_s{"http://127.0.0.1.evil.example", false},
                               address_s{"http://user@127.0.0.1.evil", false}, address_s{"ftp://127.0.0.1", false},
                               address_s{"", false}, address_s{"https://", false}})
        EXPECT_EQ(share::address_allowed(c.address), c.allowed) << c.address;
    // A slash already at the end is not doubled.
    EXPECT_EQ(share::share_url("https://s.example/"), "https://s.example/share/");

    struct fragment_s {
        const char* fragment;
        const char* token;
        const char* user;
    };
    // Empty pieces, as in &&, are skipped, and a repeated name takes its last value, so a then b
    // gives b. A name without = gives an empty value, and only the first = splits, so
    // access_token=t=u gives t=u.
    for (const fragment_s& c : {fragment_s{"user_id=7&&access_token=abc&x=1", "abc", "7"},
                                fragment_s{"access_token=a&access_token=b&user_id=1&user_id=2", "b", "2"},
                                fragment_s{"access_token&user_id=", "", ""}, fragment_s{"", "", ""},
                                fragment_s{"x=1&access_token=t=u", "t=u", ""}}) {
        // The ? shows whether the parser wrote a value: a name that is present but empty must
        // replace it with "". For an absent name the variable starts empty, so the test leaves
        // open whether the parser clears it.
        std::string token = "?", user = "?";
        if (std::string(c.fragment).find("access_token") == std::string::npos) token = "";
        if (std::string(c.fragment).find("user_id") == std::string::npos) user = "";
        share::parseAuthFragment(c.fragment, token, user);
        EXPECT_EQ(token, c.token) << c.fragment;
        EXPECT_EQ(user, c.user) << c.fragment;
    }
    std::string fragment;
    EXPECT_TRUE(share::auth_fragment_of("https://n.example/blank.html#access_token=T&user_id=U", fragment));
    EXPECT_EQ(fragment, "access_token=T&user_id=U");
    // The fragment counts only on a blank.html page, and the next check shows that a bare path
    // without scheme and host is refused as well.
    EXPECT_FALSE(share::auth_fragment_of("https://n.example/other.html#access_token=T", fragment));
    EXPECT_FALSE(share::auth_fragment_of("/blank.html#access_token=T", fragment));

    // The names stay readable and just the values are masked.
    EXPECT_EQ(share::header_log_line("Location", "https://x/blank.html#access_token=T&user_id=U"),
              "Location: https://x/blank.html#access_token=***&user_id=***");
    // Long values are cut: the full line would be 303 characters, 3 for "X: " and 300 for the
    // value.
    EXPECT_EQ(share::header_log_line("X", std::string(300, 'a')).size(), 219u);
}

}  // namespace
}  // namespace share_request_test
