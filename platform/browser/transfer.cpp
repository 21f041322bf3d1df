// The browser stand-in's transfers: one worker thread runs them through
// libcurl, one at a time, and reports to the main thread through the
// message-loop queue.
//
// Only HTTP and HTTPS are fetched; certificates are verified; connecting is
// cut off after 10 s and a whole transfer after 60 s; a body is read up to
// 16 MiB. Redirects are followed here, one at a time (at most 10), so that a
// browser's request handler sees each one and may change where it leads.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/browser/browser_internal.h"

namespace platform::browser_detail {

namespace {

// Work enters through startBrowserLoad or startWebRequest, which put a Task on the shared queue,
// and workerMain hands it to run. There performOnce makes one request per redirect hop, with
// onHeader and onBody filling a Received and onProgress deciding whether to abort. Results go back
// as posted callbacks, and the Task itself is posted last so that its client outlives them. The
// queue, stop and busy are guarded by the state's mutex, which must not be held while curl runs or
// a handler is called. stopWorker ends the thread and then discards what is still queued.
constexpr long kConnectTimeoutSeconds = 10;
// Counts per performOnce call and includes connecting, so each redirect hop starts a fresh 60 s.
constexpr long kTransferTimeoutSeconds = 60;
// 16u << 20 is 16777216 bytes; a body of exactly that size passes, one byte more fails.
constexpr std::size_t kMaxBody = 16u << 20;
constexpr int kMaxRedirects = 10;

// What curl's callbacks collect for one hop. run makes a new one per hop, so headers and body of a
// redirect answer never mix with those of the next.
struct Received {
    TransferResponse response;
    std::string body;
    // Set for web requests only; a browser load needs just the status and headers.
    bool keepBody = false;
    bool tooLarge = false;
};

// Line ends are stripped only at the back, because curl passes header lines with their trailing CR
// LF. Text of nothing but blanks gives an empty string.
std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(a, b - a));
}

// Curl calls this once per header line, without a terminating null, hence the view with an
// explicit length. Any return value other than size * count would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line (after a 100 Continue, say) starts the headers over.
        r->response.headers.clear();
        // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 frame the code, and the text after
        // the second is "Not Found". A status line without a second space leaves the text empty.
        const std::size_t code = line.find(' ');
        const std::size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
        r->response.statusText = text == std::string_view::npos ? std::string() : trim(line.substr(text + 1));
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        r->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const std::size_t n = size * count;
    // Claiming the bytes as consumed lets a browser load run to its end while its body is thrown
    // away.
    if (!r->keepBody) return n;
    if (r->body.size() + n > kMaxBody) {
        r->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    r->body.append(data, n);
    return n;
}

// Runs on the worker inside curl_easy_perform and takes the mutex, so a caller holding it would
// deadlock. Nonzero makes curl return CURLE_ABORTED_BY_CALLBACK, which errorCode turns into
// ERR_ABORTED. Browser loads pass a null requester, so only stop ends them early.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* requester = static_cast<const WebRequestImpl*>(user);
    FrameworkState& s = state();
    std::lock_guard lock(s.mutex);
    return (s.stop || (requester && requester->cancelled())) ? 1 : 0;
}

cef_handler_errorcode_t errorCode(CURLcode code, bool tooLarge) {
    // Checked first because curl itself reports only a write error when onBody refuses data.
    if (tooLarge) return ERR_FAILED;
    switch (code) {
        case CURLE_COULDNT_CONNECT: return ERR_CONNECTION_REFUSED;
        case CURLE_OPERATION_TIMEDOUT: return ERR_TIMED_OUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERR_NAME_NOT_RESOLVED;
        // A redirect to a scheme outside http and https also ends here, since the next hop is
        // refused by the protocol list.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return ERR_UNKNOWN_URL_SCHEME;
        case CURLE_ABORTED_BY_CALLBACK: return ERR_ABORTED;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return ERR_CERT_INVALID;
        default: return ERR_FAILED;
    }
}

// One request without following redirects; the redirect target, if any, in
// *location.
CURLcode performOnce(CURL* curl, const TransferRequest& request, Received& received, WebRequestImpl* requester,
                     std::string* location) {
    // Clears the previous hop's options, so a POST body or custom method cannot leak into the next
    // request; the handle keeps its open connections for reuse.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Curl must not use signals for its timeouts here, as this is not the process's only thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    // Progress reporting is off by default; without this onProgress is never called, and neither
    // cancel nor stop could interrupt a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    // Must be passed as a WebRequestImpl pointer, the type onProgress casts the void pointer back
    // to.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, requester);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. Curl does not copy POSTFIELDS, so
        // request.body must stay unchanged until curl_easy_perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // data() of an empty vector may be null, so an empty body is passed as a non-null pointer
        // with size 0.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            // Setting POSTFIELDS switches curl to POST, but the custom method still names the
            // request: a PUT goes out as PUT with this body.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
        }
    }
    curl_slist* headers = nullptr;
    // No "Expect: 100-continue" round trip before a body.
    if (!request.body.empty()) headers = curl_slist_append(headers, "Expect:");
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // Curl keeps the pointer rather than a copy, so the list is freed only after the transfer.
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    if (headers) curl_slist_free_all(headers);
    if (code != CURLE_OK) return code;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    received.response.status = int(status);
    // The string belongs to the curl handle and is copied before the handle is used again.
    if (const char* type = nullptr; curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        const std::string_view t(type);
        // "text/html; charset=utf-8" becomes "text/html"; without a semicolon find gives npos and
        // the whole value is kept.
        received.response.mimeType = trim(t.substr(0, t.find(';')));
    }
    location->clear();
    if (status >= 300 && status < 400) {
        // Curl resolves a relative Location against the request's URL, so the result can be used
        // directly as the next hop's URL.
        if (const char* target = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            *location = target;
    }
    return CURLE_OK;
}

// Asks the browser's request handler, on the main thread, where a redirect
// leads; the handler may change it. Empty when the framework stopped.
std::string askRedirect(const CefRefPtr<BrowserImpl>& browser, const std::string& from, const std::string& to) {
    struct Answer {
        bool given = false;
        std::string url;
    };
    // Shared with the callback, which may still run after a stop has ended the wait and this
    // function has returned.
    auto answer = std::make_shared<Answer>();
    post([browser, from, to, answer] {
        CefString target = toUtf16(to);
        // With no client or no handler the target stays as the server sent it. The handler is
        // called without the mutex, so it can start further transfers, which need that lock.
        if (CefRefPtr<CefClient> client = browser->client())
            if (CefRefPtr<CefRequestHandler> handler = client->GetRequestHandler())
                handler->OnResourceRedirect(browser, toUtf16(from), target);
        FrameworkState& s = state();
        {
            std::lock_guard lock(s.mutex);
            answer->url = toUtf8(target);
            answer->given = true;
        }
        s.answered.notify_all();
    });
    FrameworkState& s = state();
    std::unique_lock lock(s.mutex);
    // Holds up the worker, and with it the queued transfers, until the main thread answers.
    // Calling this on the main thread would block the very loop that has to run the callback.
    s.answered.wait(lock, [&] { return answer->given || s.stop; });
    return answer->given ? answer->url : std::string();
}


// Moves the request out of the task but leaves its browser and requester in place: workerMain
// posts the task afterwards, so the last references are not released on this thread.
void run(CURL* curl, Task& task) {
    TransferRequest request = std::move(task.request);
    WebRequestImpl* requester = task.requester.get();
    CefRefPtr<BrowserImpl> browser = task.browser;
    CefRefPtr<WebRequestImpl> web = task.requester;
    debugLog("load " + request.method + " " + redactUrlSecrets(request.url) + " (" +
             std::to_string(request.body.size()) + " bytes of data)");
    if (web) {
        // The state changes at once, while the client hears of it when the main thread runs the
        // callback. That callback checks cancelled() again, because a cancel may come in between.
        web->setState(WUR_STATE_STARTED);
        post([web] {
            if (!web->cancelled()) web->client()->OnStateChange(web, WUR_STATE_STARTED);
        });
    }
    for (int redirects = 0;; ++redirects) {
        Received received;
        received.keepBody = web.get() != nullptr;
        std::string location;
        const CURLcode code = performOnce(curl, request, received, requester, &location);
        if (code != CURLE_OK || received.tooLarge) {
            const cef_handler_errorcode_t error = errorCode(code, received.tooLarge);
            debugLog("error " + std::to_string(int(error)) + " (" + curl_easy_strerror(code) + ") " +
                     redactUrlSecrets(request.url));
            // A browser load that fails is only logged; its client gets no callback from here.
            if (web) {
                web->setState(error == ERR_ABORTED ? WUR_STATE_ABORT : WUR_STATE_ERROR);
                post([web, error] {
                    if (!web->cancelled()) web->client()->OnError(web, error);
                });
            }
            return;
        }
        if (!location.empty()) {
            // redirects counts the hops already followed: the tenth redirect arrives with 9 and is
            // followed, an eleventh arrives with 10 and fails.
            if (redirects >= kMaxRedirects) {
                debugLog("error: too many redirects at " + redactUrlSecrets(request.url));
                if (web) {
                    web->setState(WUR_STATE_ERROR);
                    post([web] {
                        if (!web->cancelled()) web->client()->OnError(web, ERR_TOO_MANY_REDIRECTS);
                    });
                }
                return;
            }
            debugLog("redirect " + redactUrlSecrets(request.url) + " -> " + redactUrlSecrets(location));
            if (browser) {
                // The handler's answer replaces the target, so the worker has to wait for it. A
                // web request's client, below, is only told and cannot change where the redirect
                // leads.
                location = askRedirect(browser, request.url, location);
                if (location.empty()) return;  // stopped
            } else {
                TransferRequest next = request;
                next.url = location;
                CefRefPtr<CefRequest> asked = makeRequest(next);
                CefRefPtr<CefResponse> response = makeResponse(received.response);
                post([web, asked, response] {
                    if (!web->cancelled()) web->client()->OnRedirect(web, asked, response);
                });
            }
            // As browsers do: a 303, and a 301 or 302 after a POST, go on as GET.
            const int status = received.response.status;
            // A POST answered with 302 goes on as a GET without a body, while 307 or 308 repeats
            // the method and body unchanged.
            if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
                request.method = "GET";
                request.body.clear();
            }
            request.url = location;
            continue;
        }
        debugLog("response " + std::to_string(received.response.status) + " " + redactUrlSecrets(request.url));
        CefRefPtr<CefResponse> response = makeResponse(received.response);
        if (browser) {
            // The URL of the last hop, after redirects and any change the handler made.
            const CefString url = toUtf16(request.url);
            post([browser, url, response] {
                CefRefPtr<CefClient> client = browser->client();
                if (!client) return;
                if (CefRefPtr<CefRequestHandler> handler = client->GetRequestHandler()) {
                    CefRefPtr<CefContentFilter> filter;
                    handler->OnResourceResponse(browser, url, response, filter);
                }
            });
        } else {
            web->setState(WUR_STATE_DONE);
            // Shared because std::function needs a copyable callable; this way up to 16 MiB is
            // moved once and not copied with the callback.
            auto body = std::make_shared<std::string>(std::move(received.body));
            post([web, response, body] {
                if (web->cancelled()) return;
                CefRefPtr<CefWebURLRequestClient> client = web->client();
                client->OnHeadersReceived(web, response);
                client->OnStateChange(web, WUR_STATE_HEADERS_RECEIVED);
                // An empty body skips both LOADING and OnData. Otherwise the whole body arrives in
                // a single OnData call, and the size limit keeps its length well within int.
                if (!body->empty()) {
                    client->OnStateChange(web, WUR_STATE_LOADING);
                    client->OnData(web, body->data(), int(body->size()));
                }
                client->OnStateChange(web, WUR_STATE_DONE);
            });
        }
        return;
    }
}

// Loops until stop, taking one task at a time. The curl handle lives as long as the thread, so
// later tasks can reuse its connections.
void workerMain() {
    CURL* curl = curl_easy_init();
    FrameworkState& s = state();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(s.mutex);
            // If tasks are waiting, the lock is held from here until busy is true again, so no
            // other thread sees a false idle. The finished task's callbacks are already queued by
            // now, so a waiter woken by idleness finds them.
            s.busy = false;
            s.eventsChanged.notify_all();
            s.tasksChanged.wait(lock, [&] { return s.stop || !s.tasks.empty(); });
            // Stop wins over waiting tasks; they stay in the queue for stopWorker to drop.
            if (s.stop) break;
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
            s.busy = true;
        }
        // curl_easy_init can fail and return null; a web request then still gets its OnError.
        if (curl) {
            run(curl, task);
        } else if (task.requester) {
            CefRefPtr<WebRequestImpl> web = task.requester;
            post([web] {
                if (!web->cancelled()) web->client()->OnError(web, ERR_FAILED);
            });
        }
        // The task's last references are released on the main thread, with
        // the callbacks: a handler is never destroyed on this thread.
        post([keep = std::make_shared<Task>(std::move(task))] {});
    }
    if (curl) curl_easy_cleanup(curl);
}

void enqueue(Task task) {
    static std::once_flag curlReady;
    // Curl's global setup must be finished before the worker creates its handle, so it runs before
    // the thread can start.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FrameworkState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.tasks.push_back(std::move(task));
        s.busy = true;  // until the worker takes it and finishes
        // True for the first transfer, and again after stopWorker has moved the thread out. The
        // new thread blocks on the mutex until this block ends.
        if (!s.worker.joinable()) s.worker = std::thread(&workerMain);
    }
    s.tasksChanged.notify_all();
}

}  // namespace

// Browser loads and moved-from tasks have no requester, so moving a task through the queue does
// not drop the client early. The client pointer has no lock of its own, which is why this must
// happen on the main thread.
Task::~Task() {
    if (requester) requester->dropClient();
}

// Reads running without a lock, so it must be called on the framework's thread. When the framework
// is not running the load is dropped silently.
void startBrowserLoad(CefRefPtr<BrowserImpl> browser, TransferRequest request) {
    if (!state().running) return;
    Task task;
    task.browser = std::move(browser);
    task.request = std::move(request);
    enqueue(std::move(task));
}

// requester must not be null: a task without a browser is taken for a web request, and run then
// uses the requester unchecked.
void startWebRequest(CefRefPtr<WebRequestImpl> requester, TransferRequest request) {
    Task task;
    task.requester = std::move(requester);
    task.request = std::move(request);
    enqueue(std::move(task));
}

void stopWorker() {
    FrameworkState& s = state();
    std::thread worker;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
        // Moved out so the join can happen without the mutex, which the worker needs to finish. A
        // second call finds no joinable thread and skips the join.
        worker = std::move(s.worker);
    }
    s.tasksChanged.notify_all();
    // Wakes a worker waiting in askRedirect, whose answer can no longer come while this thread is
    // blocked in join.
    s.answered.notify_all();
    if (worker.joinable()) worker.join();
    // Declared outside the locked block so that the tasks, and clients they may release, are
    // destroyed after the mutex is free.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(s.mutex);
        dropped.swap(s.tasks);
        s.busy = false;
    }
}

}  // namespace platform::browser_detail
