// The file registry: look-up, opening, registration, removal, the folder scan
// and the file module.
#include "engine/qvt/kernel/files/file_system.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_stamp.h"
#include "engine/qvt/kernel/files/file_system_internal.h"
#include "engine/qvt/kernel/files/path.h"

#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include "platform/win/find_file.h"
#include "platform/window/window.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace filesys {

// The static is built on the first call, so code that runs during static start-up of other source
// files also gets a finished registry.
Registry& registryInstance() {
    static Registry instance;
    return instance;
}

// Copies at most size - 1 characters and ends the result with a zero, so size must be at least 1.
// With size 4, "ABCDE" becomes "abc". A null text gives an empty string, which findExact then
// treats as no key.
void lowerInto(char* out, std::uint32_t size, const char* text) {
    std::uint32_t n = 0;
    // std::tolower is undefined for negative values, so each char goes through unsigned char
    // before the call; bytes above 127 would otherwise arrive negative where char is signed.
    if (text != nullptr)
        for (; n + 1 < size && text[n] != 0; ++n)
            out[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    out[n] = 0;
}

// Drops one holder. The file is unloaded when no holder is left, and deleted as well if it is on
// the orphan list, that is, if FileRemovePath has already taken it out of the table. The caller
// must not touch the pointer afterwards unless it knows the file is still registered or held.
void releaseOpen(File_c* file) {
    std::int32_t& count = FileRegistryAccess::openCount(file);
    // An extra close on a count of zero does not push it below zero; it falls through to the
    // unload again.
    if (count > 0) --count;
    if (count != 0) return;
    file->Unload();
    auto& orphans = registry().orphans;
    for (auto it = orphans.begin(); it != orphans.end(); ++it) {
        if (*it == file) {
            orphans.erase(it);
            delete file;
            return;
        }
    }
}

void reportReadError(const File_c* file) { FileReadErrorCallbacks().Call(file->GetName()); }

// The key must already be lower-cased and is compared whole: no folder is cut off here, unlike in
// lookUp. Null and empty keys answer null.
File_c* findExact(const char* key) {
    if (key == nullptr || key[0] == 0) return nullptr;
    // The read-only look-up: no slot is handed out for writing, so the table
    // has nothing to check at its next call.
    const auto* slot = std::as_const(registry().files).find(key);
    return slot != nullptr ? slot->value : nullptr;
}

File_c* findExact(const char* key, std::size_t length) {
    const FileSlot* slot = findSlot(key, length);
    return slot != nullptr ? slot->value : nullptr;
}


}  // namespace filesys

using namespace filesys;

namespace {

using Access = FileRegistryAccess;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Eight bytes of a name lowered at once (ASCII letters only), and a byte
// mask (high bit of each byte) of the separators among them.
struct LoweredWord {
    std::uint64_t lowered;
    std::uint64_t separators;
};

LoweredWord lowerWord(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // Per byte, without carries between bytes: at least 'A', above 'Z', and
    // the byte's own high bit (such a byte is no letter).
    const std::uint64_t x = w & kLow7;
    // Adding 0x3F sets a byte's high bit from 'A' (0x41) upwards, and adding 0x25 on the next line
    // sets it from '[' (0x5B) upwards. The largest sums are 0xBE and 0xA4, so no byte carries into
    // its neighbour.
    const std::uint64_t fromA = x + kOnes * (0x80 - 'A');
    const std::uint64_t pastZ = x + kOnes * (0x80 - 'Z' - 1);
    // What remains is 0x80 in each byte that holds a capital letter. For 'Q' (0x51) the sums are
    // 0x90 and 0x76, so the bit stays; for '[' they are 0x9A and 0x80, so it is cleared.
    const std::uint64_t upper = fromA & ~pastZ & ~w & kHigh;
    // Exactly the zero bytes of t: the high bit set.
    const auto zeros = [](std::uint64_t t) { return ~(((t & kLow7) + kLow7) | t | kLow7); };
    // Shifting 0x80 right by two gives 0x20, the ASCII case bit, so 'Q' (0x51) becomes 'q' (0x71).
    // The XOR turns bytes equal to a separator into zero, which the lambda then marks.
    return {w | (upper >> 2), zeros(w ^ (kOnes * '\\')) | zeros(w ^ (kOnes * '/'))};
}

// The file registered under the bare name of the lower-cased text, else (when
// asked) under the whole lower-cased text. The text is taken as a path
// (Path_c) takes it: cut to its first 259 characters, the name after the
// last separator. Lowered as std::tolower lowers in the C locale the process
// keeps (ASCII letters), eight bytes a step within the text's length.
File_c* lookUp(const char* name, bool wholeTextToo, const FileSlot** where = nullptr) {
    // The caller's place is cleared first, so that every early return and every miss leaves it
    // null.
    if (where != nullptr) *where = nullptr;
    if (name == nullptr) return nullptr;
    char lowered[FixedString_c::kSize];
    const std::uint32_t length = static_cast<std::uint32_t>(::strnlen(name, FixedString_c::kSize - 1));
    std::uint32_t start = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (length >= 8) {
            // The last word may overlap the one before it: lowering twice is lowering once.
            for (std::uint32_t at = 0;; at += 8) {
                // The last step moves back to end exactly at the text's end. With 11 characters
                // the words start at 0 and 3: the second would start at 8, but 8 + 8 exceeds 11.
                // No byte past the text is read.
                if (at + 8 > length) at = length - 8;
                std::uint64_t w;
                std::memcpy(&w, name + at, 8);
                const LoweredWord word = lowerWord(w);
                std::memcpy(lowered + at, &word.lowered, 8);
                // On a little-endian machine a later character sits in a higher byte, so the
                // highest set bit marks the last separator of the word. With one at byte 3, bit 31
                // is set, 32 zeros lead, (63 - 32) / 8 is 3, and the name starts at 4.
                if (word.separators != 0)
                    start = std::max(start, at + (63u - static_cast<std::uint32_t>(std::countl_zero(word.separators))) / 8 + 1);
                if (at + 8 == length) break;
            }
        }
    }
    // Texts under eight characters cannot fill one word, and on a big-endian machine the byte
    // order would break the position arithmetic above, so both go one character at a time with the
    // same result.
    if (length < 8 || std::endian::native != std::endian::little) {
        for (std::uint32_t i = 0; i < length; ++i) {
            const char c = name[i];
            if (isSeparator(c)) start = i + 1;
            lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    lowered[length] = 0;
    const FileSlot* slot = findSlot(lowered + start, length - start);
    // The whole text is tried only if it held a separator; with start at 0 it is the key that has
    // just missed. It finds files registered under names that include a folder, as walk makes them
    // when relativeNames is set. "Maps\A.dat" is tried as "a.dat", then as "maps\a.dat".
    if ((slot == nullptr || slot->value == nullptr) && wholeTextToo && start != 0) slot = findSlot(lowered, length);
    if (slot == nullptr || slot->value == nullptr) return nullptr;
    if (where != nullptr) *where = slot;
    return slot->value;
}

// One more holder: loads the file first when nothing holds it. Answers the
// open count.
std::int32_t addOpen(File_c* file) {
    // The count is taken by reference and raised in place. Load is called only when the file is
    // neither loaded nor held, and a failed load leaves the count as it was, so an answer of 0
    // means the open failed.
    std::int32_t& count = Access::openCount(file);
    if (file->IsLoaded() || count > 0 || file->Load()) ++count;
    return count;
}

bool startsWithText(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Takes the file's slot out of the file table when it is the file's.
void unregister(File_c* file) {
    // Another file may be registered under the same name, so the slot is emptied only if it holds
    // this very object. The stamp moves only when something was really taken out.
    const auto* slot = std::as_const(registry().files).find(file->GetName());
    if (slot != nullptr && slot->value == file) {
        registry().files.remove(file->GetName());
        touchRegistry();
    }
}

// The extension of a registered name as Path_c tells it.
bool hasExtension(const File_c* file, const char* extension) {
    // The extension is compared exactly, case included, in the form Path_c::GetExt gives it. A
    // null extension matches no file.
    if (extension == nullptr) return false;
    Path_c path(file->GetName());
    char ext[FixedString_c::kSize];
    return std::strcmp(path.GetExt(ext), extension) == 0;
}

template <class F>
void forEachFile(F&& f) {
    auto& files = registry().files;
    // The callback gets registered files only; slots marked removed or holding null are passed
    // over. Slots are read through a const view, so the walk itself writes nothing to the table.
    files.for_each_filled([&](std::uint32_t i) {
        const auto& s = std::as_const(files).slot(i);
        if (!s.removed && s.value != nullptr) f(s.value);
    });
}

}  // namespace

// ---- callback lists ---------------------------------------------------------------

Callbacker_T<File_c*>& FileOpenedCallbacks() {
    // Each list is a function-local static, built on first use, so a listener may be added from
    // another file's static start-up code.
    static Callbacker_T<File_c*> list;
    return list;
}
Callbacker_T<File_c*>& FileReleasedCallbacks() {
    static Callbacker_T<File_c*> list;
    return list;
}
Callbacker_T<const char*>& FileReadErrorCallbacks() {
    static Callbacker_T<const char*> list;
    return list;
}
Callbacker_T<const char*>& FileChangedCallbacks() {
    static Callbacker_T<const char*> list;
    return list;
}
Callbacker_T<void>& FileRegistryReadyCallbacks() {
    static Callbacker_T<void> list;
    return list;
}

// ---- look-up and opening -------------------------------------------------------------

bool FileOpen(File_c* file) {
    if (file == nullptr) return false;
    // The opened callbacks run whatever the load gave; the return value tells whether the file is
    // really held. A caller that gets true owes one FileClose.
    const std::int32_t count = addOpen(file);
    FileOpenedCallbacks().Call(file);
    return count != 0;
}

File_c* FileOpenByName(const char* name) {
    // Tries the bare name first and the whole text second, so a name with a folder in front still
    // finds a file registered without one. A file that is found but fails to load is logged and
    // answered as null, without calling the callbacks.
    File_c* file = lookUp(name, true);
    if (file == nullptr) return nullptr;
    if (addOpen(file) == 0) {
        QXE_LOG(zv::LOG_ERROR, u"FileOpenByName", "CAN'T OPEN FILE %s", name);
        return nullptr;
    }
    FileOpenedCallbacks().Call(file);
    return file;
}

// Copies a file's content into the caller's buffer and leaves no holder behind. The buffer is
// emptied first, so old content does not survive a null file.
bool FileReadWhole(File_c* file, std::vector<std::uint8_t>& out) {
    out.clear();
    // A file of no bytes still answers a place for them, as its content does.
    if (out.capacity() == 0) out.reserve(256);
    if (file == nullptr) return false;
    // The direct read is taken only if nothing would notice the difference: the file is not
    // loaded, has no holder, and no listener waits for opened files. Otherwise the file goes
    // through a normal open and close.
    if (!file->IsLoaded() && file->GetOpenCount() <= 0 && FileOpenedCallbacks().empty()) {
        // What the open would have loaded and the close freed again.
        if (file->ReadWhole(out)) return true;
        QXE_LOG(zv::LOG_ERROR, u"FileOpenByName", "CAN'T OPEN FILE %s", file->GetName());
        return false;
    }
    if (addOpen(file) == 0) {
        QXE_LOG(zv::LOG_ERROR, u"FileOpenByName", "CAN'T OPEN FILE %s", file->GetName());
        return false;
    }
    FileOpenedCallbacks().Call(file);
    const auto* bytes = static_cast<const std::uint8_t*>(file->GetData());
    // The copy must come before releaseOpen, which may unload the content that bytes points to.
    // After that the pointer is only compared with null.
    if (bytes != nullptr) out.assign(bytes, bytes + file->GetSize());
    releaseOpen(file);
    return bytes != nullptr;
}

void FileClose(File_c* file) {
    if (file != nullptr) releaseOpen(file);
}

// Looks the name up as FileOpenByName does, but adds no holder here and calls no opened callbacks.
FileStored_c* FileOpenStreamByName(const char* name) {
    File_c* file = lookUp(name, true);
    return file != nullptr ? file->OpenStream() : nullptr;
}

File_c* FileFind(const char* name) { return lookUp(name, false); }

// Also hands back the slot where the file was found, so that FileReplace can swap it without a
// second look-up. On a miss the place holds null, which FileReplace takes as a request to look up
// by name.
File_c* FileFind(const char* name, FileRegistryPlace* place) {
    const FileSlot* slot = nullptr;
    File_c* file = lookUp(name, false, &slot);
    if (place != nullptr) place->slot = slot;
    return file;
}

bool FileExists(const char* name) { return lookUp(name, false) != nullptr; }

// The name is matched as given, only lower-cased: a folder in front is not cut off, so
// "maps\a.dat" does not find a file registered as "a.dat".
const char* FileGetDirectory(const char* name) {
    char key[File_c::kNameSize];
    lowerInto(key, sizeof key, name);
    File_c* file = findExact(key);
    return file != nullptr ? file->GetDirectory() : nullptr;
}

// On false, out is left untouched. On true it holds the folder's text, or an empty string if the
// file has no folder.
bool FileGetDirectoryW(const char16_t* name, char16_t (&out)[260]) {
    if (name == nullptr) return false;
    char16_t lower[260];
    std::uint32_t n = 0;
    // Lower-cases only ASCII letters, before narrowing, and keeps at most 259 characters plus the
    // ending zero.
    for (; n < 259 && name[n] != 0; ++n) {
        const char16_t c = name[n];
        lower[n] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    lower[n] = 0;
    char key[260];
    zv::wideToAnsi(lower, key, sizeof key);
    File_c* file = findExact(key);
    if (file == nullptr) return false;
    zv::ansiToWide(file->GetDirectory() != nullptr ? file->GetDirectory() : "", out, 260);
    return true;
}

// ---- registration ---------------------------------------------------------------------

const char* FilePathTableString(const char* folder) {
    if (folder == nullptr) return nullptr;
    auto& paths = registry().paths;
    if (auto* slot = paths.find(folder); slot != nullptr && slot->value != nullptr) return slot->value;
    auto text = std::make_unique<char[]>(kPathSize);
    std::strncpy(text.get(), folder, kPathSize - 1);
    text[kPathSize - 1] = 0;
    // The buffer is released to the table only after a successful insert; otherwise the unique_ptr
    // frees it and null is answered.
    if (paths.insert(text.get(), text.get()) != StringHash_T<kPathSlots, char*>::inserted) return nullptr;
    return text.release();
}

std::uint32_t FileTableSlotCount() { return kFileSlots; }

std::uint32_t FileTableNextSlot(std::uint32_t index) { return registry().files.next_filled(index); }

std::uint64_t FileRegistryStamp() { return registry().stamp; }

File_c* FileTableSlot(std::uint32_t index) {
    if (index >= kFileSlots) return nullptr;
    const auto& s = std::as_const(registry().files).slot(index);  // read only: no slot handed out
    return s.removed ? nullptr : s.value;
}

// On true the registry owns the file. On false it still belongs to the caller, as walk shows by
// deleting a refused file, and its name has been emptied.
bool FileRegister(File_c* file) {
    if (file == nullptr) return false;
    char* name = Access::name(file);
    const int r = registry().files.insert(file, name);
    if (r == StringHash_T<kFileSlots, File_c*>::inserted) {
        touchRegistry();
        return true;
    }
    // A full table is reported once for the registry's lifetime, so a large scan does not repeat
    // the warning for every further file.
    if (r == StringHash_T<kFileSlots, File_c*>::full && !registry().overflowReported) {
        registry().overflowReported = true;
        Warning("%s", "file hash overflow");
    }
    name[0] = 0;
    return false;
}

namespace {

bool excludedFile(const char* name) {
    char key[kPathSize];
    lowerInto(key, sizeof key, name);
    const auto* slot = registry().excludedFiles.find(key);
    return slot != nullptr && slot->value != nullptr;
}

// An entry matches anywhere in the folder's text, not just at its start. The comparison respects
// case, and walk passes folder names already lower-cased.
bool excludedFolder(const char* folder) {
    char16_t wide[kPathSize];
    zv::ansiToWide(folder, wide, kPathSize);
    const std::u16string_view text(wide);
    const Registry& r = registry();
    for (std::uint32_t i = 0; i < r.excludedDirectoryCount; ++i) {
        const zv::FilePath& dir = r.excludedDirectories[i];
        // An empty entry has to be skipped, since empty text is found in every string and would
        // exclude every folder.
        if (!dir.empty() && text.find(std::u16string_view(dir.c_str(), dir.length())) != std::u16string_view::npos)
            return true;
    }
    return false;
}

// Walks one folder (its text ends with a separator), registering files and
// descending into subfolders as they come.
void walk(const char* folder, bool recurse, bool relativeNames, FileAddCallback add) {
    char pattern[kPathSize + 2];
    std::snprintf(pattern, sizeof pattern, "%s*", folder);
    platform::WIN32_FIND_DATAA data;
    platform::HANDLE h = platform::FindFirstFileA(pattern, &data);
    if (h == platform::INVALID_HANDLE_VALUE) return;
    // All files of this folder share this one stored text as their directory.
    const char* directory = FilePathTableString(folder);
    do {
        if ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // In a do-while loop, continue jumps to the condition, so FindNextFileA still moves on
            // to the next entry.
            if (excludedFile(data.cFileName)) continue;
            char name[kPathSize * 2];
            if (relativeNames) {
                // The folder's text after the data root and its separator.
                const char* root = registry().dataRoot;
                std::size_t skip = std::strlen(root);
                // With root "c:\data" and folder "c:\data\maps\", skip is 7, then 8 after the
                // separator, and "a.dat" is named "maps\a.dat". A folder that does not begin with
                // the root's text has nothing but leading separators cut.
                if (std::strncmp(folder, root, skip) != 0) skip = 0;
                while (isSeparator(folder[skip])) ++skip;
                std::snprintf(name, sizeof name, "%s%s", folder + skip, data.cFileName);
            } else {
                std::snprintf(name, sizeof name, "%s", data.cFileName);
            }
            const std::uint64_t time = platform::fileTimeValue(data.ftCreationTime);
            auto* file = new FileOnDisk_c(directory, name, data.nFileSizeLow, time);
            // True from the callback means it has taken the file over; a refused file is still
            // ours to delete.
            if (!add(file)) delete file;
            continue;
        }
        // Following "." or ".." would walk the same folder or its parent again without end.
        if (!recurse || std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
        char sub[kPathSize];
        char lowerName[kPathSize];
        lowerInto(lowerName, sizeof lowerName, data.cFileName);
        // snprintf answers the length the full text would need, so a result of sizeof sub or more
        // means the path was cut. Walking a cut path could reach a different folder.
        const int n = std::snprintf(sub, sizeof sub, "%s%s\\", folder, lowerName);
        if (n < 0 || n >= static_cast<int>(sizeof sub)) {
            // Its whole tree is left out: say which.
            QXE_LOG(zv::LOG_ERROR, u"FileScanDirectory", "Folder path too long, skipped with its contents: %s%s",
                    folder, data.cFileName);
            continue;
        }
        if (excludedFolder(sub)) continue;
        FilePathTableString(sub);
        walk(sub, recurse, relativeNames, add);
    } while (platform::FindNextFileA(h, &data));
    platform::FindClose(h);
}

}  // namespace

// Walks a folder on disk and hands each file to add, or to FileRegister if add is null. False
// means that the folder does not exist or that its text is already in the path table.
bool FileScanDirectory(const char* folder, bool recurse, bool relativeNames, FileAddCallback add) {
    const platform::DWORD attributes = platform::GetFileAttributesA(folder);
    if (folder == nullptr || attributes == platform::INVALID_FILE_ATTRIBUTES ||
        (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) {
        QXE_LOG(zv::LOG_ERROR, u"FileScanDirectory", "Path not found %s", folder != nullptr ? folder : "");
        return false;
    }
    if (add == nullptr) add = &FileRegister;
    char path[kPathSize];
    // One byte less than the buffer is offered, which leaves room for the separator that strcat
    // may add.
    lowerInto(path, kPathSize - 1, folder);
    // A separator ends the folder's text unless the last piece is empty (the
    // text ends with one) or begins with a blank.
    std::size_t last = 0;
    // For "c:\data" last is 3 and points at 'd', so a separator is added; for "c:\data\" last is
    // 8, the ending zero, and the text stays as it is.
    for (std::size_t i = 0; path[i] != 0; ++i)
        if (isSeparator(path[i])) last = i + 1;
    if (path[last] != 0 && path[last] != ' ') std::strcat(path, "\\");
    // The path table doubles as the list of folders already scanned. Since walk stores subfolders
    // too, asking for one of them after its parent also answers false.
    if (auto* slot = registry().paths.find(path); slot != nullptr && slot->value != nullptr) return false;
    FilePathTableString(path);
    walk(path, recurse, relativeNames, add);
    return true;
}

bool FileRegisterFolder(const char* folder) {
    const bool scanned = FileScanDirectory(folder, true, false, &FileRegister);
    // Listeners are told even if the scan failed; only the return value carries that.
    FileRegistryReadyCallbacks().Call();
    return scanned;
}

bool FileAddOneFile(const char* path) {
    if (path == nullptr) return false;
    Path_c lower(path);
    lower.ToLower();
    char bare[FixedString_c::kSize];
    lower.GetFileName(bare);
    // A file already registered under this bare name counts as success, even if it came from
    // another folder.
    if (findExact(bare) != nullptr) return true;
    char drive[FixedString_c::kSize], folder[FixedString_c::kSize * 2];
    lower.GetDrive(drive);
    // strcpy returns the start of folder, so strlen gives the drive's length and the directory is
    // written right behind it. The buffer is twice the usual size to hold both.
    lower.GetDirectory(folder + std::strlen(std::strcpy(folder, drive)));
    const char* directory = folder[0] != 0 ? FilePathTableString(folder) : nullptr;
    if (folder[0] != 0 && directory == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"FileAddOneFile", "FileAddOneFile - unknown path hash error!");
        return false;
    }
    // No folder scan has supplied a size or creation time here, so both are passed as 0.
    auto* file = new FileOnDisk_c(directory, bare, 0, 0);
    if (registry().files.insert(file, Access::name(file)) != StringHash_T<kFileSlots, File_c*>::inserted) {
        QXE_LOG(zv::LOG_ERROR, u"FileAddOneFile", "FileAddOneFile - unknown file hash error!");
        delete file;
        return false;
    }
    // The insert above bypasses FileRegister, so the stamp has to be moved here.
    touchRegistry();
    return true;
}

bool FileAddOneFileW(const char16_t* path) {
    if (path == nullptr) return false;
    zv::FilePath normal;
    zv::normalizePath(normal, path, zv::NORMALIZE_CANONICAL);
    char narrow[260];
    zv::wideToAnsi(normal.c_str(), narrow, sizeof narrow);
    return FileAddOneFile(narrow);
}

// Listeners are called first, while the file is whole and still registered; unregister then needs
// its name, so the delete comes last. The open count is not consulted, so nobody may still be
// using the file.
void FileRemove(File_c* file) {
    if (file == nullptr) return;
    FileReleasedCallbacks().Call(file);
    unregister(file);
    delete file;
}

namespace {

// FileReplace; `slot`, when not null, is where a look-up found the file.
bool replaceRegistered(File_c* registered, File_c* replacement, const FileSlot* slot) {
    // With one side missing this is a plain removal or registration; both calls accept null.
    if (registered == nullptr || replacement == nullptr) {
        FileRemove(registered);
        return FileRegister(replacement);
    }
    FileReleasedCallbacks().Call(registered);
    // The removal and the insert, when the table can do them as one.
    auto& files = registry().files;
    // The known slot saves a look-up; without it the table searches by the old file's name. Either
    // way the old file must stay alive until the table has let go of it, so it is deleted only
    // after the swap.
    if (slot != nullptr ? files.replace_at(slot, registered, replacement, Access::name(replacement))
                        : files.replace(registered->GetName(), registered, replacement, Access::name(replacement))) {
        touchRegistry();
        delete registered;
        return true;
    }
    // If the table cannot swap in one step, the slot is emptied first and the new file is inserted
    // as usual. The old file is gone by then, so a false answer leaves neither registered and the
    // replacement with the caller.
    unregister(registered);
    delete registered;
    return FileRegister(replacement);
}

}  // namespace

bool FileReplace(File_c* registered, File_c* replacement) { return replaceRegistered(registered, replacement, nullptr); }

bool FileReplace(File_c* registered, File_c* replacement, const FileRegistryPlace& place) {
    return replaceRegistered(registered, replacement, static_cast<const FileSlot*>(place.slot));
}

// Takes the file out of the table without deleting it or telling listeners; the caller owns it
// from then on.
void FileUnregister(File_c* file) {
    if (file != nullptr) unregister(file);
}

void FileRemoveAll() {
    Registry& r = registry();
    // Files go before the folder texts freed below, because they point at them. The released
    // callbacks are not called here.
    forEachFile([](File_c* file) { delete file; });
    clearTable(r.files);
    touchRegistry();
    for (std::uint32_t i = 0; i < kPathSlots; ++i) {
        auto& s = r.paths.slot(i);
        if (!s.removed && s.value != nullptr) delete[] s.value;
    }
    clearTable(r.paths);
}

bool FileRemovePath(const char* prefix) {
    if (prefix == nullptr) return false;
    // The extra byte leaves room for the separator added below, even when snprintf has filled its
    // whole share.
    char folder[kPathSize + 1];
    std::snprintf(folder, kPathSize, "%s", prefix);
    const std::size_t n = std::strlen(folder);
    // The closing separator keeps the match to whole folder names: without it "c:\maps" would also
    // remove "c:\maps2\". The comparison respects case, and scanned folders are stored
    // lower-cased.
    if (n == 0 || folder[n - 1] != '\\') std::strcat(folder, "\\");
    Registry& r = registry();
    bool removed = false;
    for (std::uint32_t i = 0; i < kFileSlots; ++i) {
        const auto& s = r.files.slot(i);
        if (s.removed || s.value == nullptr || !startsWithText(s.value->GetDirectory(), folder)) continue;
        // The pointer is copied out first, because s refers to the slot that remove is about to
        // change.
        File_c* file = s.value;
        r.files.remove(file->GetName());
        touchRegistry();
        removed = true;
        // The registry's hold goes; a file someone still holds lives on until
        // its last holder closes it.
        std::int32_t& count = Access::openCount(file);
        if (count > 0) --count;
        if (count == 0)
            delete file;
        else
            r.orphans.push_back(file);
    }
    for (std::uint32_t i = 0; i < kPathSlots; ++i) {
        const auto& s = r.paths.slot(i);
        if (s.removed || s.value == nullptr || !startsWithText(s.value, folder)) continue;
        char* text = s.value;
        r.paths.remove(text);
        // Files still held open keep pointing at their folder's text.
        r.retiredPaths.emplace_back(text);
        removed = true;
    }
    return removed;
}

std::uint32_t FileFindInDirectory(const char* prefix, File_c** out, std::uint32_t capacity) {
    std::uint32_t n = 0;
    if (prefix == nullptr || out == nullptr) return 0;
    auto& files = registry().files;
    // Results come in table order, not sorted. The prefix is used as given, so "c:\maps" also
    // matches "c:\maps2\" unless the caller ends it with a separator. An answer equal to capacity
    // may mean that more files match.
    for (std::uint32_t i = 0; i < kFileSlots && n < capacity; ++i) {
        const auto& s = files.slot(i);
        if (!s.removed && s.value != nullptr && startsWithText(s.value->GetDirectory(), prefix)) out[n++] = s.value;
    }
    return n;
}

void FileSetDataRoot(const char* path) {
    char* root = registry().dataRoot;
    if (path == nullptr) {
        root[0] = 0;
        return;
    }
    std::snprintf(root, kPathSize, "%s", path);
}

void FileGetDataRoot(char (&out)[256]) {
    std::snprintf(out, sizeof out, "%s", registry().dataRoot);
    const std::size_t n = std::strlen(out);
    // One trailing separator is dropped, so "c:\data\" is answered as "c:\data"; FileScanDirectory
    // adds it back when it scans.
    if (n > 0 && isSeparator(out[n - 1])) out[n - 1] = 0;
}

bool FileIsDirectory(const char* path) {
    const platform::DWORD a = platform::GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so a missing path
    // would pass as a folder without the first test.
    return a != platform::INVALID_FILE_ATTRIBUTES && (a & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void fsExcludePath(const char16_t* folder) {
    if (folder == nullptr) return;
    zv::FilePath normal;
    // Entries are stored in normalized form, so two spellings that normalize alike are caught by
    // the duplicate test. That test comes before the limit, so repeating an entry on a full list
    // logs no error.
    zv::normalizePath(normal, folder, zv::NORMALIZE_CANONICAL);
    Registry& r = registry();
    for (std::uint32_t i = 0; i < r.excludedDirectoryCount; ++i)
        if (r.excludedDirectories[i] == normal) return;  // listed once
    if (r.excludedDirectoryCount >= kExcludedDirectories) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"fsExcludePath", u"reached maximum of excluded paths");
        return;
    }
    r.excludedDirectories[r.excludedDirectoryCount++] = normal;
}

void fsExcludeFile(const char* name) {
    if (name == nullptr || name[0] == 0 || excludedFile(name)) return;
    auto text = std::make_unique<char[]>(kPathSize);
    lowerInto(text.get(), kPathSize, name);
    // The table takes the text over only on a successful insert; otherwise the unique_ptr frees
    // it. Shutdown deletes the texts that were taken.
    if (registry().excludedFiles.insert(text.get(), text.get()) == StringHash_T<kExcludedFileSlots, char*>::inserted)
        text.release();
}

// ---- prefetching ---------------------------------------------------------------------

void FilePrefetch(const char* extension) {
    std::uint64_t bytes = 0;
    int files = 0;
    forEachFile([&](File_c* file) {
        if (!hasExtension(file, extension)) return;
        FileOpen(file);
        bytes += file->GetSize();
        ++files;
    });
    QXE_LOG(zv::LOG_REPORT, u"FilePrefetch", "FilePrefetch: processed (%s) : %i bytes in %i files", extension != nullptr ? extension : "",
                static_cast<int>(bytes), files);
}

void FileUnfetch(const char* extension) {
    int files = 0;
    forEachFile([&](File_c* file) {
        if (!hasExtension(file, extension)) return;
        // Drops one holder per file without knowing who added it. Call it once for each
        // FilePrefetch of the same extension, or it takes away a hold that belongs to someone
        // else.
        releaseOpen(file);
        ++files;
    });
    QXE_LOG(zv::LOG_REPORT, u"FileUnfetch", "FileUnfetch: processed (%s) : %i files", extension != nullptr ? extension : "", files);
}

// ---- the module ----------------------------------------------------------------------

ModuleFile_c::ModuleFile_c() : Module_c("ModuleFile_c") {}

ModuleFile_c* ModuleFile_c::Instance() {
    static ModuleFile_c instance;
    return &instance;
}

Module_c* const* ModuleFile_c::Dependencies() {
    // The list ends with a null pointer instead of carrying a count.
    static Module_c* const list[] = {ModuleLog_c::Instance(), nullptr};
    return list;
}

bool ModuleFile_c::Initialize() {
    // The exclusions must be listed before the scan, since walk asks for them while it registers
    // files and enters folders.
    fsExcludePath(u"data\\sounds");
    fsExcludePath(u"data\\music");
    fsExcludeFile(".cvsignore");
    fsExcludeFile(".DS_Store");
    fsExcludeFile("message.log");
    if (scanDataRoot_) {
        char root[256];
        FileGetDataRoot(root);
        if (!FileScanDirectory(root, true, false, &FileRegister)) {
            QXE_LOG(zv::LOG_ERROR, u"ModuleFile_c::Initialize", "Path with GameData not found: %s", root);
            platform::MessageBoxW(nullptr, u"Path with GameData not found", u"Error", platform::MB_ICONERROR);
            return false;
        }
    }
    // Called after the scan, so listeners find the registry filled. It also runs when
    // scanDataRoot_ is off and nothing was scanned.
    FileRegistryReadyCallbacks().Call();
    FileDeclarationsDigest(false);
    return Module_c::Initialize();
}

void ModuleFile_c::Shutdown() {
    // Files and folder texts go first, then the excluded names, whose texts are freed before their
    // table is cleared. Initialize lists the exclusions anew, so the module can be started again.
    FileRemoveAll();
    Registry& r = registry();
    for (std::uint32_t i = 0; i < kExcludedFileSlots; ++i) {
        auto& s = r.excludedFiles.slot(i);
        if (!s.removed && s.value != nullptr) delete[] s.value;
    }
    clearTable(r.excludedFiles);
    // A restarted module lists its folders again.
    r.excludedDirectoryCount = 0;
    stopTracker();
    Module_c::Shutdown();
}

// Checking for changed files is tied to the module's Render call; without it this module does no
// polling.
void ModuleFile_c::Render() { FileTrackerPoll(); }
