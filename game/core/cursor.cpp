// The game's mouse cursors, named in "cursors.txt".
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/core_files.h"
#include "game/core/module_core.h"
#include "game/core/window_hooks.h"
#include "platform/window/cursor.h"

#include <cstring>

namespace {

platform::HCURSOR to_handle(void* handle) { return static_cast<platform::HCURSOR>(handle); }

// Installed as g_set_cursor_hook by load_cursors; without a core it answers 1, as apply_cursor
// does.
int apply_cursor_hook() { return g_core != nullptr ? g_core->apply_cursor() : 1; }

}  // namespace

// A source of "#" and a number names a system cursor by id; anything else is a file whose bytes
// become the cursor. False means no handle came out, and load_cursors then drops the entry.
bool ModuleCore_c::load_cursor_entry(core_cursor_s& entry) {
    const char* source = entry.source.c_str();
    if (source[0] == '#') {
        std::uint32_t id = 0;
        if (!servlib::str_to_uint(source + 1, id)) return false;
        entry.handle = platform::LoadCursorW(nullptr, id);
        return entry.handle != nullptr;
    }
    File_c* file = FileOpenByName(source);
    if (file == nullptr) return false;
    if (file->GetSize() != 0 && file->GetData() != nullptr)
        entry.handle = platform::CreateIconFromResourceEx(static_cast<const platform::BYTE*>(file->GetData()),
                                                          file->GetSize(), platform::FALSE, 0x30000, 0, 0, 0);
    // Closed only now, since the cursor is built from the file's data.
    FileClose(file);
    return entry.handle != nullptr;
}

void ModuleCore_c::destroy_cursor_entry(core_cursor_s& entry) {
    // System cursors are shared: only cursors made from files are destroyed.
    if (entry.handle != nullptr && entry.source.c_str()[0] != '#') platform::DestroyCursor(to_handle(entry.handle));
    // Cleared so that a second call on the entry destroys nothing.
    entry.handle = nullptr;
}

void ModuleCore_c::load_cursors() {
    // A current cursor means the list is loaded; destroy_cursors clears it, which lets a later
    // call load again.
    if (cursor_current != nullptr) return;
    cursor_name = servlib::str_c();
    servlib::block_par_c block;
    read_block_file("cursors.txt", block);
    for (auto& entry : cursors) destroy_cursor_entry(*entry);
    cursors.clear();
    for (std::uint32_t n = 0; n < block.par_count(); ++n) {
        const servlib::bp_str_t* value = block.get_par_at(n);
        if (value == nullptr || value->length() == 0) continue;
        auto entry = std::make_unique<core_cursor_s>();
        entry->name = servlib::str_c(*block.get_par_name(n));
        entry->source = servlib::str_c(*value);
        if (!load_cursor_entry(*entry)) {
            destroy_cursor_entry(*entry);
            continue;
        }
        cursors.push_back(std::move(entry));
    }
    cursor_default = platform::LoadCursorW(nullptr, platform::IDC_ARROW);
    cursor_current = cursor_default;
    g_set_cursor_hook = &apply_cursor_hook;
}

int ModuleCore_c::apply_cursor() {
    if (cursor_current != nullptr && (flags & CORE_CURSOR_HIDDEN) == 0) {
        platform::SetCursor(to_handle(cursor_current));
        // ShowCursor moves a counter and the cursor shows at 0 or more: from -2, two calls bring
        // it to 0.
        while (platform::ShowCursor(platform::TRUE) < 0) {
        }
    }
    return 1;
}

// The lock is taken even when the cursor then stays the same, and holds against calls without lock
// until unlock_cursor. A null or unknown name falls through to the default cursor.
void ModuleCore_c::set_cursor(const char* name, bool lock) {
    if (lock)
        flags |= CORE_CURSOR_LOCKED;
    else if ((flags & CORE_CURSOR_LOCKED) != 0)
        return;
    if (name != nullptr) {
        if (std::strcmp(name, cursor_name.c_str()) == 0) return;
        for (const auto& entry : cursors) {
            if (std::strcmp(entry->name.c_str(), name) != 0) continue;
            // Two names may share one system cursor; nothing changes on screen then, and
            // cursor_name keeps the earlier name.
            if (entry->handle == cursor_current) return;
            cursor_name = servlib::str_c(name);
            cursor_current = entry->handle;
            apply_cursor();
            return;
        }
    }
    // An empty cursor_name means the default is already current.
    if (cursor_name.length() == 0) return;
    cursor_name = servlib::str_c();
    cursor_current = cursor_default;
    apply_cursor();
}

void ModuleCore_c::unlock_cursor() { flags &= ~CORE_CURSOR_LOCKED; }

void ModuleCore_c::show_cursor(bool show) {
    if (show) {
        flags &= ~CORE_CURSOR_HIDDEN;
        while (platform::ShowCursor(platform::TRUE) < 0) {
        }
    } else {
        // The flag keeps apply_cursor from raising the counter again while hidden.
        flags |= CORE_CURSOR_HIDDEN;
        while (platform::ShowCursor(platform::FALSE) >= 0) {
        }
    }
}

void ModuleCore_c::destroy_cursors() {
    if (cursor_default == nullptr) cursor_default = platform::LoadCursorW(nullptr, platform::IDC_ARROW);
    cursor_current = cursor_default;
    // Only the hook set by load_cursors is taken out; another one stays installed.
    if (g_set_cursor_hook == &apply_cursor_hook) g_set_cursor_hook = nullptr;
    platform::DestroyCursor(to_handle(cursor_default));
    cursor_default = nullptr;
    cursor_current = nullptr;
    for (auto& entry : cursors) destroy_cursor_entry(*entry);
    cursors.clear();
    cursor_name = servlib::str_c();
}
