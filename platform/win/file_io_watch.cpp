// Folder change notifications (ReadDirectoryChangesW) over inotify.
#include "platform/win/file_io_internal.h"

#include "platform/win/system.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform::fileio {

// Turns inotify events into Win32 change records for one directory handle. ReadDirectoryChangesW
// builds the state on its first call and keeps it in the handle's FileObject. From there, collect
// reads events into the change queue and deliver packs queued changes into the caller's buffer.
// Without an OVERLAPPED both steps run inside that call; with one, the buffer is only noted, and
// GetOverlappedResult later does the collecting and delivering on the caller's own thread. Changes
// that are not delivered stay queued between calls.
struct WatchState {
    int inotify = -1;
    bool subtree = false;
    std::uint32_t mask = 0;
    DWORD filter = 0;
    std::string root;                      // real path of the watched folder
    std::map<int, std::string> folders;    // watch descriptor → path relative to root
    std::deque<std::pair<DWORD, std::u16string>> changes;  // not yet delivered
    // The queued request.
    void* buffer = nullptr;
    DWORD length = 0;
    OVERLAPPED* overlapped = nullptr;

    // Closing the inotify descriptor also drops every watch added to it, so the entries in
    // `folders` need no removal of their own.
    ~WatchState() {
        if (inotify >= 0) ::close(inotify);
    }

    // Watches one folder, given relative to the root (empty for the root itself), and with
    // `subtree` calls itself for each folder inside. inotify watches are not recursive, so each
    // level needs its own descriptor. A path that cannot be watched is skipped without an error.
    void add(const std::string& relative) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        const int wd = ::inotify_add_watch(inotify, path.c_str(), mask | IN_ONLYDIR);
        if (wd < 0) return;
        folders[wd] = relative;
        if (!subtree) return;
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) return;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = relative.empty() ? name : relative + "/" + name;
            struct stat st;
            // lstat does not follow symbolic links, so a link to a folder is not entered and a
            // link pointing back up cannot make the recursion endless.
            if (::lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) add(child);
        }
        ::closedir(d);
    }

    // Moves what inotify has into `changes`; waits first when asked.
    void collect(bool wait) {
        // Changes left over from an earlier call are enough to answer with, so it blocks only when
        // the queue is empty.
        if (wait && changes.empty()) {
            pollfd p{inotify, POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        }
        alignas(inotify_event) char buf[8192];
        for (;;) {
            // The descriptor is non-blocking: once drained, read fails instead of waiting, and
            // that ends the loop.
            const ssize_t n = ::read(inotify, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                // Events vary in size: `len` counts the name with its padding of zero bytes, so
                // the step uses it rather than the length of the name.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                const auto folder = folders.find(ev->wd);
                // An event without a name concerns the watched folder itself or the queue, not an
                // entry in the folder, and gives no record.
                if (folder == folders.end() || ev->len == 0) continue;
                const std::string name = ev->name;
                const std::string relative = folder->second.empty() ? name : folder->second + "/" + name;
                // Done before the filter below, because a new folder must be watched even when its
                // creation is not reported. Adding to the map leaves the `folder` iterator valid.
                if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && subtree) add(relative);
                DWORD action = 0;
                if (ev->mask & (IN_CREATE)) action = FILE_ACTION_ADDED;
                else if (ev->mask & IN_DELETE) action = FILE_ACTION_REMOVED;
                else if (ev->mask & IN_MOVED_FROM) action = FILE_ACTION_RENAMED_OLD_NAME;
                else if (ev->mask & IN_MOVED_TO) action = FILE_ACTION_RENAMED_NEW_NAME;
                else if (ev->mask & (IN_MODIFY | IN_ATTRIB)) action = FILE_ACTION_MODIFIED;
                // The mask always includes creations and moves, so a caller who asked only for
                // writes, say, has those name changes dropped here.
                const bool names = (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) != 0;
                if (action == 0 || (action != FILE_ACTION_MODIFIED && !names)) continue;
                std::u16string wide = toUtf16(relative);
                for (char16_t& c : wide)
                    if (c == u'/') c = u'\\';
                changes.emplace_back(action, std::move(wide));
            }
        }
    }

    // Writes as many changes as fit; answers the bytes written.
    DWORD deliver(void* out, DWORD size) {
        auto* base = static_cast<unsigned char*>(out);
        DWORD used = 0;
        FILE_NOTIFY_INFORMATION* last = nullptr;
        while (!changes.empty()) {
            const auto& [action, name] = changes.front();
            const DWORD nameBytes = static_cast<DWORD>(name.size() * sizeof(char16_t));
            // The header and the name, rounded up to a multiple of 4 so that the next record is
            // aligned: a five-letter name takes 12 + 10 = 22 bytes, so the record is 24.
            const DWORD record = (offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameBytes + 3) & ~3u;
            if (used + record > size) break;
            auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(base + used);
            info->NextEntryOffset = 0;
            info->Action = action;
            info->FileNameLength = nameBytes;
            std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                        name.data(), nameBytes);
            // The offset is filled in only once a following record is really written, so the last
            // record keeps 0, which marks the end of the list.
            if (last != nullptr)
                last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(info) -
                                                           reinterpret_cast<unsigned char*>(last));
            last = info;
            used += record;
            // `action` and `name` refer into the front element, so it may go only after they have
            // been copied out.
            changes.pop_front();
        }
        return used;
    }
};

// The header only declares WatchState; deleting it here, where the type is complete, runs the
// destructor that closes the descriptor.
void destroyWatch(WatchState* watch) { delete watch; }

}  // namespace platform::fileio

namespace platform {

using fileio::FileObject;
using fileio::WatchState;

namespace {

constexpr std::uintptr_t kStatusPending = 0x103;

std::uint32_t maskFor(DWORD filter) {
    std::uint32_t mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE)) mask |= IN_MODIFY;
    if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB;
    // Folders made later must be seen to be watched too.
    return mask | IN_CREATE | IN_MOVED_TO;
}

}  // namespace

BOOL ReadDirectoryChangesW(HANDLE directory, void* buffer, DWORD length, BOOL watchSubtree,
                           DWORD filter, DWORD* returned, OVERLAPPED* overlapped, void*) {
    if (returned != nullptr) *returned = 0;
    FileObject* f = fileio::fileOf(directory);
    if (f == nullptr) return FALSE;
    if (!f->isDirectory() || buffer == nullptr || length < sizeof(FILE_NOTIFY_INFORMATION) || filter == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A reference to the handle's own slot, so the assignment below stores the state there. Later
    // calls on the handle reuse it, along with the filter and subtree choice of the first call.
    WatchState*& watch = f->watch();
    if (watch == nullptr) {
        auto fresh = std::make_unique<WatchState>();
        fresh->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fresh->inotify < 0) {
            fileio::setErrorFromErrno(errno);
            return FALSE;
        }
        fresh->subtree = watchSubtree != FALSE;
        fresh->mask = maskFor(filter);
        fresh->filter = filter;
        fresh->root = f->path();
        fresh->add("");
        // Ownership passes to the file object only after the setup; on the early return above, the
        // unique_ptr frees the state.
        watch = fresh.release();
    }
    if (overlapped == nullptr) {
        DWORD used = 0;
        // A wake-up may bring only events that the filter drops, so it waits again until something
        // is delivered.
        while (used == 0) {
            watch->collect(true);
            used = watch->deliver(buffer, length);
        }
        if (returned != nullptr) *returned = used;
        return TRUE;
    }
    // Only records the request: `buffer` and `overlapped` must stay valid until
    // GetOverlappedResult completes it.
    watch->buffer = buffer;
    watch->length = length;
    watch->overlapped = overlapped;
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    if (transferred != nullptr) *transferred = 0;
    FileObject* f = fileio::fileOf(file);
    if (f == nullptr) return FALSE;
    WatchState* watch = f->watch();
    if (overlapped == nullptr || watch == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A completed request has been cleared from the watch, so asking again with the same
    // OVERLAPPED gives the stored byte count and reads no new changes.
    if (watch->overlapped != overlapped) {
        // Already completed: answer what it delivered.
        if (overlapped->Internal == 0) {
            if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD used = 0;
    do {
        watch->collect(wait != FALSE);
        used = watch->deliver(watch->buffer, watch->length);
    } while (used == 0 && wait);
    // Reached only without `wait`: the request stays pending and can be asked about again.
    if (used == 0) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    overlapped->Internal = 0;
    overlapped->InternalHigh = used;
    watch->overlapped = nullptr;
    watch->buffer = nullptr;
    if (transferred != nullptr) *transferred = used;
    return TRUE;
}

}  // namespace platform
