// How the 3D layer and the game report: FatalError ends the program with a
// box, Warning hands a text to the warning callbacks and logs it, GAchtung
// logs a text once (repeats of the last 16 distinct texts are dropped).
// All three take a printf format: data is always passed as an argument of
// "%s", never as the format.
#pragma once

#include "engine/zv/callbacker.h"
#include "engine/zv/log.h"

#include "platform/win/system.h"

#include <cstdint>

#define ULM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The last 16 distinct texts reported, oldest first: GAchtung and the game's
// DAchtung each keep one to drop repeats.
struct recent_text_table_s {
    static constexpr std::uint32_t kSlots = 16;
    static constexpr std::uint32_t kTextSize = 1024;  // 1,023 characters and the terminator

    char texts[kSlots][kTextSize];
    std::uint32_t count;

    void clear() { count = 0; }
    // True when the text equals (byte for byte) one of the stored texts.
    bool contains(const char* text) const;
    // Moves every later slot one place down and decrements the count.
    void remove_at(std::uint32_t index);
    // Stores the text (cut to 1,023 characters) as the newest, first
    // removing the oldest when all 16 slots are used.
    void add(const char* text);
};

// Formats the text, takes the game's frame lock, raises the fatal flag,
// minimises the main window, shows the box "Application aborted!" (standard
// error when headless) and ends the process with code 1. The text is not
// logged.
[[noreturn]] void FatalError(const char* format, ...) ULM_PRINTF(1, 2);
// Runs the warning callbacks (unless they are already running) and logs the
// text at Fatal level on "QXE".
void Warning(const char* format, ...) ULM_PRINTF(1, 2);
// While enabled: drops a text equal to one of the last 16 distinct ones,
// otherwise remembers it, runs the warning callbacks and logs it like Warning.
void GAchtung(const char* format, ...) ULM_PRINTF(1, 2);
void GAchtungEnable(bool enable);
// GAchtung's table of remembered texts, for tests.
recent_text_table_s& GAchtungRecentTexts();

// The kernel's own reports: one log record on "QXE" at the level given
// (zv::LOG_ERROR, zv::LOG_WARNING, zv::LOG_REPORT), naming the function and
// the caller's source position; the text is formatted 8-bit text.
void LogKernelText(const char16_t* file, std::uint32_t line, std::int32_t level, const char16_t* function,
                   const char* format, ...) ULM_PRINTF(5, 6);
#define QXE_LOG(level, function, ...) LogKernelText(ZV_WFILE, __LINE__, (level), (function), __VA_ARGS__)

// The warning callbacks receive the formatted 8-bit text.
Callbacker_T<const char*>& WarningCallbacks();

// Saved and restored by callers around Warning; nothing here reads it.
void SetWarningFlag(bool flag);
bool GetWarningFlag();
// Raised when FatalError starts; the game's frame code reads it.
bool IsFatalErrorRaised();

// What FatalError needs of the game, which the game installs at start-up: its
// frame lock (taken only when the frame is not already held on this path)
// and its main window. Tests install their own.
struct FatalErrorHooks {
    void (*lockFrame)() = nullptr;
    void (*unlockFrame)() = nullptr;
    platform::HWND (*mainWindow)() = nullptr;
    // Called with the formatted text before anything else; tests and fuzz
    // targets install one that throws, so that a fatal input unwinds
    // instead of ending the process. When it returns, the stop goes on.
    void (*unwind)(const char* text) = nullptr;
};
void SetFatalErrorHooks(const FatalErrorHooks& hooks);

// The current directory (8-bit) ending in a separator: "\\" is appended when
// the text ends in neither "\\" nor "/" and is shorter than 2047 bytes.
void GetWorkingDirectory(char (&buffer)[2048]);

// The console module hands its print routine here; the output goes nowhere.
void SetOutputFunction(void (*print)(const char* text));
