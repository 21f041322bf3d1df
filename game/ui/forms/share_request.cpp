/*
 * Sends a share post in the background and passes its outcome to a share_target_c.
 * share_request_c::start checks the address, builds the body and launches a CEF web request
 * watched by a SilentRequestClient. The client's callbacks either report the result or, on a
 * redirect to a login page, hand the same address and body to the visible browser. Its target
 * pointer also serves as the "not yet reported" mark: whichever callback reports first empties it,
 * and cancel empties it too. The string functions build the body, read the token out of a login
 * address and prepare log lines.
 */
#include "game/ui/forms/share_request.h"

#include "engine/zv/log.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace share {

namespace {

constexpr const char16_t* kChannel = u"QXE";
// A logged line is cut here (the record buffer holds more).
constexpr std::size_t kHeaderLineLimit = 219;

// One byte per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
// The comparisons made on the result are with plain text such as "OK", which passes through
// unchanged.
std::string share_narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Widens byte by byte without decoding UTF-8, so the text has to be ASCII.
std::u16string share_widen(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

void share_log(zv::LogLevel level, const char16_t* function, const std::string& text) {
    ZV_LOG(level, kChannel, function, zv::Ansi{text.c_str()});
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

settings_s read_settings() {
    settings_s out;
    // Without a configuration all fields stay empty, and start then refuses because of the empty
    // address.
    if (const app_config_c* app = g_app_config()) {
        out.address = app->share_address;
        out.signature = app->share_signature;
        out.auth_prefixes = {app->share_auth_fb, app->share_auth_tw, app->share_auth_vk};
    }
    return out;
}

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // isalnum is defined only for unsigned char values and EOF, so a negative char must be
        // converted first. The two hex digits are the high and low four bits: "+" is 0x2B and
        // becomes "%2B", a space becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

std::string build_body(const post_s& post, std::string_view signature) {
    static constexpr const char* kNetworks[] = {"fb", "tw", "vk"};
    // Any kind other than 0 and 2 counts as a title. For kind 2 the subject is ignored and post_id
    // is "endgame" as well.
    const std::string action = post.kind == 2 ? "endgame" : post.kind == 0 ? "achievement" : "titul";
    std::string body = "action=" + action;
    body += "&steam_id=" + percent_encode(post.steam_id);
    body += "&post_id=" + percent_encode(post.kind == 2 ? std::string_view("endgame") : post.subject);
    body += "&social_net_id=";
    // The range check guards the array; a network outside 0..2 leaves the field present but empty,
    // as in "&social_net_id=&lang=".
    if (post.network >= 0 && post.network < 3) body += kNetworks[post.network];
    body += "&lang=" + percent_encode(post.language);
    // is_vk depends on the token alone, not on the network chosen above.
    if (!post.access_token.empty()) body += "&is_vk=true&access_token=" + percent_encode(post.access_token);
    if (!post.user_id.empty()) body += "&user_id=" + percent_encode(post.user_id);
    body += "&signature=" + percent_encode(signature);
    return body;
}

bool address_allowed(std::string_view address) {
    if (starts_with(address, "https://")) return address.size() > 8;
    if (!starts_with(address, "http://")) return false;
    std::string_view host = address.substr(7);
    // Keeps only the part that names the host, so a loopback name in a path or query does not
    // count.
    host = host.substr(0, host.find_first_of("/?#"));
    // What stands before "@" is user information, not the host: in "localhost:1@other" the cut at
    // the colon below would find "localhost" although the request would go to "other".
    if (host.find('@') != std::string_view::npos) return false;
    // An IPv6 host contains colons itself, so it is handled before the cut at ":". "[::1]" and
    // "[::1]:8080" pass, "[::1]x" does not.
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        return host.substr(0, close + 1) == "[::1]" && (rest.empty() || rest.starts_with(":"));
    }
    host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

// All trailing slashes go first, so "host" and "host//" both give "host/share/".
std::string share_url(std::string_view address) {
    std::string url(address);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/share/";
}

void parseAuthFragment(std::string_view fragment, std::string& access_token, std::string& user_id) {
    while (!fragment.empty()) {
        const std::size_t amp = fragment.find('&');
        const std::string_view piece = fragment.substr(0, amp);
        // Without another "&" the rest becomes empty, which ends the loop; the substr above has
        // then taken everything up to the end.
        fragment = amp == std::string_view::npos ? std::string_view() : fragment.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // A name without "=" has an empty value, so a bare "user_id" clears the user id. Values
        // are stored as they stand, without percent-decoding, and an output whose name does not
        // occur keeps what the caller had in it.
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        if (name == "access_token") access_token = value;
        if (name == "user_id") user_id = value;
    }
}

// "host/blank.html#user_id=7" yields "user_id=7", ready for parseAuthFragment. On false the output
// is left untouched.
bool auth_fragment_of(std::string_view address, std::string& fragment) {
    const std::size_t blank = address.find("/blank.html#");
    if (blank == std::string_view::npos || blank == 0) return false;
    fragment = address.substr(address.find('#') + 1);
    return true;
}

std::string header_log_line(std::string_view name, std::string_view value) {
    // Redacted before the cut, so that the redaction works on the complete value.
    std::string line = std::string(name) + ": " + platform::redactUrlSecrets(value);
    if (line.size() > kHeaderLineLimit) line.resize(kHeaderLineLimit);
    return line;
}

// ---- the client -------------------------------------------------------------------------------

SilentRequestClient::SilentRequestClient(std::string body, std::string address, share_target_c* target,
                                         std::array<std::string, 3> auth_prefixes)
    : body_(std::move(body)), address_(std::move(address)), target_(target),
      auth_prefixes_(std::move(auth_prefixes)) {}

int SilentRequestClient::Release() {
    // The count is kept in a local because no member may be read after the delete. It starts at 0,
    // so the first CefRefPtr makes it 1; the private destructor leaves this as the way a client
    // ends.
    const int left = --references_;
    if (left == 0) delete this;
    return left;
}

void SilentRequestClient::log_response(const char16_t* function, const char* tag, platform::CefResponse& response) {
    share_log(zv::LOG_REPORT, function,
              std::string("[") + tag + "] Status code: (" + std::to_string(response.GetStatus()) + ") " +
                  share_narrow(response.GetStatusText()));
    print_headers(response);
}

void SilentRequestClient::print_headers(platform::CefResponse& response) {
    share_log(zv::LOG_REPORT, u"_printHeaders", "Headers received: ");
    for (const auto& [name, value] : response.GetHeaderMap())
        share_log(zv::LOG_REPORT, u"_printHeaders", header_log_line(share_narrow(name), share_narrow(value)));
}

void SilentRequestClient::OnStateChange(platform::CefRefPtr<platform::CefWebURLRequest>,
                                        platform::cef_weburlrequest_state_t state) {
    share_log(zv::LOG_REPORT, u"OnStateChange", "State changed to: " + std::to_string(state));
}

void SilentRequestClient::OnRedirect(platform::CefRefPtr<platform::CefWebURLRequest> requester,
                                     platform::CefRefPtr<platform::CefRequest>,
                                     platform::CefRefPtr<platform::CefResponse> response) {
    if (!response) return;
    log_response(u"OnRedirect", "OnRedirect", *response);
    std::string location = share_narrow(response->GetHeader(u"Location"));
    if (location.empty()) location = share_narrow(response->GetHeader(u"location"));
    if (target_ == nullptr || location.empty()) return;
    for (const std::string& prefix : auth_prefixes_) {
        // Every text starts with an empty prefix, so an unset one has to be skipped or any
        // redirect would open the browser.
        if (prefix.empty() || !starts_with(location, prefix)) continue;
        share_log(zv::LOG_REPORT, u"OnRedirect", "Need user interaction, closing silent request and calling for browser");
        // Emptied before Cancel, so that an OnError caused by the cancelling finds no target and
        // does not report a failure for a request that goes on in the browser.
        share_target_c* target = std::exchange(target_, nullptr);
        if (requester) requester->Cancel();
        target->loadPostRequest(address_, body_);
        return;
    }
}

void SilentRequestClient::OnHeadersReceived(platform::CefRefPtr<platform::CefWebURLRequest>,
                                            platform::CefRefPtr<platform::CefResponse> response) {
    if (!response) return;
    log_response(u"OnHeadersReceived", "OnHeadersReceived", *response);
    const std::string result = share_narrow(response->GetHeader(u"Post-Result"));
    // Without the header nothing is decided yet and the target stays for a later callback. Any
    // value other than exactly "OK" is a failure.
    if (result.empty() || target_ == nullptr) return;
    const bool success = result == "OK";
    if (success)
        share_log(zv::LOG_REPORT, u"OnHeadersReceived", "Successfully posted to the wall");
    else
        share_log(zv::LOG_ERROR, u"OnHeadersReceived", "Failed to post to the wall");
    // Only the first result is shown.
    std::exchange(target_, nullptr)->showPostResult(success);
}

void SilentRequestClient::OnError(platform::CefRefPtr<platform::CefWebURLRequest>,
                                  platform::cef_handler_errorcode_t code) {
    share_log(zv::LOG_ERROR, u"OnError", "Posting operation error: " + std::to_string(static_cast<int>(code)));
    // An error after a result, a hand-over or a detach is only logged.
    if (target_ != nullptr) std::exchange(target_, nullptr)->showPostResult(false);
}

// ---- the running request ------------------------------------------------------------------------

bool share_request_c::start(share_target_c& target, const post_s& post, const settings_s& settings) {
    // Comes before the checks, so the previous request ends even when the new one is refused.
    cancel();
    if (settings.address.empty() || !address_allowed(settings.address)) {
        share_log(zv::LOG_ERROR, u"postShare", "No share service address, or one that is neither HTTPS nor loopback");
        return false;
    }
    const std::string address = share_url(settings.address);
    const std::string body = build_body(post, settings.signature);
    platform::CefRefPtr<platform::CefRequest> request = platform::CefRequest::CreateRequest();
    request->SetURL(share_widen(address));
    request->SetMethod(u"POST");
    platform::CefRefPtr<platform::CefPostData> data = platform::CefPostData::CreatePostData();
    platform::CefRefPtr<platform::CefPostDataElement> element = platform::CefPostDataElement::CreatePostDataElement();
    element->SetToBytes(body.size(), body.data());
    data->AddElement(element);
    request->SetPostData(data);
    request->SetHeaderMap({{u"Content-Type", u"application/x-www-form-urlencoded"}});
    // The client gets the same address and body as the request, so a hand-over to the browser
    // repeats exactly this post.
    platform::CefRefPtr<SilentRequestClient> client(
        new SilentRequestClient(body, address, &target, settings.auth_prefixes));
    request_ = platform::cef_web_urlrequest_create(request, client);
    // Both members are then empty, as cancel left them, and running() gives false.
    if (!request_) return false;
    client_ = client;
    return true;
}

void share_request_c::cancel() {
    // Detached before the cancelling, so callbacks set off by Cancel no longer reach the target.
    // The client holds the target as a plain pointer, so this must happen before the target is
    // destroyed.
    if (client_) client_->detach();
    if (request_) request_->Cancel();
    forget();
}

// Does not detach the client: one that has not reported yet could still call its target after
// this.
void share_request_c::forget() {
    request_ = {};
    client_ = {};
}

}  // namespace share
