/*
 * Formats printf-style reports into fixed buffers and passes them to the warning callbacks, the
 * "QXE" log channel or, for a fatal one, a message box before the process exits. Warning and
 * GAchtung both run the callbacks first and then log; GAchtung filters by its switch and the
 * remembered texts beforehand. LogKernelText only logs. The hooks, flags and remembered texts are
 * state shared by the whole file.
 */
#include "engine/qvt/kernel/fatal_error.h"

#include "engine/zv/application.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include "platform/window/window.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kTextSize = 1024;

// Atomic, so other threads can read it while one is failing; nothing here lowers it again.
std::atomic<bool> g_fatal{false};
bool g_warningFlag = false;
bool g_gachtungEnabled = false;
FatalErrorHooks g_hooks;

recent_text_table_s g_seen{};

void logQxeAt(const char16_t* file, std::uint32_t line, std::int32_t level, const char16_t* function,
              const char* text) {
    if (!zv::isLogEnabled(level, u"QXE")) return;
    char16_t wide[kTextSize];
    zv::ansiToWide(text, wide, kTextSize);
    zv::emitLogRecord(file, line, function, wide, u"QXE", level);
}

void logQxe(const char* text, const char16_t* function, std::uint32_t line) {
    logQxeAt(ZV_WFILE, line, zv::LOG_FATAL, function, text);
}

// The array reference fixes the size at compile time; vsnprintf cuts longer text to 1,023
// characters plus the terminator.
void formatText(char (&text)[kTextSize], const char* format, va_list args) {
    std::vsnprintf(text, kTextSize, format, args);
}

void runWarningCallbacks(const char* text) {
    Callbacker_T<const char*>& callbacks = WarningCallbacks();
    // A callback that itself reports a warning would otherwise re-enter the list. The nested text
    // skips the callbacks but is still logged by its caller.
    if (!callbacks.isCalling()) callbacks.Call(text);
}

}  // namespace

bool recent_text_table_s::contains(const char* text) const {
    for (std::uint32_t i = 0; i < count && i < kSlots; ++i)
        if (std::strcmp(texts[i], text) == 0) return true;
    return false;
}

void recent_text_table_s::remove_at(std::uint32_t index) {
    if (index >= count || count > kSlots) return;
    // Removing slot 0 of 16 moves 15 texts; removing the last moves none.
    std::memmove(texts[index], texts[index + 1], sizeof texts[0] * (count - index - 1));
    --count;
}

// Does not look for duplicates; the caller asks contains first.
void recent_text_table_s::add(const char* text) {
    if (count >= kSlots) remove_at(0);
    std::snprintf(texts[count++], kTextSize, "%s", text);
}

void LogKernelText(const char16_t* file, std::uint32_t line, std::int32_t level, const char16_t* function,
                   const char* format, ...) {
    // Checked before formatting, so a disabled level costs no text work.
    if (!zv::isLogEnabled(level, u"QXE")) return;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    logQxeAt(file, line, level, function, text);
}

Callbacker_T<const char*>& WarningCallbacks() {
    static Callbacker_T<const char*> list(true);
    return list;
}

void FatalError(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);

    // Runs before the lock is taken and the flag raised, so a hook that throws leaves neither
    // behind.
    if (g_hooks.unwind != nullptr) g_hooks.unwind(text);
    if (g_hooks.lockFrame != nullptr) g_hooks.lockFrame();
    g_fatal = true;
    if (g_hooks.mainWindow != nullptr)
        if (platform::HWND w = g_hooks.mainWindow()) platform::ShowWindow(w, platform::SW_MINIMIZE);
    platform::MessageBoxA(nullptr, text, "Application aborted!",
                          platform::MB_ICONERROR | platform::MB_SYSTEMMODAL |
                              platform::MB_SETFOREGROUND | platform::MB_TOPMOST);
    // Released before std::exit, which runs exit handlers and static destructors on this thread.
    if (g_hooks.unlockFrame != nullptr) g_hooks.unlockFrame();
    zv::flushLogTracers();
    std::exit(1);
}

void Warning(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    runWarningCallbacks(text);
    logQxe(text, u"Warning", __LINE__);
}

void GAchtung(const char* format, ...) {
    if (!g_gachtungEnabled) return;
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    // Compares the formatted text, so the same format with other arguments is a new report. A
    // dropped repeat does not renew its slot: sixteen newer texts push it out, and it is then
    // reported again.
    if (g_seen.contains(text)) return;
    // Stored before the callbacks run, so a callback repeating this text is dropped.
    g_seen.add(text);
    runWarningCallbacks(text);
    logQxe(text, u"GAchtung", __LINE__);
}

void GAchtungEnable(bool enable) { g_gachtungEnabled = enable; }
recent_text_table_s& GAchtungRecentTexts() { return g_seen; }
void SetWarningFlag(bool flag) { g_warningFlag = flag; }
bool GetWarningFlag() { return g_warningFlag; }
bool IsFatalErrorRaised() { return g_fatal; }
void SetFatalErrorHooks(const FatalErrorHooks& hooks) { g_hooks = hooks; }
void SetOutputFunction(void (*)(const char*)) {}

void GetWorkingDirectory(char (&buffer)[2048]) {
    const platform::DWORD n = platform::GetCurrentDirectoryA(sizeof buffer, buffer);
    // The call returns 0 on failure and the needed size when the buffer is too small; either way
    // the text becomes empty and ends up as a lone backslash.
    if (n == 0 || n >= sizeof buffer) buffer[0] = 0;
    const std::size_t len = std::strlen(buffer);
    if (len > 0 && (buffer[len - 1] == '\\' || buffer[len - 1] == '/')) return;
    if (len < sizeof buffer - 1) {
        buffer[len] = '\\';
        buffer[len + 1] = 0;
    }
}
