/*
 * Drives one windowless browser for a game screen and carries its notifications back. EmbeddedPage
 * owns a reference to a ClientHandler and registers itself as its adapter; the framework calls the
 * ClientHandler, which logs or forwards to the adapter, and EmbeddedPage turns that into calls on
 * the screen's events object. In the other direction, input, size and form calls pass through
 * live(), which drops them unless the client holds a browser. That browser is stored by
 * OnAfterCreated and cleared by OnBeforeClose, so both ends of its life come from the framework.
 * close() cuts the adapter link before it asks the browser to close.
 */
#include "game/app/cef_client.h"

#include <cstring>

#include "engine/zv/log.h"

namespace webui {

using platform::CefRefPtr;
using platform::CefString;

namespace {

constexpr const char16_t* kChannel = u"zvCEF";
// Logged URLs are cut to this many UTF-16 units.
constexpr std::size_t kLoggedUrlUnits = 220;

void report(const char16_t* function, const char16_t* text) {
    ZV_LOG(zv::LOG_REPORT, kChannel, function, text);
}

// A URL as the log may show it: secrets masked, then cut.
std::u16string loggedUrl(const CefString& url) {
    // Masking sees the whole URL and the limit applies to its result: 300 units left after masking
    // are logged as the first 220.
    std::u16string shown = platform::redactUrlSecrets(url);
    if (shown.size() > kLoggedUrlUnits) shown.resize(kLoggedUrlUnits);
    return shown;
}

platform::cef_mouse_button_type_t frameworkButton(int button) {
    if (button == 0) return platform::MBT_LEFT;
    if (button == 1) return platform::MBT_RIGHT;
    return platform::MBT_MIDDLE;
}

}  // namespace

ClientHandler::~ClientHandler() = default;  // a still-stored browser is released with browser_

int ClientHandler::AddRef() { return ++refCount_; }

// The count is copied to a local because refCount_ no longer exists after the delete. The
// decrement is atomic, so just one caller can see it reach 0. A new client starts at 0 and belongs
// to the first CefRefPtr that takes it; it must not live on the stack.
int ClientHandler::Release() {
    const int left = --refCount_;
    if (left == 0) delete this;
    return left;
}

int ClientHandler::GetRefCt() { return refCount_.load(); }

void ClientHandler::sendMouseDown(int button, int x, int y) {
    // False marks a press and true, in sendMouseUp, a release. The click count is fixed at 1, so a
    // double click reaches the page as two single clicks.
    browser_->SendMouseClickEvent(x, y, frameworkButton(button), false, 1);
}

void ClientHandler::sendMouseUp(int button, int x, int y) {
    browser_->SendMouseClickEvent(x, y, frameworkButton(button), true, 1);
}

// The false says the pointer has not left the view; no leave event is sent from here.
void ClientHandler::sendMouseMove(int x, int y) { browser_->SendMouseMoveEvent(x, y, false); }

void ClientHandler::sendMouseWheel(int x, int y, int deltaX, int deltaY) {
    browser_->SendMouseWheelEvent(x, y, deltaX, deltaY);
}

void ClientHandler::sendKeyEvent(int keyType, bool sysChar, bool imeChar, int keyCode, int modifiers) {
    platform::CefKeyInfo key;
    key.key = keyCode;
    key.sysChar = sysChar;
    key.imeChar = imeChar;
    // The cast does not check the range: keyType must already be the number of a cef_key_type_t
    // value.
    browser_->SendKeyEvent(static_cast<platform::cef_key_type_t>(keyType), key, modifiers);
}

void ClientHandler::postForm(const char* url, const char* body) {
    CefRefPtr<platform::CefRequest> request = platform::CefRequest::CreateRequest();
    request->SetURL(platform::toUtf16(url ? url : ""));
    request->SetMethod(u"POST");
    CefRefPtr<platform::CefPostData> data = platform::CefPostData::CreatePostData();
    CefRefPtr<platform::CefPostDataElement> element = platform::CefPostDataElement::CreatePostDataElement();
    // A null body gives an empty post. The length comes from strlen, so a body of "a=1", a zero
    // byte and "b" sends 3 bytes.
    element->SetToBytes(body ? std::strlen(body) : 0, body);
    data->AddElement(element);
    request->SetPostData(data);
    browser_->GetMainFrame()->LoadRequest(request);
}

void ClientHandler::closeBrowser() { browser_->CloseBrowser(); }

bool ClientHandler::OnBeforePopup(CefRefPtr<platform::CefBrowser>, const platform::CefPopupFeatures&,
                                  platform::CefWindowInfo&, const CefString&, CefRefPtr<platform::CefClient>&,
                                  platform::CefBrowserSettings&) {
    report(u"webui::ClientHandler::OnBeforePopup", u"OnBeforePopup()");
    return true;  // no popup window, ever
}

void ClientHandler::OnAfterCreated(CefRefPtr<platform::CefBrowser> browser) {
    report(u"webui::ClientHandler::OnAfterCreated", u"OnAfterCreated()");
    // The browser must be stored before the adapter is told, since EmbeddedPage::onBrowserCreated
    // reaches it through live().
    browser_ = browser;
    browserWindow_ = browser ? browser->GetWindowHandle() : nullptr;
    if (adapter_) adapter_->onBrowserCreated();
}

bool ClientHandler::DoClose(CefRefPtr<platform::CefBrowser>) {
    report(u"webui::ClientHandler::DoClose", u"DoClose()");
    // False leaves the closing to the framework's default handling; browser_ stays set until
    // OnBeforeClose.
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<platform::CefBrowser> browser) {
    report(u"webui::ClientHandler::OnBeforeClose", u"OnBeforeClose()");
    // Only the close of the stored browser clears the fields; a notice for a different window
    // leaves them alone.
    if (browser && browser->GetWindowHandle() == browserWindow_) {
        browser_ = CefRefPtr<platform::CefBrowser>();
        browserWindow_ = nullptr;
    }
}

void ClientHandler::OnPaint(CefRefPtr<platform::CefBrowser> browser, platform::cef_paint_element_type_t type,
                            const std::vector<platform::CefRect>&, const void* buffer) {
    int width = 0, height = 0;
    // The callback brings no size, so it is asked for the element type being painted. The changed
    // rectangles are ignored and the adapter gets the whole buffer each time: 800 by 600 is
    // 1,920,000 bytes.
    browser->GetSize(type, width, height);
    if (adapter_) adapter_->onPaint(buffer, width, height);
}

void ClientHandler::OnResourceRedirect(CefRefPtr<platform::CefBrowser> browser, const CefString& oldUrl,
                                       CefString& newUrl) {
    constexpr const char16_t* fn = u"webui::ClientHandler::OnResourceRedirect";
    report(fn, u"Got redirection:");
    ZV_LOG(zv::LOG_REPORT, kChannel, fn, u"old: " << loggedUrl(oldUrl).c_str());
    // Logged before the adapter runs, so this is the target the framework offered, not one the
    // adapter may put in its place.
    ZV_LOG(zv::LOG_REPORT, kChannel, fn, u"new: " << loggedUrl(newUrl).c_str());
    if (adapter_) adapter_->onResourceRedirect(browser, oldUrl, newUrl);
}

void ClientHandler::OnResourceResponse(CefRefPtr<platform::CefBrowser>, const CefString& url,
                                       CefRefPtr<platform::CefResponse> response,
                                       CefRefPtr<platform::CefContentFilter>& filter) {
    if (adapter_) adapter_->onResourceResponse(url, response, filter);
}

void ClientHandler::OnContextCreated(CefRefPtr<platform::CefBrowser>, CefRefPtr<platform::CefFrame>,
                                     CefRefPtr<platform::CefV8Context>) {
    report(u"webui::ClientHandler::OnContextCreated", u"OnContextCreated()");
}

void ClientHandler::OnContextReleased(CefRefPtr<platform::CefBrowser>, CefRefPtr<platform::CefFrame>,
                                      CefRefPtr<platform::CefV8Context>) {
    report(u"webui::ClientHandler::OnContextReleased", u"OnContextReleased()");
}

bool ClientHandler::Execute(const CefString&, CefRefPtr<platform::CefV8Value>, const platform::CefV8ValueList&,
                            CefRefPtr<platform::CefV8Value>&, CefString&) {
    report(u"webui::ClientHandler::Execute", u"Execute()");
    return false;  // no script call reaches the game
}

// ---- the page of a screen -------------------------------------------------------------------

std::unique_ptr<EmbeddedPage> EmbeddedPage::create(embedded_page_events_c& events) {
    auto page = std::make_unique<EmbeddedPage>(events);
    // On failure the page is destroyed here, and its destructor detaches the adapter from the
    // client.
    if (!page->created()) return nullptr;
    return page;
}

EmbeddedPage::EmbeddedPage(embedded_page_events_c& events) : events_(events), client_(new ClientHandler()) {
    // The adapter is set before the browser is requested, so a creation notice that comes during
    // CreateBrowser still reaches this page.
    client_->setAdapter(this);
    platform::CefWindowInfo window;
    window.windowless = true;
    created_ = platform::CefBrowser::CreateBrowser(window, client_, u"", platform::CefBrowserSettings{});
}

EmbeddedPage::~EmbeddedPage() { close(); }

// The pointer is borrowed from client_, so callers use it at once and do not keep it.
ClientHandler* EmbeddedPage::live() const { return client_ && client_->browser() ? client_.get() : nullptr; }

CefRefPtr<platform::CefBrowser> EmbeddedPage::browser() const {
    return client_ ? client_->browser() : CefRefPtr<platform::CefBrowser>();
}

// A size given before the browser exists is not remembered; it has to be given again once
// page_created has been reported.
void EmbeddedPage::set_view_size(int width, int height) {
    if (ClientHandler* client = live()) client->browser()->SetSize(platform::PET_VIEW, width, height);
}

void EmbeddedPage::post_form(const std::string& address, const std::string& body) {
    if (ClientHandler* client = live()) client->postForm(address.c_str(), body.c_str());
}

void EmbeddedPage::stop_load() {
    // The stand-in has no load to stop beyond what a new load replaces.
}

void EmbeddedPage::close() {
    // A second call, such as the destructor's after an explicit close, ends here.
    if (!client_) return;
    // The framework may hold the client longer than this page does. With the adapter cleared
    // first, late callbacks find null instead of a destroyed page.
    client_->setAdapter(nullptr);
    if (client_->browser()) client_->closeBrowser();
    client_ = {};
}

// Input can come before the browser has announced itself (the screen lists
// its frame for input when it is built) and after the close: the client's
// calls need the browser, so such input is dropped.
void EmbeddedPage::send_mouse_down(int button, int x, int y) {
    if (ClientHandler* client = live()) client->sendMouseDown(button, x, y);
}

void EmbeddedPage::send_mouse_up(int button, int x, int y) {
    if (ClientHandler* client = live()) client->sendMouseUp(button, x, y);
}

void EmbeddedPage::send_mouse_move(int x, int y) {
    if (ClientHandler* client = live()) client->sendMouseMove(x, y);
}

void EmbeddedPage::send_mouse_wheel(int x, int y, int delta_x, int delta_y) {
    if (ClientHandler* client = live()) client->sendMouseWheel(x, y, delta_x, delta_y);
}

void EmbeddedPage::send_key_event(int kind, bool system, bool ime, int key_code, int modifiers) {
    if (ClientHandler* client = live()) client->sendKeyEvent(kind, system, ime, key_code, modifiers);
}

void EmbeddedPage::onPaint(const void* buffer, int width, int height) { events_.page_painted(buffer, width, height); }

// The page takes the keys the screen forwards once it exists.
void EmbeddedPage::onBrowserCreated() {
    // Focus is given before page_created, so the screen's handler already finds a focused page.
    if (ClientHandler* client = live()) client->browser()->SendFocusEvent(true);
    events_.page_created();
}

// The new address is only reported; newUrl is left unchanged, so the redirect goes ahead as
// offered.
void EmbeddedPage::onResourceRedirect(CefRefPtr<platform::CefBrowser>, const CefString&, CefString& newUrl) {
    events_.page_redirected(platform::toUtf8(newUrl));
}

void EmbeddedPage::onResourceResponse(const CefString&, CefRefPtr<platform::CefResponse> response,
                                      CefRefPtr<platform::CefContentFilter>&) {
    // The screen is told of each response, with an empty string when there is no response object.
    // The filter is left as it came.
    events_.page_answered(response ? platform::toUtf8(response->GetHeader(u"Post-Result")) : std::string());
}

}  // namespace webui
