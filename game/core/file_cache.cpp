// The file data cache: the core keeps one extra open on recently used files,
// up to a memory budget, so files opened again and again are not read again.
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024ull;

std::uint32_t limit_bytes(std::uint64_t mib) {
    if (mib == 0) mib = 1;
    const std::uint64_t bytes = mib * kMiB;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}


}  // namespace

void ModuleCore_c::install_file_cache() {
    const app_config_c* app = g_app_config();
    const std::int32_t base = app != nullptr ? app->cache_base_size : 48;
    const std::int32_t reserve = app != nullptr ? app->cache_reserve_size : 16;
    install_file_cache(base < 0 ? 0u : static_cast<std::uint32_t>(base), reserve < 0 ? 0u : static_cast<std::uint32_t>(reserve));
}

void ModuleCore_c::install_file_cache(std::uint32_t base_mib, std::uint32_t reserve_mib) {
    if ((flags & CORE_CACHE_INSTALLED) != 0) return;
    // Limits in 64 bits: a large app.ini value must not wrap.
    cache_low = limit_bytes(base_mib);
    cache_high = limit_bytes(static_cast<std::uint64_t>(base_mib) + reserve_mib);
    cached.reserve(16);
    FileOpenedCallbacks().Add(&ModuleCore_c::on_file_opened);
    FileReleasedCallbacks().Add(&ModuleCore_c::on_file_removed);
    flags |= CORE_CACHE_INSTALLED;
}

void ModuleCore_c::on_file_opened(File_c* file) {
    ModuleCore_c* core = g_core;
    if (core == nullptr || file == nullptr) return;
    if (file->cache_index >= 0) {
        file->last_use = platform::timeGetTime();
        return;
    }
    if (file->GetSize() == 0 || !FileOpen(file)) return;
    core->cache_used += file->GetSize();
    if (core->cache_used > core->cache_high) {
        // Files open elsewhere first, then most recent first; the address
        // settles ties so the order is strict.
        std::sort(core->cached.begin(), core->cached.end(), [](const File_c* a, const File_c* b) {
            const bool a_shared = a->GetOpenCount() > 1;
            const bool b_shared = b->GetOpenCount() > 1;
            if (a_shared != b_shared) return a_shared;
            if (a->last_use != b->last_use) return a->last_use > b->last_use;
            return std::less<const File_c*>()(a, b);
        });
        while (!core->cached.empty() && core->cache_used > core->cache_low) {
            File_c* last = core->cached.back();
            if (last->GetOpenCount() > 1) break;  // held elsewhere: nothing behind it may go
            core->cache_used -= last->GetSize();
            last->cache_index = -1;
            core->cached.pop_back();
            FileClose(last);
        }
        for (std::size_t i = 0; i < core->cached.size(); ++i)
            core->cached[i]->cache_index = static_cast<std::int32_t>(i);
    }
    if (core->cached.size() == core->cached.capacity()) core->cached.reserve(core->cached.size() + 17);
    core->cached.push_back(file);
    file->cache_index = static_cast<std::int32_t>(core->cached.size() - 1);
    file->last_use = platform::timeGetTime();
}

void ModuleCore_c::remove_cached(std::size_t index) {
    File_c* file = cached[index];
    File_c* last = cached.back();
    cached[index] = last;
    last->cache_index = static_cast<std::int32_t>(index);
    cached.pop_back();
    cache_used -= file->GetSize();
    file->cache_index = -1;
}

void ModuleCore_c::on_file_removed(File_c* file) {
    ModuleCore_c* core = g_core;
    if (core == nullptr || file == nullptr) return;
    const std::int32_t index = file->cache_index;
    if (index < 0 || static_cast<std::size_t>(index) >= core->cached.size() || core->cached[index] != file) return;
    // The file is being unregistered or destroyed: its content goes with it,
    // and closing a file in the middle of its destruction is not safe, so
    // the cache only lets go of it.
    core->remove_cached(static_cast<std::size_t>(index));
}

void ModuleCore_c::drop_cached_file(const char* name) {
    if (name == nullptr) return;
    const char* slash = std::strrchr(name, '\\');
    const char* other = std::strrchr(name, '/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
    drop_cached(FileFind(slash != nullptr ? slash + 1 : name));
}

void ModuleCore_c::drop_cached(File_c* file) {
    if (file == nullptr) return;
    const std::int32_t index = file->cache_index;
    if (index < 0 || static_cast<std::size_t>(index) >= cached.size() || cached[index] != file) return;
    remove_cached(static_cast<std::size_t>(index));
    FileClose(file);
}

void ModuleCore_c::close_file_cache() {
    if ((flags & CORE_CACHE_INSTALLED) == 0) return;
    flags &= ~CORE_CACHE_INSTALLED;
    FileOpenedCallbacks().Remove(&ModuleCore_c::on_file_opened);
    FileReleasedCallbacks().Remove(&ModuleCore_c::on_file_removed);
    std::vector<File_c*> files;
    files.swap(cached);
    for (File_c* file : files) {
        file->cache_index = -1;
        FileClose(file);
    }
    cached.reserve(16);
    cache_used = 0;
}
