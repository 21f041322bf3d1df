// The share request's texts on arbitrary bytes: the authorisation fragment
// (the last piece of a name wins, values never hold "&"), percent-encoding
// (only safe bytes remain and decoding gives the value back), logged
// header lines (cut to 219, secrets masked), and the client's reaction to
// arbitrary response headers (one result at most; the browser takes over
// only for an authorisation prefix).
#include "game/ui/forms/share_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class fuzz_response_c final : public platform::CefResponse {
public:
    // The count starts at 1 and reaching zero deletes nothing, because the response lives on the
    // stack of the fuzz function.
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    int GetRefCt() override { return refs; }
    int GetStatus() override { return status; }
    platform::CefString GetStatusText() override { return text; }
    platform::CefString GetMimeType() override { return {}; }
    platform::CefString GetHeader(const platform::CefString& name) override {
        for (const auto& [key, value] : headers)
            if (key.size() == name.size()) {
                // Setting bit 0x20 makes ASCII letters compare without case, so 'L' (0x4C) and 'l'
                // (0x6C) are equal. The lengths already match here, which keeps the index into the
                // name within range.
                bool same = true;
                for (std::size_t i = 0; i < key.size(); ++i)
                    same = same && (key[i] | 0x20) == (name[i] | 0x20);
                if (same) return value;
            }
        return {};
    }
    platform::CefHeaderMap GetHeaderMap() override { return headers; }
    int refs = 1;
    int status = 0;
    platform::CefString text;
    platform::CefHeaderMap headers;
};

// Counts the client's callbacks instead of acting on them, so that the checks can compare how many
// results and browser loads one response caused.
class fuzz_target_c final : public share::share_target_c {
public:
    void showPostResult(bool) override { ++results; }
    void loadPostRequest(const std::string&, const std::string&) override { ++loads; }
    int results = 0;
    int loads = 0;
};

// Only upper-case hex digits are accepted. A lower-case one gives -1, so an escape such as "%2f"
// fails the encoding check where "%2F" passes.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte picks the check and the remaining bytes are its text.
    switch (data[0] % 4) {
    case 0: {
        std::string token, user;
        share::parseAuthFragment(text, token, user);
        if (token.find('&') != std::string::npos || user.find('&') != std::string::npos) std::abort();
        // The token must stand in the text directly after its key, so a value that was altered or
        // put together from several pieces is caught. The user id is held to the same rule.
        if (!token.empty() && text.find("access_token=" + token) == std::string::npos) std::abort();
        if (!user.empty() && text.find("user_id=" + user) == std::string::npos) std::abort();
        std::string fragment;
        if (share::auth_fragment_of(text, fragment) && text.find("/blank.html#") == std::string::npos) std::abort();
        break;
    }
    case 1: {
        const std::string encoded = share::percent_encode(text);
        std::string decoded;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            const char c = encoded[i];
            if (c == '%') {
                // Both digits must lie inside the string: a trailing "%2" has size 2, and 0 + 2 >=
                // 2 aborts before anything is read past the end.
                if (i + 2 >= encoded.size()) std::abort();
                const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
                if (high < 0 || low < 0) std::abort();
                // "%2F" decodes as 2 * 16 + 15 = 47, the slash. The index then skips the two
                // digits, and the loop's own step moves past the percent sign.
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~') {
                decoded.push_back(c);
            } else {
                std::abort();
            }
        }
        if (decoded != text) std::abort();
        break;
    }
    case 2: {
        // Without a newline the position is npos, and the first substr then takes the whole text
        // as the header name.
        const std::size_t cut = text.find('\n');
        const std::string line = share::header_log_line(text.substr(0, cut),
                                                        cut == std::string::npos ? "" : text.substr(cut + 1));
        if (line.size() > 219) std::abort();
        break;
    }
    default: {
        // Lines "name: value"; the first line is the status line.
        fuzz_response_c response;
        std::size_t at = 0;
        bool first = true;
        // The comparison includes the end so that an empty text still gives a status line and a
        // trailing newline gives one last empty line. The loop ends because the position then
        // moves to one past the size.
        while (at <= text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (first) {
                // The status is the first byte of the line, 0 to 255, and that byte also stays in
                // the status text.
                response.status = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
                response.text = platform::CefString(line.begin(), line.end());
                first = false;
            } else {
                // A line without a colon becomes a header whose name is the whole line. Nothing is
                // trimmed, so a space after the colon stays at the front of the value.
                const std::size_t colon = line.find(':');
                const std::string name = line.substr(0, colon);
                const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                response.headers.emplace(platform::CefString(name.begin(), name.end()),
                                         platform::CefString(value.begin(), value.end()));
            }
            at = end + 1;
        }
        fuzz_target_c target;
        // The client keeps a plain pointer to the target, which is declared first and so is
        // destroyed after the client's reference is dropped.
        platform::CefRefPtr<share::SilentRequestClient> client(
            new share::SilentRequestClient("body", "https://s.example/share/", &target,
                                           {"https://a.example/", "", "https://v.example/authorize"}));
        client->OnRedirect({}, {}, &response);
        // The headers are delivered twice on purpose: after the redirect and both deliveries,
        // results and loads together may still be at most one.
        client->OnHeadersReceived({}, &response);
        client->OnHeadersReceived({}, &response);
        if (target.results + target.loads > 1) std::abort();
        const std::string location = [&] {
            const platform::CefString v = response.GetHeader(u"Location");
            return std::string(v.begin(), v.end());
        }();
        // Searching backwards from position 0 is a prefix test, so an authorisation address
        // further inside the value does not count. The match is case-sensitive, and it must cause
        // exactly one load, while any other location must cause none.
        const bool auth = location.rfind("https://a.example/", 0) == 0 || location.rfind("https://v.example/authorize", 0) == 0;
        if (target.loads != (auth ? 1 : 0)) std::abort();
        break;
    }
    }
    return 0;
}
