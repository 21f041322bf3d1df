// Stand-in for the embedded browser framework the game hosts: its start and
// stop, the message-loop pump, browsers with their main frame, requests with
// post data, responses, web requests, and the handler interfaces a client
// implements (life span, request, print, script context, script function,
// off-screen rendering).
//
// There is no page engine here. Browsers are created and announce
// themselves (OnAfterCreated) but never paint. A main-frame load and a web
// request go through libcurl on one worker thread to their URL: HTTP and
// HTTPS only, certificates verified, time bounded. Every callback into a
// handler or a web-request client arrives on the thread that calls
// cef_do_message_loop_work, inside that call, and nothing arrives after
// cef_shutdown.
//
// The framework's own log (the settings' log file) records what was loaded
// and what answered, with the values of "access_token", "user_id" and
// "signature" written as "***"; bodies are never logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win/system.h"

namespace platform {

// ---------------------------------------------------------------------------
// Reference counting

// The base of every framework object: counted references; an object deletes
// itself when its last reference goes.
class CefBase {
public:
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int GetRefCt() = 0;

protected:
    virtual ~CefBase() = default;
};

// A counted reference to a framework object.
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(T* p) : p_(p) {  // NOLINT: implicit, as raw pointers convert
        if (p_) p_->AddRef();
    }
    CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}  // NOLINT
    CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~CefRefPtr() {
        if (p_) p_->Release();
    }
    CefRefPtr& operator=(CefRefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const CefRefPtr& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

// Counted references for the framework's own objects.
template <class Interface>
class CefRefCounted : public Interface {
public:
    int AddRef() override { return ++refs_; }
    int Release() override {
        const int left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    int GetRefCt() override { return refs_.load(); }

private:
    std::atomic<int> refs_{0};
};

using CefString = std::u16string;
using CefWindowHandle = HWND;

// ---------------------------------------------------------------------------
// Start and stop

// The framework's settings record. Its size field is the record's size in
// the framework's own layout, which is 144 bytes.
struct CefSettings {
    std::size_t size = 0;
    bool multi_threaded_message_loop = false;
    CefString cache_path;
    CefString user_agent;
    CefString product_version;
    CefString locale;
    CefString log_file;
    int log_severity = 0;
    bool pack_loading_disabled = false;
};
inline constexpr std::size_t kCefSettingsSize = 144;
inline constexpr int kCefBuildRevision = 1123;

class CefApp : public virtual CefBase {};

// The framework's build revision (1123).
int cef_build_revision();
// Starts the framework; false when it is already running or its log file
// cannot be opened.
bool cef_initialize(const CefSettings& settings, CefApp* application);
// Stops it: cancels every transfer, drops every pending callback, closes
// every browser without further callbacks.
void cef_shutdown();
// Runs the callbacks that are due, on the calling thread.
void cef_do_message_loop_work();

// The entry points the game calls. CefInitialize refuses, without starting
// anything, when the framework's build revision is not the one the game was
// made for.
bool CefInitialize(const CefSettings& settings, CefRefPtr<CefApp> application);
void CefShutdown();
void CefDoMessageLoopWork();

// ---------------------------------------------------------------------------
// Requests and responses

class CefPostDataElement : public virtual CefBase {
public:
    static CefRefPtr<CefPostDataElement> CreatePostDataElement();
    virtual void SetToBytes(std::size_t size, const void* bytes) = 0;
    virtual std::size_t GetBytesCount() = 0;
    virtual const std::uint8_t* GetBytes() = 0;
};

class CefPostData : public virtual CefBase {
public:
    static CefRefPtr<CefPostData> CreatePostData();
    virtual std::size_t GetElementCount() = 0;
    virtual std::vector<CefRefPtr<CefPostDataElement>> GetElements() = 0;
    virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
};

using CefHeaderMap = std::multimap<CefString, CefString>;

class CefRequest : public virtual CefBase {
public:
    static CefRefPtr<CefRequest> CreateRequest();
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString& method) = 0;
    virtual CefRefPtr<CefPostData> GetPostData() = 0;
    virtual void SetPostData(CefRefPtr<CefPostData> data) = 0;
    virtual CefHeaderMap GetHeaderMap() = 0;
    virtual void SetHeaderMap(const CefHeaderMap& headers) = 0;
};

class CefResponse : public virtual CefBase {
public:
    virtual int GetStatus() = 0;
    virtual CefString GetStatusText() = 0;
    virtual CefString GetMimeType() = 0;
    // The first header of that name (case does not matter), empty if none.
    virtual CefString GetHeader(const CefString& name) = 0;
    virtual CefHeaderMap GetHeaderMap() = 0;
};

// A filter a request handler may set to see a resource's content. Nothing
// here renders content, so none is ever asked for.
class CefContentFilter : public virtual CefBase {};

// ---------------------------------------------------------------------------
// Browsers

class CefBrowser;
class CefClient;

class CefFrame : public virtual CefBase {
public:
    virtual void LoadRequest(CefRefPtr<CefRequest> request) = 0;
    virtual void LoadURL(const CefString& url) = 0;
    virtual CefString GetURL() = 0;
    virtual bool IsMain() = 0;
};

enum cef_paint_element_type_t { PET_VIEW = 0, PET_POPUP = 1 };
enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };
enum cef_key_type_t { KT_KEYUP = 0, KT_KEYDOWN = 1, KT_CHAR = 2 };

struct CefKeyInfo {
    int key = 0;
    bool sysChar = false;
    bool imeChar = false;
};

struct CefRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct CefWindowInfo {
    CefWindowHandle parent = nullptr;
    bool windowless = true;
};
struct CefBrowserSettings {};
struct CefPopupFeatures {};

class CefBrowser : public virtual CefBase {
public:
    // Creates a browser for the client; it is announced to the client's
    // life-span handler (OnAfterCreated) by a later message-loop pass, and
    // then loads the URL when one is given. False before the framework runs.
    static bool CreateBrowser(const CefWindowInfo& window, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings);

    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    // Asks the browser to close: the client's DoClose, then OnBeforeClose,
    // come in a later message-loop pass.
    virtual void CloseBrowser() = 0;
    virtual bool GetSize(cef_paint_element_type_t type, int& width, int& height) = 0;
    virtual void SetSize(cef_paint_element_type_t type, int width, int height) = 0;
    virtual void SendMouseClickEvent(int x, int y, cef_mouse_button_type_t type, bool mouseUp, int clickCount) = 0;
    virtual void SendMouseMoveEvent(int x, int y, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(int x, int y, int deltaX, int deltaY) = 0;
    virtual void SendKeyEvent(cef_key_type_t type, const CefKeyInfo& key, int modifiers) = 0;
    // Gives the page the input focus (true) or takes it away.
    virtual void SendFocusEvent(bool setFocus) = 0;
};

// ---------------------------------------------------------------------------
// Script objects (the interfaces the script handlers name; no page here
// runs script)

class CefV8Context : public virtual CefBase {};
class CefV8Value : public virtual CefBase {};
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// ---------------------------------------------------------------------------
// Handlers a client implements; the defaults do nothing and answer false.

class CefLifeSpanHandler : public virtual CefBase {
public:
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*parent*/, const CefPopupFeatures& /*features*/,
                               CefWindowInfo& /*window*/, const CefString& /*url*/, CefRefPtr<CefClient>& /*client*/,
                               CefBrowserSettings& /*settings*/) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefRequestHandler : public virtual CefBase {
public:
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefRequest> /*request*/, bool /*isRedirect*/) {
        return false;
    }
    // The new URL may be changed; the load goes on to what it then holds.
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*oldUrl*/,
                                    CefString& /*newUrl*/) {}
    virtual void OnResourceResponse(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*url*/,
                                    CefRefPtr<CefResponse> /*response*/, CefRefPtr<CefContentFilter>& /*filter*/) {}
};

class CefPrintHandler : public virtual CefBase {
public:
    virtual bool GetPrintHeaderFooter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/) {
        return false;
    }
};

class CefV8ContextHandler : public virtual CefBase {
public:
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/) {}
};

class CefV8Handler : public virtual CefBase {
public:
    // True when the call was handled.
    virtual bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
                         const CefV8ValueList& /*arguments*/, CefRefPtr<CefV8Value>& /*retval*/,
                         CefString& /*exception*/) {
        return false;
    }
};

class CefRenderHandler : public virtual CefBase {
public:
    virtual bool GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) { return false; }
    virtual bool GetScreenRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) { return false; }
    virtual void OnPopupShow(CefRefPtr<CefBrowser> /*browser*/, bool /*show*/) {}
    // buffer holds width × height pixels of 4 bytes, row after row.
    virtual void OnPaint(CefRefPtr<CefBrowser> /*browser*/, cef_paint_element_type_t /*type*/,
                         const std::vector<CefRect>& /*dirtyRects*/, const void* /*buffer*/) {}
};

class CefClient : public virtual CefBase {
public:
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return {}; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return {}; }
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return {}; }
    virtual CefRefPtr<CefV8ContextHandler> GetV8ContextHandler() { return {}; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return {}; }
    // Handlers this stand-in never calls; clients answer none.
    virtual CefRefPtr<CefBase> GetLoadHandler() { return {}; }
    virtual CefRefPtr<CefBase> GetDisplayHandler() { return {}; }
    virtual CefRefPtr<CefBase> GetKeyboardHandler() { return {}; }
};

// ---------------------------------------------------------------------------
// Web requests (no browser)

enum cef_weburlrequest_state_t {
    WUR_STATE_UNSENT = 0,
    WUR_STATE_STARTED = 1,
    WUR_STATE_HEADERS_RECEIVED = 2,
    WUR_STATE_LOADING = 3,
    WUR_STATE_DONE = 4,
    WUR_STATE_ERROR = 5,
    WUR_STATE_ABORT = 6,
};

// Network error codes.
enum cef_handler_errorcode_t {
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_TIMED_OUT = -7,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_CERT_INVALID = -207,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
};

class CefWebURLRequest;

class CefWebURLRequestClient : public virtual CefBase {
public:
    virtual void OnStateChange(CefRefPtr<CefWebURLRequest> /*requester*/, cef_weburlrequest_state_t /*state*/) {}
    virtual void OnRedirect(CefRefPtr<CefWebURLRequest> /*requester*/, CefRefPtr<CefRequest> /*request*/,
                            CefRefPtr<CefResponse> /*response*/) {}
    virtual void OnHeadersReceived(CefRefPtr<CefWebURLRequest> /*requester*/, CefRefPtr<CefResponse> /*response*/) {}
    virtual void OnData(CefRefPtr<CefWebURLRequest> /*requester*/, const void* /*data*/, int /*length*/) {}
    virtual void OnError(CefRefPtr<CefWebURLRequest> /*requester*/, cef_handler_errorcode_t /*code*/) {}
};

class CefWebURLRequest : public virtual CefBase {
public:
    // Starts the request; its client hears of it in later message-loop
    // passes. Null before the framework runs.
    static CefRefPtr<CefWebURLRequest> CreateWebURLRequest(CefRefPtr<CefRequest> request,
                                                           CefRefPtr<CefWebURLRequestClient> client);
    virtual void Cancel() = 0;
    virtual cef_weburlrequest_state_t GetState() = 0;
};
// The framework's C name of the same.
CefRefPtr<CefWebURLRequest> cef_web_urlrequest_create(CefRefPtr<CefRequest> request,
                                                      CefRefPtr<CefWebURLRequestClient> client);

// ---------------------------------------------------------------------------
// Secrets in URLs

// The text with the value of every "access_token", "user_id" and "signature"
// parameter (query or fragment) written as "***".
std::string redactUrlSecrets(std::string_view url);
std::u16string redactUrlSecrets(std::u16string_view url);

}  // namespace platform
