/*
 * Puts the CEF library's start, message pump and shutdown behind one process-wide flag, which init
 * sets only after the library has started and term clears, so that a repeated call to either ends
 * in a warning.
 */
#include "game/app/manager_browser.h"

#include <memory>
#include <new>

#include "engine/zv/log.h"
#include "platform/browser/browser.h"

namespace webui {

namespace {

constexpr const char16_t* kBrowserChannel = u"zvCEF";

// The running flag: present while the framework runs.
std::unique_ptr<std::uint8_t> g_running;

}  // namespace

bool BrowserManager::init(const char16_t* cacheFolder) {
    if (g_running) {
        ZV_LOG(zv::LOG_WARNING, kBrowserChannel, u"webui::BrowserManager::init", u"BrowserManager secondary init attempt");
        return true;
    }
    platform::CefSettings settings;
    settings.size = platform::kCefSettingsSize;
    // Without a message loop thread of its own, the library gets its work done only when
    // doMessageLoopWork is called, so that call has to be repeated regularly.
    settings.multi_threaded_message_loop = false;
    settings.cache_path = cacheFolder ? cacheFolder : u"";
    settings.log_file = settings.cache_path + u"/debug.log";
    settings.pack_loading_disabled = true;
    if (!platform::CefInitialize(settings, nullptr)) {
        ZV_LOG(zv::LOG_ERROR, kBrowserChannel, u"webui::BrowserManager::init", u"Failed to initalize cef");
        return false;
    }
    g_running.reset(new (std::nothrow) std::uint8_t(1));
    return g_running != nullptr;
}

void BrowserManager::term() {
    if (!g_running) {
        ZV_LOG(zv::LOG_WARNING, kBrowserChannel, u"webui::BrowserManager::term", u"BrowserManager secondary term attempt");
        return;
    }
    // Cleared before the shutdown call, so isRunning already answers false while the library
    // closes down.
    g_running.reset();
    platform::CefShutdown();
}

void BrowserManager::doMessageLoopWork() { platform::CefDoMessageLoopWork(); }

bool BrowserManager::isRunning() { return g_running != nullptr; }

}  // namespace webui
