// The browser stand-in: framework state, the message-loop queue, browsers,
// frames, request objects and web requests. The transfers themselves are in
// transfer.cpp.
#include "platform/browser/browser.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>

#include "platform/browser/browser_internal.h"
#include "platform/browser/browser_seam.h"

namespace platform {

namespace browser_detail {

// The function-local static is built on the first call, and C++ makes that first call thread-safe.
// All functions here share this one instance.
FrameworkState& state() {
    static FrameworkState s;
    return s;
}

// Only queues the callback; it runs in a later cef_do_message_loop_work pass, so a caller never
// re-enters a client handler from here. The lock's scope ends before the notify, so a woken waiter
// does not at once block on the mutex.
void post(std::function<void()> callback) {
    FrameworkState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.events.push_back(std::move(callback));
    }
    s.eventsChanged.notify_all();
}

// Takes logMutex rather than the queue's mutex, so slow file writes do not hold up post. Without
// an open log file the line is dropped.
void debugLog(const std::string& line) {
    FrameworkState& s = state();
    std::lock_guard lock(s.logMutex);
    if (!s.logFile) return;
    std::fprintf(s.logFile, "[browser] %s\n", line.c_str());
    std::fflush(s.logFile);
}

// ---------------------------------------------------------------------------

class PostDataElementImpl : public CefRefCounted<CefPostDataElement> {
public:
    // Replaces the earlier content with a copy. A null pointer counts as zero bytes whatever the
    // size says.
    void SetToBytes(std::size_t size, const void* bytes) override {
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        bytes_.assign(b, b + (bytes ? size : 0));
    }
    std::size_t GetBytesCount() override { return bytes_.size(); }
    // Points into the element's own storage, so it holds only until the next SetToBytes or the
    // element's end.
    const std::uint8_t* GetBytes() override { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

class PostDataImpl : public CefRefCounted<CefPostData> {
public:
    std::size_t GetElementCount() override { return elements_.size(); }
    // The list is a copy but its elements are shared: adding to the returned vector changes
    // nothing here, while SetToBytes on one of its elements does.
    std::vector<CefRefPtr<CefPostDataElement>> GetElements() override { return elements_; }
    bool AddElement(CefRefPtr<CefPostDataElement> element) override {
        if (!element) return false;
        elements_.push_back(std::move(element));
        return true;
    }

private:
    std::vector<CefRefPtr<CefPostDataElement>> elements_;
};

class RequestImpl : public CefRefCounted<CefRequest> {
public:
    CefString GetURL() override { return url_; }
    void SetURL(const CefString& url) override { url_ = url; }
    CefString GetMethod() override { return method_; }
    void SetMethod(const CefString& method) override { method_ = method; }
    CefRefPtr<CefPostData> GetPostData() override { return postData_; }
    void SetPostData(CefRefPtr<CefPostData> data) override { postData_ = std::move(data); }
    CefHeaderMap GetHeaderMap() override { return headers_; }
    void SetHeaderMap(const CefHeaderMap& headers) override { headers_ = headers; }

private:
    CefString url_;
    CefString method_ = u"GET";
    CefRefPtr<CefPostData> postData_;
    CefHeaderMap headers_;
};

namespace {

// Folds only A to Z, so "ETag" equals "etag" while letters outside ASCII must match exactly.
bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

class ResponseImpl : public CefRefCounted<CefResponse> {
public:
    explicit ResponseImpl(const TransferResponse& r)
        : status_(r.status),
          statusText_(toUtf16(r.statusText)),
          mime_(toUtf16(r.mimeType)) {
        // The map is a multimap, so a header name that occurs twice keeps both values.
        for (const auto& [name, value] : r.headers) headers_.emplace(toUtf16(name), toUtf16(value));
    }
    int GetStatus() override { return status_; }
    CefString GetStatusText() override { return statusText_; }
    CefString GetMimeType() override { return mime_; }
    // The map orders names by exact case, so a lookup by key would miss "content-type" stored as
    // "Content-Type"; hence the scan. The first match is first in map order, and a missing header
    // looks the same as one with an empty value.
    CefString GetHeader(const CefString& name) override {
        for (const auto& [n, v] : headers_)
            if (equalsNoCase(n, name)) return v;
        return {};
    }
    CefHeaderMap GetHeaderMap() override { return headers_; }

private:
    int status_;
    CefString statusText_;
    CefString mime_;
    CefHeaderMap headers_;
};

CefRefPtr<CefResponse> makeResponse(const TransferResponse& r) { return CefRefPtr<CefResponse>(new ResponseImpl(r)); }

CefRefPtr<CefRequest> makeRequest(const TransferRequest& r) {
    CefRefPtr<CefRequest> request(new RequestImpl);
    request->SetURL(toUtf16(r.url));
    request->SetMethod(toUtf16(r.method));
    CefHeaderMap headers;
    for (const auto& [name, value] : r.headers) headers.emplace(toUtf16(name), toUtf16(value));
    request->SetHeaderMap(headers);
    // A POST gets a post data object even when its body is empty, holding one element of zero
    // bytes. Other methods without a body leave GetPostData null.
    if (!r.body.empty() || r.method == "POST") {
        CefRefPtr<CefPostDataElement> element(new PostDataElementImpl);
        element->SetToBytes(r.body.size(), r.body.data());
        CefRefPtr<CefPostData> data(new PostDataImpl);
        data->AddElement(element);
        request->SetPostData(data);
    }
    return request;
}

// The reverse of makeRequest: takes a plain snapshot, so changes the client later makes to its
// request object do not reach the transfer. Post data elements are joined in order, so elements of
// 3 and 5 bytes give a body of 8.
TransferRequest describe(CefRequest& request) {
    TransferRequest r;
    r.url = toUtf8(request.GetURL());
    r.method = toUtf8(request.GetMethod());
    if (r.method.empty()) r.method = "GET";
    for (const auto& [name, value] : request.GetHeaderMap()) r.headers.emplace_back(toUtf8(name), toUtf8(value));
    if (CefRefPtr<CefPostData> data = request.GetPostData()) {
        for (const CefRefPtr<CefPostDataElement>& e : data->GetElements()) {
            const std::uint8_t* b = e->GetBytes();
            r.body.insert(r.body.end(), b, b + e->GetBytesCount());
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Browsers

BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, CefWindowHandle handle)
    : client_(std::move(client)), handle_(handle), frame_(new FrameImpl(this)) {
    // The list holds plain pointers, not counted references, so being listed does not keep a
    // browser alive. The destructor takes the entry out again under the same mutex.
    FrameworkState& s = state();
    std::lock_guard lock(s.mutex);
    s.browsers.push_back(this);
}

BrowserImpl::~BrowserImpl() {
    // A caller of GetMainFrame may hold the frame longer than the browser lives, so the two are
    // separated first. FrameImpl's load methods return early when browser_ is null.
    frame_->detach();
    FrameworkState& s = state();
    std::lock_guard lock(s.mutex);
    std::erase(s.browsers, this);
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return frame_; }

void BrowserImpl::CloseBrowser() {
    // Nothing here resets closing_, so repeated calls queue the close callback only once.
    if (closing_) return;
    closing_ = true;
    // The captured reference keeps the browser alive until the callback has run or been dropped,
    // even if the caller lets go of its own.
    CefRefPtr<BrowserImpl> self(this);
    post([self] {
        CefRefPtr<CefClient> client = self->client();
        if (!client) return;
        CefRefPtr<CefLifeSpanHandler> lifeSpan = client->GetLifeSpanHandler();
        // When DoClose answers true, this callback ends without OnBeforeClose and the browser
        // keeps its client.
        if (lifeSpan && lifeSpan->DoClose(self)) return;  // the client closes it itself
        if (lifeSpan) lifeSpan->OnBeforeClose(self);
        // Comes after OnBeforeClose and ends the browser's hold on its client, which may in turn
        // hold the browser.
        self->dropClient();
    });
}

// Reports the last size stored by SetSize. Any type other than PET_POPUP means the view.
bool BrowserImpl::GetSize(cef_paint_element_type_t type, int& width, int& height) {
    const Size& s = type == PET_POPUP ? popup_ : view_;
    width = s.width;
    height = s.height;
    return true;
}

void BrowserImpl::SetSize(cef_paint_element_type_t type, int width, int height) {
    (type == PET_POPUP ? popup_ : view_) = Size{width, height};
}

// Input is kept as text lines that browser_seam::inputLog returns. A left press at 10, 20 with a
// count of 1 becomes "click 10 20 left down 1".
void BrowserImpl::SendMouseClickEvent(int x, int y, cef_mouse_button_type_t type, bool mouseUp, int clickCount) {
    static const char* const names[] = {"left", "middle", "right"};
    // The range test guards the array index; a button outside the three is written as "?".
    const char* button = type >= MBT_LEFT && type <= MBT_RIGHT ? names[type] : "?";
    input_.push_back("click " + std::to_string(x) + " " + std::to_string(y) + " " + button + " " +
                     (mouseUp ? "up" : "down") + " " + std::to_string(clickCount));
}

void BrowserImpl::SendMouseMoveEvent(int x, int y, bool mouseLeave) {
    input_.push_back("move " + std::to_string(x) + " " + std::to_string(y) + " " + (mouseLeave ? "1" : "0"));
}

void BrowserImpl::SendMouseWheelEvent(int x, int y, int deltaX, int deltaY) {
    input_.push_back("wheel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(deltaX) + " " +
                     std::to_string(deltaY));
}

// The type is written as its number, so KT_CHAR with key 65, no flags and no modifiers gives "key
// 2 65 0 0 0".
void BrowserImpl::SendKeyEvent(cef_key_type_t type, const CefKeyInfo& key, int modifiers) {
    input_.push_back("key " + std::to_string(int(type)) + " " + std::to_string(key.key) + " " +
                     (key.sysChar ? "1" : "0") + " " + (key.imeChar ? "1" : "0") + " " + std::to_string(modifiers));
}

void BrowserImpl::SendFocusEvent(bool setFocus) { input_.push_back(setFocus ? "focus 1" : "focus 0"); }

CefRefPtr<CefClient> BrowserImpl::client() { return client_; }

void BrowserImpl::dropClient() { client_ = CefRefPtr<CefClient>(); }

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
    if (!request || !browser_) return;
    TransferRequest r = describe(*request);
    // Must come before the last line, which moves r away. The frame's URL changes at once, before
    // any answer arrives.
    url_ = toUtf16(r.url);
    startBrowserLoad(CefRefPtr<BrowserImpl>(browser_), std::move(r));
}

void FrameImpl::LoadURL(const CefString& url) {
    if (!browser_) return;
    TransferRequest r;
    r.url = toUtf8(url);
    r.method = "GET";
    url_ = url;
    startBrowserLoad(CefRefPtr<BrowserImpl>(browser_), std::move(r));
}

// ---------------------------------------------------------------------------
// Web requests

void WebRequestImpl::Cancel() {
    // Only marks the request; no callback is posted from here and nothing is waited for.
    cancelled_ = true;
    state_ = WUR_STATE_ABORT;
}

}  // namespace browser_detail

using namespace browser_detail;

// ---------------------------------------------------------------------------
// Start and stop

namespace {
// Zero means no override, so zero itself cannot be set as a revision.
int g_revisionOverride = 0;
std::uintptr_t g_nextWindow = 0x1000;
}  // namespace

int cef_build_revision() { return g_revisionOverride ? g_revisionOverride : kCefBuildRevision; }

bool cef_initialize(const CefSettings& settings, CefApp* /*application*/) {
    FrameworkState& s = state();
    if (s.running) return false;
    s.settings = settings;
    {
        std::lock_guard lock(s.logMutex);
        // Opened for appending, so lines from earlier runs stay in the file.
        if (!settings.log_file.empty()) s.logFile = std::fopen(toUtf8(settings.log_file).c_str(), "a");
    }
    {
        std::lock_guard lock(s.mutex);
        // Cleared before running is set, so that a start after a shutdown does not begin with the
        // flag still raised.
        s.stop = false;
    }
    s.running = true;
    debugLog("initialized, revision " + std::to_string(kCefBuildRevision) + ", cache " +
             toUtf8(settings.cache_path));
    return true;
}

void cef_shutdown() {
    FrameworkState& s = state();
    if (!s.running) return;
    // Comes before the queue is emptied; a worker still at work could otherwise post a callback
    // after the swap below.
    stopWorker();
    // Nothing pending reaches a client any more: the callbacks are dropped
    // (their references released here, on the calling thread).
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(s.mutex);
        dropped.swap(s.events);
    }
    // Done outside the lock: releasing a captured reference can destroy a browser, and its
    // destructor takes the same mutex.
    dropped.clear();
    // Browsers let go of their clients, which breaks the client ↔ browser
    // reference cycle that only a close would otherwise end.
    std::vector<CefRefPtr<BrowserImpl>> browsers;
    {
        std::lock_guard lock(s.mutex);
        // Counted references are gathered first because dropClient can release the last other
        // reference to a browser. Its destructor would then erase it from s.browsers in the middle
        // of the loop.
        for (BrowserImpl* b : s.browsers) browsers.emplace_back(b);
    }
    for (auto& b : browsers) b->dropClient();
    browsers.clear();
    // Must precede the closing of the log file, after which debugLog drops its lines.
    debugLog("shut down");
    {
        std::lock_guard lock(s.logMutex);
        if (s.logFile) std::fclose(s.logFile);
        s.logFile = nullptr;
    }
    s.running = false;
}

void cef_do_message_loop_work() {
    FrameworkState& s = state();
    // The pumping flag makes a call from inside a callback return at once, so passes never nest.
    if (!s.running || s.pumping) return;
    s.pumping = true;
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(s.mutex);
        // Swapping the queue out lets callbacks run without the lock and post new work. What they
        // post waits for the next pass, so a callback that posts itself again cannot keep this one
        // going forever.
        due.swap(s.events);
    }
    // A callback that stops the framework ends the pass.
    while (!due.empty() && s.running) {
        std::function<void()> callback = std::move(due.front());
        due.pop_front();
        callback();
    }
    s.pumping = false;
}

bool CefInitialize(const CefSettings& settings, CefRefPtr<CefApp> application) {
    // Checked before anything else, so a mismatch leaves settings and log file untouched. With an
    // override of 1000 the comparison with 1123 fails and the framework stays stopped.
    if (cef_build_revision() != kCefBuildRevision) return false;
    return cef_initialize(settings, application.get());
}

void CefShutdown() { cef_shutdown(); }

void CefDoMessageLoopWork() { cef_do_message_loop_work(); }

// ---------------------------------------------------------------------------
// Factories

CefRefPtr<CefPostDataElement> CefPostDataElement::CreatePostDataElement() {
    return CefRefPtr<CefPostDataElement>(new PostDataElementImpl);
}

CefRefPtr<CefPostData> CefPostData::CreatePostData() { return CefRefPtr<CefPostData>(new PostDataImpl); }

CefRefPtr<CefRequest> CefRequest::CreateRequest() { return CefRefPtr<CefRequest>(new RequestImpl); }

bool CefBrowser::CreateBrowser(const CefWindowInfo& /*window*/, CefRefPtr<CefClient> client, const CefString& url,
                               const CefBrowserSettings& /*settings*/) {
    if (!state().running || !client) return false;
    // Taken at the call, not in the callback, so handles follow the order of the calls. The value
    // is just a counter, not a real window.
    const auto handle = reinterpret_cast<CefWindowHandle>(g_nextWindow++);
    // Captures by value, since the caller's url may be gone when the pass runs; the captured
    // reference also keeps the client alive until then.
    post([client, url, handle] {
        CefRefPtr<BrowserImpl> browser(new BrowserImpl(client, handle));
        // The client hears of the browser before its first load starts. The local reference ends
        // with this callback, so a client that wants to keep the browser must store the one it
        // gets here.
        if (CefRefPtr<CefLifeSpanHandler> lifeSpan = client->GetLifeSpanHandler()) lifeSpan->OnAfterCreated(browser);
        if (!url.empty()) browser->GetMainFrame()->LoadURL(url);
    });
    return true;
}

CefRefPtr<CefWebURLRequest> CefWebURLRequest::CreateWebURLRequest(CefRefPtr<CefRequest> request,
                                                                  CefRefPtr<CefWebURLRequestClient> client) {
    if (!state().running || !request || !client) return {};
    CefRefPtr<WebRequestImpl> requester(new WebRequestImpl(client));
    // The request is copied by describe here, so the caller may reuse or change it after this
    // returns.
    startWebRequest(requester, describe(*request));
    return requester;
}

CefRefPtr<CefWebURLRequest> cef_web_urlrequest_create(CefRefPtr<CefRequest> request,
                                                      CefRefPtr<CefWebURLRequestClient> client) {
    return CefWebURLRequest::CreateWebURLRequest(std::move(request), std::move(client));
}

// ---------------------------------------------------------------------------
// Secrets

namespace {

// Copies the text and swaps secret values for "***", for both character types.
// "p?user_id=42&x=1#signature=ab" becomes "p?user_id=***&x=1#signature=***".
template <class Char>
std::basic_string<Char> redact(std::basic_string_view<Char> url) {
    static constexpr const char* keys[] = {"access_token", "user_id", "signature"};
    auto lower = [](Char c) { return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c; };
    auto isSeparator = [](Char c) { return c == Char('?') || c == Char('&') || c == Char('#') || c == Char(';'); };
    std::basic_string<Char> out;
    out.reserve(url.size());
    std::size_t i = 0;
    while (i < url.size()) {
        bool replaced = false;
        // A name counts only at the start of the text or right after a separator, so
        // "my_user_id=5" is left as it is.
        if (i == 0 || isSeparator(url[i - 1])) {
            for (const char* key : keys) {
                std::size_t k = 0;
                while (key[k] && i + k < url.size() && lower(url[i + k]) == Char(key[k])) ++k;
                // A nonzero key[k] means the name did not match to its end. The next character
                // must be "=", so "user_id2=5" is not taken for user_id.
                if (key[k] || i + k >= url.size() || url[i + k] != Char('=')) continue;
                // Takes the name as the URL spells it, together with its "=". For user_id, k is 7
                // and 8 characters are copied.
                out.append(url.substr(i, k + 1));
                out.append({Char('*'), Char('*'), Char('*')});
                // Skips the value up to the next separator, which is left for the following turn
                // to copy; the name behind it is then tested too. An empty value also comes out as
                // "***".
                i += k + 1;
                while (i < url.size() && !isSeparator(url[i])) ++i;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(url[i++]);
    }
    return out;
}

}  // namespace

std::string redactUrlSecrets(std::string_view url) { return redact(url); }
std::u16string redactUrlSecrets(std::u16string_view url) { return redact(url); }

// ---------------------------------------------------------------------------
// Seam

namespace browser_seam {

void setBuildRevision(int revision) { g_revisionOverride = revision; }

bool running() { return state().running; }

// A copy of the settings from the last successful start; cef_shutdown does not clear them.
CefSettings lastSettings() { return state().settings; }

// True when a callback is queued, but also when no task is waiting and the worker is not busy, so
// true does not promise that a pass has something to run. False means the time ran out with work
// still under way.
bool waitForWork(int timeoutMilliseconds) {
    FrameworkState& s = state();
    std::unique_lock lock(s.mutex);
    return s.eventsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                    [&] { return !s.events.empty() || (s.tasks.empty() && !s.busy); });
}

std::vector<std::string> inputLog(CefBrowser& browser) {
    // A browser of another implementation has no such log and gives an empty list.
    auto* impl = dynamic_cast<BrowserImpl*>(&browser);
    return impl ? impl->input() : std::vector<std::string>{};
}

}  // namespace browser_seam

}  // namespace platform
