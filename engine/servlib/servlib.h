// The utility library module: start-up and shutdown, the three reporting
// hooks, the file provider through which library loaders open named files,
// message boxes, the message pump, the cursor display count, the library's
// checksum and its sine table.
#pragma once

#include "platform/win/system.h"

#include <cstdint>
#include <memory>

namespace servlib {

// Hooks: each takes one zero-terminated 8-bit text. They may be replaced at
// any time by assignment; they are not locked and meant for the main thread.
//   error_hook: assertion failures ("assertion: <path>(<line>)") and container
//     range errors; the default drops them.
//   debug_print_hook: debug text; default default_debug_print.
//   warning_hook: recoverable warnings; default default_warning.
using text_hook_t = void (*)(const char* text);
extern text_hook_t error_hook;
extern text_hook_t debug_print_hook;
extern text_hook_t warning_hook;

// The empty error hook the library installs by default.
void ignore_text(const char* text);
// Reports "assertion: <path>(<line>)" through the error hook.
void report_assertion(const char* path, int line);

// File provider: the one object through which library loaders open named
// files. Handles are opaque to the library.
class servfile_c {
public:
    virtual ~servfile_c() = default;
    // The file's handle, or null when it cannot be opened.
    virtual void* open(const char* name) = 0;
    virtual void close(void* handle) = 0;
    virtual std::uint32_t size(void* handle) = 0;
    // The file's bytes in memory.
    virtual const void* buffer(void* handle) = 0;
};

// Destroys the installed provider (if any) and installs the new one, which the
// library owns from now on.
void set_file_provider(std::unique_ptr<servfile_c> provider);
servfile_c* file_provider();

// Start-up: creates the four heaps, keeps the main window, installs the
// default hooks, clears the file provider and fills the sine table. The
// instance handle is accepted and not used.
void init(platform::HWND main_window, platform::HINSTANCE instance);
// Shutdown: destroys the file provider and the four heaps. Called after every
// library object is gone; large blocks still outstanding are not tracked.
void shutdown();

platform::HWND main_window();

// "confirm" box, OK/Cancel, error icon, system-modal; Cancel posts WM_CLOSE to
// the main window. Answers the box's result.
int confirm_box(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "sux" box for data errors, Abort/Retry/Ignore: Abort posts WM_CLOSE to the
// main window, Ignore silences every later box of this kind for the rest of
// the run. Answers the box's result, 0 when silenced.
int message_box(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Set by Ignore in the "sux" box.
extern bool message_boxes_silenced;

// "Achtung:\n<text>\ncontinue?" in the confirm box.
void default_warning(const char* text);
// The text to the debugger output.
void default_debug_print(const char* text);

// Drains the thread's message queue: WM_PAINT is dispatched at once, the other
// messages in the order received once the queue is empty. Nothing is
// translated.
void pump_messages();
// Drive the system's cursor display count until the cursor is hidden (count
// below zero) or shown (zero or more).
void hide_cursor();
void show_cursor();

// The library's 32-bit checksum: the CRC-32 table with a left-shifting step,
// so the value differs from CRC-32 ("abc" gives 0x8FC4EDEE); 0 for no bytes.
std::uint32_t calc_crc(const void* data, std::uint32_t length);

// sin(2 pi i / 256), filled by init; entry (i + 64) & 255 serves as cosine.
extern float sin_table[256];

}  // namespace servlib
