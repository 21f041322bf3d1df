/*
 * Answers a Windows-style wildcard search from a POSIX folder. Starting a search splits the
 * pattern into folder and mask, reads the folder, and keeps the sorted matches in a heap object
 * whose pointer is the handle. Later calls step an index through that list without reading the
 * folder again. The wide and the 8-bit calls share one path through templates and differ in the
 * overload that fills the caller's struct.
 */
#include "platform/win/find_file.h"

#include "platform/win/codepage.h"
#include "platform/win/file_io_internal.h"
#include "platform/win/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <vector>

namespace platform {

namespace {

// The stat result is taken while the folder is read, so later changes to the file do not show in
// the search. The name is held three ways: UTF-16 for the caller, UTF-8 for fillFromStat, and
// folded for matching and sorting.
struct FoundEntry {
    std::u16string name;
    std::string utf8;
    std::string folded;
    struct stat st;
};

class FindObject final : public KernelObject {
public:
    // A search has nothing to wait for, so a wait succeeds at once whatever the timeout.
    bool wait(DWORD) override { return true; }
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

bool isSep(char16_t c) { return c == u'/' || c == u'\\'; }

// Wildcard match of a folded name against a folded pattern.
bool wildcard(std::u16string_view name, std::u16string_view pattern) {
    // Only the last '*' is remembered: starP is its place, starN where its run ends. On a mismatch
    // the run grows by one character and matching resumes behind the star. With "abcb" against
    // "a*b", the first b uses up the pattern too early, so the run grows to "bc" and the last b
    // matches.
    std::size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

HANDLE startSearch(const char16_t* pattern) {
    if (pattern == nullptr || pattern[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view text = pattern;
    std::size_t split = std::u16string_view::npos;
    // The last separator of either kind ends the folder part and stays with it: "a\b\*.txt" gives
    // the folder "a\b\" and the mask "*.txt".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (isSep(text[i])) split = i;
    std::u16string folder(1, u'.');  // no folder: the current one
    std::u16string_view mask = text;
    if (split != std::u16string_view::npos) {
        folder = std::u16string(text.substr(0, split + 1));
        mask = text.substr(split + 1);
    } else if (text.size() >= 2 && text[1] == u':') {
        // A drive without a separator: "c:*.txt" looks in "c:" for "*.txt".
        folder = std::u16string(text.substr(0, 2));
        mask = text.substr(2);
    }
    std::string dir;
    if (!fileio::resolve(folder.c_str(), dir)) return INVALID_HANDLE_VALUE;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The pattern ended in a separator and names no entry. The folder is checked before this, so a
    // missing one still answers ERROR_PATH_NOT_FOUND.
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The mask is folded the same way as the names it is matched against. Taken literally, "*.*"
    // would demand a dot and miss a name such as "makefile".
    const std::u16string foldedMask =
        mask == u"*.*" ? std::u16string(u"*") : toUtf16(fileio::foldName(toUtf8(mask)));

    auto search = std::make_unique<FindObject>();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        fileio::setErrorFromErrno(errno, dir);
        return INVALID_HANDLE_VALUE;
    }
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const bool dots = name == "." || name == "..";
        if (dots && dir == "/") continue;
        FoundEntry entry;
        entry.name = toUtf16(name);
        // A longer name would leave cFileName no room for its ending zero; fill relies on this
        // limit.
        if (entry.name.size() >= MAX_PATH) continue;
        entry.folded = fileio::foldName(name);
        if (!wildcard(toUtf16(entry.folded), foldedMask)) continue;
        struct stat es;
        const std::string full = prefix + name;
        // A link whose target is gone fails stat, and lstat then describes the link itself. An
        // entry removed since readdir fails both and is left out.
        if (::stat(full.c_str(), &es) != 0 && ::lstat(full.c_str(), &es) != 0) continue;
        entry.st = es;
        entry.utf8 = name;
        search->entries.push_back(std::move(entry));
    }
    ::closedir(d);
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const auto rank = [](const FoundEntry& e) { return e.name == u"." ? 0 : e.name == u".." ? 1 : 2; };
    std::sort(search->entries.begin(), search->entries.end(), [&](const FoundEntry& a, const FoundEntry& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        // Names that differ only in case fold alike, so the exact name settles their order and the
        // result does not depend on readdir.
        if (a.folded != b.folded) return a.folded < b.folded;
        return a.name < b.name;
    });
    // The caller owns the object from here, until FindClose deletes it.
    return search.release();
}

FindObject* searchOf(HANDLE handle) {
    // INVALID_HANDLE_VALUE points to no object, so it is ruled out before dynamic_cast reads
    // through the pointer. A live handle of another kind makes the cast give null.
    auto* s = handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr : dynamic_cast<FindObject*>(handle);
    if (s == nullptr) SetLastError(fileio::kErrorInvalidHandle);
    return s;
}

template <class Data>
void fillCommon(const FoundEntry& e, Data* data) {
    fileio::fillFromStat(*data, e.st, e.utf8);
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
}

void fill(const FoundEntry& e, WIN32_FIND_DATAW* data) {
    fillCommon(e, data);
    std::copy(e.name.begin(), e.name.end(), data->cFileName);
    data->cFileName[e.name.size()] = 0;
    data->cAlternateFileName[0] = 0;
}

void fill(const FoundEntry& e, WIN32_FIND_DATAA* data) {
    fillCommon(e, data);
    const int n = WideCharToMultiByte(CP_ACP, 0, e.name.c_str(), -1, data->cFileName,
                                      sizeof data->cFileName, "?", nullptr);
    // A failed conversion gives an empty name instead of a partly written one.
    if (n <= 0) data->cFileName[0] = 0;
    data->cAlternateFileName[0] = 0;
}

template <class Data>
BOOL advance(HANDLE handle, Data* data) {
    FindObject* s = searchOf(handle);
    if (s == nullptr) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The index moves only when an entry is handed out, so calls after the last one keep answering
    // ERROR_NO_MORE_FILES.
    fill(s->entries[s->next++], data);
    return TRUE;
}

template <class Data>
HANDLE first(const char16_t* pattern, Data* data) {
    // Checked before the search starts, so this way out has no handle to free.
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = startSearch(pattern);
    if (h == INVALID_HANDLE_VALUE) return h;
    // startSearch gives no handle for an empty list, so this call has an entry to fill in and its
    // result is not needed.
    advance(h, data);
    return h;
}

}  // namespace

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) { return first(pattern, data); }

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
    return fileio::callWide(pattern, INVALID_HANDLE_VALUE, [&](const char16_t* w) { return first(w, data); });
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) { return advance(search, data); }
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) { return advance(search, data); }

BOOL FindClose(HANDLE search) {
    FindObject* s = searchOf(search);
    if (s == nullptr) return FALSE;
    delete s;
    return TRUE;
}

}  // namespace platform
