// The game's side of an embedded browser: the client object the browser
// framework calls back for one browser, and the listener interface of the
// screen that shows it. Pages get no game functions: the script hooks only
// log. Everything is called on the main thread, inside the framework's
// message-loop pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/browser/browser.h"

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

}  // namespace webui
