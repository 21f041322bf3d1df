// The share request of the posting screen: one form-urlencoded POST to the
// share service's "/share/" path, sent in the background through the
// browser framework's web requests, whose answer is the response header
// "Post-Result" ("OK": posted). A redirect to a social network's
// authorisation hands the same request to the screen's visible browser,
// where the player logs in; the network's redirect back to an address
// holding "/blank.html#" carries the access token and user id of the second
// request.
//
// The service's address, the "signature" value and the networks'
// authorisation prefixes are settings (app.ini). Without an address no
// request is sent; the address must be HTTPS unless it names the loopback
// host. Values are percent-encoded, so a token holding "&", "=" or "+"
// arrives intact. Logged headers and addresses show the values of
// "access_token", "user_id" and "signature" as "***"; bodies are never
// logged.
#pragma once

#include "platform/browser/browser.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace share {

// The settings: "share_address", "share_signature" and the three
// "share_auth_fb", "share_auth_tw", "share_auth_vk" prefixes.
struct settings_s {
    std::string address;
    std::string signature;
    std::array<std::string, 3> auth_prefixes;
};
settings_s read_settings();

// What one request posts.
struct post_s {
    std::int32_t kind = 0;     // 0 achievement, 1 title, 2 end of the game
    std::string subject;       // the achievement's or title's name
    std::int32_t network = 0;  // 0 "fb", 1 "tw", 2 "vk"
    std::string steam_id;
    std::string language;
    std::string access_token;
    std::string user_id;
};

// Every byte but letters, digits and "-._~" as %XX (capital hex digits).
std::string percent_encode(std::string_view value);
// The body: action, steam_id, post_id, social_net_id, lang, then with a
// token is_vk=true and access_token, with a user id user_id, then signature.
std::string build_body(const post_s& post, std::string_view signature);
// HTTPS to any host; HTTP only to 127.0.0.1, ::1 or localhost.
bool address_allowed(std::string_view address);
// The address of the service's share path: the configured address with
// "/share/" (one slash between).
std::string share_url(std::string_view address);

// The fragment cut at every "&" (empty pieces skipped), each piece split
// at its first "="; "access_token" and "user_id" set their value, a later
// piece of a name replacing an earlier one; other names change nothing.
void parseAuthFragment(std::string_view fragment, std::string& access_token, std::string& user_id);
// The fragment after the first "#" of an address holding "/blank.html#"
// after its first character; false for any other address.
bool auth_fragment_of(std::string_view address, std::string& fragment);

// A header line as logged: name, ": ", value, cut to 219 characters, the
// secret values of an address in it written as "***".
std::string header_log_line(std::string_view name, std::string_view value);

// What a share request reports to: its result (once), and the hand-over of
// the request to the visible browser.
class share_target_c {
public:
    virtual ~share_target_c() = default;
    virtual void showPostResult(bool success) = 0;
    virtual void loadPostRequest(const std::string& address, const std::string& body) = 0;
};

// The client watching one web request. Its target is detached when the
// screen cancels the request or goes; a detached client reports nothing.
class SilentRequestClient final : public platform::CefWebURLRequestClient {
public:
    SilentRequestClient(std::string body, std::string address, share_target_c* target,
                        std::array<std::string, 3> auth_prefixes);
    void detach() { target_ = nullptr; }
    share_target_c* target() const { return target_; }

    void OnStateChange(platform::CefRefPtr<platform::CefWebURLRequest> requester,
                       platform::cef_weburlrequest_state_t state) override;
    void OnRedirect(platform::CefRefPtr<platform::CefWebURLRequest> requester,
                    platform::CefRefPtr<platform::CefRequest> request,
                    platform::CefRefPtr<platform::CefResponse> response) override;
    void OnHeadersReceived(platform::CefRefPtr<platform::CefWebURLRequest> requester,
                           platform::CefRefPtr<platform::CefResponse> response) override;
    void OnError(platform::CefRefPtr<platform::CefWebURLRequest> requester,
                 platform::cef_handler_errorcode_t code) override;

    int AddRef() override { return ++references_; }
    int Release() override;
    int GetRefCt() override { return references_.load(); }

private:
    ~SilentRequestClient() override = default;
    // The status line as "[tag] Status code: (n) text", then the headers.
    void log_response(const char16_t* function, const char* tag, platform::CefResponse& response);
    void print_headers(platform::CefResponse& response);

    std::string body_;
    std::string address_;
    share_target_c* target_ = nullptr;
    std::array<std::string, 3> auth_prefixes_;
    std::atomic<int> references_{0};
};

// The running request of a posting screen: start replaces (and cancels)
// the previous one; cancel stops it and silences its client.
class share_request_c {
public:
    ~share_request_c() { cancel(); }
    // False, nothing sent, when the address is empty or not allowed, or the
    // framework does not run.
    bool start(share_target_c& target, const post_s& post, const settings_s& settings);
    void cancel();
    bool running() const { return static_cast<bool>(request_); }
    // Drops the request without cancelling (its client already reported).
    void forget();

private:
    platform::CefRefPtr<platform::CefWebURLRequest> request_;
    platform::CefRefPtr<SilentRequestClient> client_;
};

}  // namespace share
