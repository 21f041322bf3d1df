// The change tracker: folder change notifications for registered files. The
// registry reloads nothing itself; the owners of changed data reload it in
// the changed callbacks.
#include "engine/qvt/kernel/files/file_system.h"

#include "engine/qvt/kernel/files/file_system_internal.h"
#include "engine/qvt/kernel/files/path.h"
#include "engine/qvt/kernel/fatal_error.h"

#include "engine/zv/application.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

// One folder is watched at a time. While a request is pending the system may write into overlapped
// and buffer, so both must keep their address; living in a function static gives them that.
struct Tracker {
    char folder[256] = {};
    HANDLE directory = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    alignas(4) unsigned char buffer[4096] = {};
    std::vector<std::string> ignored;  // extensions with their dot
};

Tracker& tracker() {
    static Tracker instance;
    return instance;
}

bool handle_ok(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Arms one asynchronous request for last-write changes in the folder and its subfolders. The
// zeroed OVERLAPPED names no event, so FileTrackerPoll asks through the directory handle. Clearing
// the buffer wipes the previous records: call this only after they have been walked.
void issueRequest(Tracker& t) {
    t.overlapped = OVERLAPPED{};
    std::memset(t.buffer, 0, sizeof t.buffer);
    ReadDirectoryChangesW(t.directory, t.buffer, 4094, TRUE, FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &t.overlapped,
                          nullptr);
}

void closeDirectory(Tracker& t) {
    if (handle_ok(t.directory)) CloseHandle(t.directory);
    t.directory = INVALID_HANDLE_VALUE;
}

// Tries to open the changed file until its writer lets go: up to 500 tries,
// 10 ms apart. Answers the tries made (501 when none worked).
int waitUntilReadable(const char* path, bool& opened) {
    int remaining = 500;
    opened = false;
    while (remaining-- > 0) {
        // Sharing only reading makes the open fail while a writer still holds the file, and that
        // failure is the test.
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr);
        // The pause follows a successful try too. A file that stays locked holds up the caller for
        // about 5 seconds (500 times 10 ms).
        zv::sleep(10);
        if (handle_ok(h)) {
            CloseHandle(h);
            opened = true;
            break;
        }
    }
    // The loop test has already decremented remaining: success on the first try leaves 499 and
    // answers 1, running out leaves -1 and answers 501.
    return 500 - remaining;
}

}  // namespace

namespace filesys {

// The ignore list goes as well, whereas FileTrackChanges keeps it when it switches folders.
void stopTracker() {
    Tracker& t = tracker();
    closeDirectory(t);
    t.ignored.clear();
}

}  // namespace filesys

void FileTrackChanges(const char* folder) {
    Tracker& t = tracker();
    closeDirectory(t);
    std::snprintf(t.folder, sizeof t.folder, "%s", folder != nullptr ? folder : "");
    // Backup semantics let CreateFileA open a folder; the overlapped flag lets the change request
    // run without blocking the frame.
    t.directory = CreateFileA(t.folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (!handle_ok(t.directory)) {
        t.directory = INVALID_HANDLE_VALUE;
        // Formatted into 256 characters, then logged.
        std::string text = std::string("FileTrackChanges - Can't open directory \"") + t.folder + "\" handle...";
        if (text.size() > 255) text.resize(255);
        QXE_LOG(zv::LOG_WARNING, u"FileTrackChanges", "%s", text.c_str());
        return;
    }
    issueRequest(t);
}

void FileTrackerSetIgnored(const char* extensions) {
    Tracker& t = tracker();
    t.ignored.clear();
    if (extensions == nullptr) return;
    std::string word;
    for (const char* p = extensions;; ++p) {
        // The terminator also ends a word, so the last one is stored. Doubled spaces leave empty
        // words, which are dropped.
        if (*p == ' ' || *p == 0) {
            if (!word.empty()) t.ignored.push_back(word.substr(0, 255));
            word.clear();
            if (*p == 0) break;
        } else {
            word += *p;
        }
    }
}

void FileTrackerPoll() {
    Tracker& t = tracker();
    if (!handle_ok(t.directory)) return;
    DWORD bytes = 0;
    // FALSE means no waiting: while the request is pending the call fails and the poll ends,
    // leaving the request armed.
    if (!GetOverlappedResult(t.directory, &t.overlapped, &bytes, FALSE)) return;
    for (DWORD offset = 0; bytes > 0 && offset + sizeof(FILE_NOTIFY_INFORMATION) <= sizeof t.buffer;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(t.buffer + offset);
        // The name keeps only its characters below 256.
        char name[260];
        std::size_t n = 0;
        // FileNameLength counts bytes and the name has no terminator, hence the halving here and
        // the 0 written after the loop.
        const DWORD units = info->FileNameLength / 2;
        const unsigned char* raw = t.buffer + offset + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        for (DWORD i = 0; i < units && n < sizeof name - 1; ++i) {
            if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + 2 * i + 2 > sizeof t.buffer) break;
            char16_t c;
            std::memcpy(&c, raw + 2 * i, 2);
            if (c < 256) name[n++] = static_cast<char>(c);
        }
        name[n] = 0;
        char full[520];
        std::snprintf(full, sizeof full, "%s\\%s", t.folder, name);
        Path_c path(full);
        char extension[FixedString_c::kSize];
        path.GetExt(extension);
        bool counts = FileExists(name);
        // The comparison is exact, dot and letter case included.
        for (const std::string& ignored : t.ignored)
            if (ignored == extension) counts = false;
        if (counts && info->Action == FILE_ACTION_MODIFIED) {
            bool opened = false;
            const int tries = waitUntilReadable(full, opened);
            if (tries > 10)
                QXE_LOG(zv::LOG_WARNING, u"FileTracker", "FileTracker: Trying to refresh [%s]( %d lock-test failed ).", full, tries);
            if (opened) {
                char bare[FixedString_c::kSize];
                // The stamp moves first, so callbacks already see a changed registry.
                filesys::touchRegistry();
                // The name lies in a local buffer, so a callback that needs it later must copy it.
                FileChangedCallbacks().Call(path.GetFileName(bare));
            }
        }
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
    }
    // Re-armed last, because this clears the records just walked.
    issueRequest(t);
}

void FileTrackerStop() { filesys::stopTracker(); }
