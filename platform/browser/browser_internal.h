// Shared state of the browser stand-in: the framework's queues and the
// objects its transfers report to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/browser/browser.h"

namespace platform::browser_detail {

// What a transfer sends, in 8-bit (UTF-8) text.
struct TransferRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// What answered.
struct TransferResponse {
    int status = 0;
    std::string statusText;
    std::string mimeType;
    std::vector<std::pair<std::string, std::string>> headers;
};

class BrowserImpl;
class WebRequestImpl;

// One queued transfer: a browser's main-frame load or a web request.
// A task is destroyed on the main thread once nothing more can reach its
// web request's client (run or dropped), and lets go of that client then.
struct Task {
    Task() = default;
    Task(Task&&) = default;
    Task& operator=(Task&&) = default;
    ~Task();
    CefRefPtr<BrowserImpl> browser;
    CefRefPtr<WebRequestImpl> requester;
    TransferRequest request;
};

struct FrameworkState {
    // Touched only on the thread that runs the framework.
    bool running = false;
    bool pumping = false;
    CefSettings settings;

    // Guards the queues, the worker's flags and the browser list.
    std::mutex mutex;
    std::condition_variable eventsChanged;  // a callback queued, or the worker went idle
    std::condition_variable tasksChanged;   // a transfer queued, or stop
    std::condition_variable answered;       // the main thread answered a redirect, or stop
    std::deque<std::function<void()>> events;
    std::deque<Task> tasks;
    std::vector<BrowserImpl*> browsers;
    std::thread worker;
    bool stop = false;
    bool busy = false;

    std::mutex logMutex;
    std::FILE* logFile = nullptr;
};

FrameworkState& state();
// Queues a callback for the next message-loop pass.
void post(std::function<void()> callback);
// One line in the framework's own log (callers redact secrets first).
void debugLog(const std::string& line);

CefRefPtr<CefResponse> makeResponse(const TransferResponse& response);
CefRefPtr<CefRequest> makeRequest(const TransferRequest& request);
TransferRequest describe(CefRequest& request);

class FrameImpl;

class BrowserImpl : public CefRefCounted<CefBrowser> {
public:
    BrowserImpl(CefRefPtr<CefClient> client, CefWindowHandle handle);
    ~BrowserImpl() override;

    CefWindowHandle GetWindowHandle() override { return handle_; }
    CefRefPtr<CefFrame> GetMainFrame() override;
    void CloseBrowser() override;
    bool GetSize(cef_paint_element_type_t type, int& width, int& height) override;
    void SetSize(cef_paint_element_type_t type, int width, int height) override;
    void SendMouseClickEvent(int x, int y, cef_mouse_button_type_t type, bool mouseUp, int clickCount) override;
    void SendMouseMoveEvent(int x, int y, bool mouseLeave) override;
    void SendMouseWheelEvent(int x, int y, int deltaX, int deltaY) override;
    void SendKeyEvent(cef_key_type_t type, const CefKeyInfo& key, int modifiers) override;
    void SendFocusEvent(bool setFocus) override;

    // Null once the browser closed or the framework stopped.
    CefRefPtr<CefClient> client();
    void dropClient();
    const std::vector<std::string>& input() const { return input_; }

private:
    struct Size {
        int width = 0, height = 0;
    };
    CefRefPtr<CefClient> client_;
    CefWindowHandle handle_;
    CefRefPtr<FrameImpl> frame_;
    Size view_, popup_;
    bool closing_ = false;
    std::vector<std::string> input_;
};

class FrameImpl : public CefRefCounted<CefFrame> {
public:
    explicit FrameImpl(BrowserImpl* browser) : browser_(browser) {}
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    CefString GetURL() override { return url_; }
    bool IsMain() override { return true; }
    // The browser is gone: later loads do nothing.
    void detach() { browser_ = nullptr; }

private:
    BrowserImpl* browser_;
    CefString url_;
};

class WebRequestImpl : public CefRefCounted<CefWebURLRequest> {
public:
    explicit WebRequestImpl(CefRefPtr<CefWebURLRequestClient> client) : client_(std::move(client)) {}
    // After a cancel the client hears nothing more.
    void Cancel() override;
    cef_weburlrequest_state_t GetState() override { return state_.load(); }

    // Null after the last callback: a client that keeps its request ends no
    // cycle of references that way.
    CefRefPtr<CefWebURLRequestClient> client() const { return client_; }
    void dropClient() { client_ = CefRefPtr<CefWebURLRequestClient>(); }
    bool cancelled() const { return cancelled_.load(); }
    void setState(cef_weburlrequest_state_t s) { state_ = s; }

private:
    CefRefPtr<CefWebURLRequestClient> client_;
    std::atomic<cef_weburlrequest_state_t> state_{WUR_STATE_UNSENT};
    std::atomic<bool> cancelled_{false};
};

// Queue a transfer on the worker (started on first use).
void startBrowserLoad(CefRefPtr<BrowserImpl> browser, TransferRequest request);
void startWebRequest(CefRefPtr<WebRequestImpl> requester, TransferRequest request);
// Aborts the running transfer, drops the queued ones and joins the worker.
void stopWorker();

}  // namespace platform::browser_detail
