/*
 * Hands platform messages to the one installed hook. A plain report prints to standard error only
 * while no hook is set, whereas a not-ported call prints there and then also goes to the hook.
 */
#include "platform/win/report.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace platform {

namespace {
std::atomic<ReportHook> g_hook{nullptr};
}

void setReportHook(ReportHook hook) { g_hook.store(hook); }

void report(int level, const char* text, const char* file, int line, const char* function) {
    if (ReportHook hook = g_hook.load())
        hook(level, text, file, line, function);
    else
        std::fprintf(stderr, "%s(%d): %s\n", file ? file : "?", line, text ? text : "");
}

void reportNotPorted(const char* call, const char* file, int line, const char* function) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::string key = std::string(call) + '@' + (file ? file : "") + ':' + std::to_string(line);
    {
        // The lock covers only the set, so the hook runs unlocked and may itself get here again
        // without deadlock.
        std::lock_guard lock(mutex);
        if (!seen.insert(key).second) return;
    }
    const std::string text = std::string("not ported: ") + call;
    std::fprintf(stderr, "%s(%d): %s\n", file ? file : "?", line, text.c_str());
    if (ReportHook hook = g_hook.load()) hook(1, text.c_str(), file, line, function);
}

}  // namespace platform
