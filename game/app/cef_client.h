// The game's side of an embedded browser: the client object the browser
// framework calls back for one browser, and the listener interface of the
// screen that shows it. Pages get no game functions: the script hooks only
// log. Everything is called on the main thread, inside the framework's
// message-loop pass. EmbeddedPage is what the screens get through their page
// port: one windowless browser with its client.
#pragma once

#include <atomic>
#include <cstdint>

#include "game/logic/logic_ports.h"
#include "platform/browser/browser.h"

#include <memory>
#include <string>

namespace webui {

// Implemented by the screen that shows a browser.
class CefAdapter {
public:
    virtual ~CefAdapter() = default;
    // buffer: width × height pixels of 4 bytes, row after row.
    virtual void onPaint(const void* buffer, int width, int height) = 0;
    virtual void onBrowserCreated() = 0;
    // newUrl may be changed: the load goes on to what it then holds.
    virtual void onResourceRedirect(platform::CefRefPtr<platform::CefBrowser> browser,
                                    const platform::CefString& oldUrl, platform::CefString& newUrl) = 0;
    virtual void onResourceResponse(const platform::CefString& url, platform::CefRefPtr<platform::CefResponse> response,
                                    platform::CefRefPtr<platform::CefContentFilter>& filter) = 0;
};

class ClientHandler : public platform::CefClient,
                      public platform::CefLifeSpanHandler,
                      public platform::CefPrintHandler,
                      public platform::CefV8ContextHandler,
                      public platform::CefV8Handler,
                      public platform::CefRenderHandler,
                      public platform::CefRequestHandler {
public:
    ClientHandler() = default;
    ~ClientHandler() override;
    ClientHandler(const ClientHandler&) = delete;
    ClientHandler& operator=(const ClientHandler&) = delete;

    // The game's calls. The input and form calls use the stored browser:
    // call them only between OnAfterCreated and OnBeforeClose.
    void setAdapter(CefAdapter* adapter) { adapter_ = adapter; }
    // Button 0 is the left button, 1 the right, any other the middle.
    void sendMouseDown(int button, int x, int y);
    void sendMouseUp(int button, int x, int y);
    void sendMouseMove(int x, int y);
    void sendMouseWheel(int x, int y, int deltaX, int deltaY);
    void sendKeyEvent(int keyType, bool sysChar, bool imeChar, int keyCode, int modifiers);
    // Loads a POST of the body's bytes (up to its terminating zero) to the
    // UTF-8 URL into the main frame; the answer comes through
    // onResourceResponse.
    void postForm(const char* url, const char* body);
    void closeBrowser();

    platform::CefRefPtr<platform::CefBrowser> browser() const { return browser_; }

    // CefBase
    int AddRef() override;
    int Release() override;
    int GetRefCt() override;

    // CefClient
    platform::CefRefPtr<platform::CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    platform::CefRefPtr<platform::CefRequestHandler> GetRequestHandler() override { return this; }
    platform::CefRefPtr<platform::CefPrintHandler> GetPrintHandler() override { return this; }
    platform::CefRefPtr<platform::CefV8ContextHandler> GetV8ContextHandler() override { return this; }
    platform::CefRefPtr<platform::CefRenderHandler> GetRenderHandler() override { return this; }

    // CefLifeSpanHandler
    bool OnBeforePopup(platform::CefRefPtr<platform::CefBrowser> parent, const platform::CefPopupFeatures& features,
                       platform::CefWindowInfo& window, const platform::CefString& url,
                       platform::CefRefPtr<platform::CefClient>& client,
                       platform::CefBrowserSettings& settings) override;
    void OnAfterCreated(platform::CefRefPtr<platform::CefBrowser> browser) override;
    bool DoClose(platform::CefRefPtr<platform::CefBrowser> browser) override;
    void OnBeforeClose(platform::CefRefPtr<platform::CefBrowser> browser) override;

    // CefRenderHandler
    void OnPaint(platform::CefRefPtr<platform::CefBrowser> browser, platform::cef_paint_element_type_t type,
                 const std::vector<platform::CefRect>& dirtyRects, const void* buffer) override;

    // CefRequestHandler
    void OnResourceRedirect(platform::CefRefPtr<platform::CefBrowser> browser, const platform::CefString& oldUrl,
                            platform::CefString& newUrl) override;
    void OnResourceResponse(platform::CefRefPtr<platform::CefBrowser> browser, const platform::CefString& url,
                            platform::CefRefPtr<platform::CefResponse> response,
                            platform::CefRefPtr<platform::CefContentFilter>& filter) override;

    // CefV8ContextHandler
    void OnContextCreated(platform::CefRefPtr<platform::CefBrowser> browser, platform::CefRefPtr<platform::CefFrame> frame,
                          platform::CefRefPtr<platform::CefV8Context> context) override;
    void OnContextReleased(platform::CefRefPtr<platform::CefBrowser> browser,
                           platform::CefRefPtr<platform::CefFrame> frame,
                           platform::CefRefPtr<platform::CefV8Context> context) override;

    // CefV8Handler
    bool Execute(const platform::CefString& name, platform::CefRefPtr<platform::CefV8Value> object,
                 const platform::CefV8ValueList& arguments, platform::CefRefPtr<platform::CefV8Value>& retval,
                 platform::CefString& exception) override;

private:
    platform::CefRefPtr<platform::CefBrowser> browser_;
    platform::CefWindowHandle browserWindow_ = nullptr;
    CefAdapter* adapter_ = nullptr;
    std::atomic<std::int32_t> refCount_{0};
};

// A windowless browser page for a screen: the client's notifications go to
// the screen's events, the screen's calls to the browser once it exists.
class EmbeddedPage final : public embedded_page_c, public CefAdapter {
public:
    // Null when the framework cannot make the browser.
    static std::unique_ptr<EmbeddedPage> create(embedded_page_events_c& events);
    explicit EmbeddedPage(embedded_page_events_c& events);
    ~EmbeddedPage() override;
    EmbeddedPage(const EmbeddedPage&) = delete;
    EmbeddedPage& operator=(const EmbeddedPage&) = delete;

    bool created() const { return created_; }
    // The browser once it has announced itself; null before and after.
    platform::CefRefPtr<platform::CefBrowser> browser() const;

    // embedded_page_c
    void set_view_size(int width, int height) override;
    void post_form(const std::string& address, const std::string& body) override;
    void stop_load() override;
    void close() override;
    void send_mouse_down(int button, int x, int y) override;
    void send_mouse_up(int button, int x, int y) override;
    void send_mouse_move(int x, int y) override;
    void send_mouse_wheel(int x, int y, int delta_x, int delta_y) override;
    void send_key_event(int kind, bool system, bool ime, int key_code, int modifiers) override;

    // CefAdapter
    void onPaint(const void* buffer, int width, int height) override;
    void onBrowserCreated() override;
    void onResourceRedirect(platform::CefRefPtr<platform::CefBrowser> browser, const platform::CefString& oldUrl,
                            platform::CefString& newUrl) override;
    void onResourceResponse(const platform::CefString& url, platform::CefRefPtr<platform::CefResponse> response,
                            platform::CefRefPtr<platform::CefContentFilter>& filter) override;

private:
    // The client while its browser exists: the client's calls need one.
    ClientHandler* live() const;

    embedded_page_events_c& events_;
    platform::CefRefPtr<ClientHandler> client_;
    bool created_ = false;
};

}  // namespace webui
