/*
 * Turns engine paths into real ones and finds the drive that serves them, then passes file
 * operations to that drive. A path goes through getDrive, where the first matching translator
 * rewrites it in place and names the drive; without a match, the first drive that accepts the path
 * is taken. Translators and drives live in process-wide auto-lists that keep creation order, so
 * the order of registration decides who answers first. _init must run before any lookup, because
 * getDrive answers null until the implementation object exists. Window messages about volumes
 * reach the same drives and mount or unmount them.
 */
#include "engine/zv/file_manager.h"

#include "engine/zv/drive.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"
#include "engine/zv/stream_async.h"

#include "platform/win/system.h"

#include <algorithm>

namespace zv {

namespace {

// Null before _init and after _shutdown; the static operations test it, or reach getDrive which
// does, instead of assuming initialization.
FileManagerImpl* g_impl = nullptr;

// Walks an auto-list in creation order.
template <typename T, typename F>
T* findFirstNode(F&& accept) {
    // The next node is read only after accept has returned, so accept must not delete the node it
    // turns down.
    for (AutoListNode* n = AutoListNodeOf<T>::list().head(); n != nullptr; n = n->nextNode()) {
        T* node = static_cast<T*>(n);
        if (accept(node)) return node;
    }
    return nullptr;
}

// Accepts the bare prefix or the prefix followed by a separator: for "doc", both "doc:" and
// "doc:/a" match, while "doc:a" and "Doc:/a" do not.
bool prefixMatches(const FilePath& path, const char16_t* prefix) {
    for (int i = 0; i < 3; ++i)
        if (prefix[i] == 0 || path[static_cast<std::uint32_t>(i)] != prefix[i]) return false;
    return path.length() >= 4 && path[3] == u':' && (path.length() == 4 || isPathSeparator(path[4]));
}

// Valid only after prefixMatches, since it drops four units unseen. The separator stays: "doc:/a"
// gives "/a", and "doc:" gives an empty path.
FilePath restAfterPrefix(const FilePath& path) {
    return path.length() > 4 ? FilePath(path.c_str() + 4) : FilePath();
}

// Folds ASCII letters only. Null equals nothing, not even another null.
bool equalsIgnoringCase(const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) return false;
    for (; *a != 0 && *b != 0; ++a, ++b) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(*a) != lower(*b)) return false;
    }
    // The loop stops at the shorter string's end, so this is true only if both ended together;
    // "FSAlias" against "FSAliasX" compares 0 with 'X' and fails.
    return *a == *b;
}

// Read in both directions by the two functions below, so a new attribute needs one row here. Bits
// without a row are dropped in either direction.
constexpr struct {
    std::uint32_t engine;
    platform::DWORD win32;
} kAttributeMap[] = {
    {FILE_ATTR_READONLY, platform::FILE_ATTRIBUTE_READONLY},
    {FILE_ATTR_SYSTEM, platform::FILE_ATTRIBUTE_SYSTEM},
    {FILE_ATTR_HIDDEN, platform::FILE_ATTRIBUTE_HIDDEN},
    {FILE_ATTR_ARCHIVE, platform::FILE_ATTRIBUTE_ARCHIVE},
    {FILE_ATTR_COMPRESSED, platform::FILE_ATTRIBUTE_COMPRESSED},
    {FILE_ATTR_ENCRYPTED, platform::FILE_ATTRIBUTE_ENCRYPTED},
    {FILE_ATTR_TEMPORARY, platform::FILE_ATTRIBUTE_TEMPORARY},
    {FILE_ATTR_DIRECTORY, platform::FILE_ATTRIBUTE_DIRECTORY},
};

}  // namespace

std::uint32_t attributesFromWin32(platform::DWORD win32) {
    std::uint32_t flags = 0;
    for (const auto& m : kAttributeMap)
        if (win32 & m.win32) flags |= m.engine;
    return flags;
}

platform::DWORD attributesToWin32(std::uint32_t flags) {
    platform::DWORD win32 = 0;
    for (const auto& m : kAttributeMap)
        if (flags & m.engine) win32 |= m.win32;
    // Win32 expresses "no attributes" as FILE_ATTRIBUTE_NORMAL rather than 0. It has no row in the
    // table, so converting it back gives 0 again.
    return win32 != 0 ? win32 : platform::FILE_ATTRIBUTE_NORMAL;
}

// On failure out is left as it was, because it is assigned only after both conversions have
// succeeded.
bool fileTimeToDateTime(const platform::FILETIME& time, DateTime& out) {
    platform::FILETIME local;
    platform::SYSTEMTIME st;
    if (!platform::FileTimeToLocalFileTime(&time, &local) || !platform::FileTimeToSystemTime(&local, &st))
        return false;
    out = toDateTime(st);
    return true;
}

// The inverse of fileTimeToDateTime. The fields are not checked here: an impossible date, such as
// month 13, is refused by SystemTimeToFileTime and answered with false.
bool dateTimeToFileTime(const DateTime& time, platform::FILETIME& out) {
    platform::SYSTEMTIME st{};
    st.wYear = time.year;
    st.wMonth = time.month;
    st.wDay = time.day;
    st.wHour = time.hour;
    st.wMinute = time.minute;
    st.wSecond = time.second;
    st.wMilliseconds = time.milliseconds;
    platform::FILETIME local;
    return platform::SystemTimeToFileTime(&st, &local) && platform::LocalFileTimeToFileTime(&local, &out);
}

// ---- translators ------------------------------------------------------------

DriveTranslateDisk::DriveTranslateDisk(const char16_t* prefix, const char16_t* folder) : folder_(folder) {
    const std::u16string_view p = prefix != nullptr ? prefix : u"";
    if (p.size() < 32) prefix_.assign(prefix);
    FilePath lookup = folder_;
    drive_ = FileManager::getDrive(lookup);
    if (prefix_.length() != 3)
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::DriveTranslateDisk::DriveTranslateDisk",
               u"Drive translate prefix " << prefix_.c_str() << u" mut be 3-letter");
    if (drive_ == nullptr)
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::DriveTranslateDisk::DriveTranslateDisk",
               u"Can't find drive to handle standard folder: " << folder_.c_str());
}

// A translator without a drive, or whose prefix is not exactly three units, stays in the list but
// matches nothing, so the search passes on to later translators and the drives.
bool DriveTranslateDisk::matches(const FilePath& path) {
    return drive_ != nullptr && prefix_.length() == 3 && prefixMatches(path, prefix_.c_str());
}

Drive* DriveTranslateDisk::translate(FilePath& path) {
    // Copied out first because path is overwritten on the next line. The drive was fixed at
    // construction, so translating does no new lookup.
    const FilePath rest = restAfterPrefix(path);
    path = combinePath(folder_.c_str(), rest.c_str());
    // A translated path that does not fit has been reported and is empty: no
    // drive serves it.
    return path.empty() && !rest.empty() ? nullptr : drive_;
}

bool DriveTranslateCwd::matches(const FilePath& path) { return prefixMatches(path, u"cwd"); }

Drive* DriveTranslateCwd::translate(FilePath& path) {
    // Traced for "cwd:/data/x": the rest is "/data/x", the separator is skipped to leave "data/x",
    // and resolvePath then places that below the current directory. A bare "cwd:" leaves an empty
    // path, which resolvePath refuses, so the answer is null.
    path = restAfterPrefix(path);
    // The rest names a place below the current directory; without its
    // leading separator it is not taken for a path rooted at '/'.
    std::uint32_t skip = 0;
    while (skip < path.length() && isPathSeparator(path[skip])) ++skip;
    if (skip > 0) path = FilePath(path.c_str() + skip);
    // This reenters getDrive and may reach this translator again if the rest starts with another
    // "cwd:". Each round removes at least four units, so the recursion ends.
    if (!FileManager::resolvePath(path)) return nullptr;
    // resolvePath has already translated the path: only the drives remain.
    return findFirstNode<Drive>([&](Drive* d) { return d->handlesPath(path.c_str()); });
}

// ---- implementation -----------------------------------------------------------

FileManagerImpl::FileManagerImpl() { AutoListNodeOf<Drive>::list().setOwning(true); }

// After _shutdown the list is already empty here. The call matters when the object is deleted by
// another route.
FileManagerImpl::~FileManagerImpl() { AutoListNodeOf<Drive>::list().deleteAll(); }

bool FileManagerImpl::command(const ArgList& args) {
    // Argument 0 is the command name, which is why two real arguments make a count of 3 below.
    // True means the command was recognised, not that an alias was added.
    if (!equalsIgnoringCase(args.get(0), u"FSAlias")) return false;
    if (args.count() == 3) addAlias(args.get(1), args.get(2));
    return true;
}

void FileManagerImpl::addAlias(const char16_t* name, const char16_t* folder) {
    const std::u16string_view n = name != nullptr ? name : u"";
    // 31 units and the terminator fill the 32-unit name, so 31 still fits and 32 is the first
    // length to be warned about.
    if (n.size() >= 32)
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::FileManagerImpl::addAlias",
               u"Alias name: " << name << u" too long. Max " << 31 << u"characters allowed");
    FileAlias entry;
    entry.name.assign(name);
    entry.folder.assign(folder);
    // Rewrites the folder in place before it is stored. The answer is not used, so an alias is
    // kept even when no drive serves its folder.
    FileManager::resolvePath(entry.folder);
    // Capacity doubles from 1, so adding a fifth alias moves four entries into an array of eight.
    // Growth frees the old array, and pointers obtained from alias() before it no longer hold.
    if (aliasCount_ == aliasCapacity_) {
        const std::uint32_t capacity = aliasCapacity_ == 0 ? 1 : aliasCapacity_ * 2;
        auto grown = std::make_unique<FileAlias[]>(capacity);
        std::copy(aliases_.get(), aliases_.get() + aliasCount_, grown.get());
        aliases_ = std::move(grown);
        aliasCapacity_ = capacity;
    }
    // Appended without a search, so adding the same name twice keeps both entries.
    aliases_[aliasCount_++] = entry;
}

FileManagerImplWin::FileManagerImplWin() { created_ = true; }

bool FileManagerImplWin::registerAllDrives() {
    const platform::DWORD present = platform::GetLogicalDrives();
    // All 26 drives are created, present or not, so that onMessage has an object to mount when a
    // volume arrives later. Bit 0 stands for A: a mask of 0x04 marks only C as present. The
    // auto-list keeps the objects, which is why no pointer is stored.
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter)
        new DriveWin32Common(letter, (present >> (letter - u'A')) & 1u);

    // The letter drives must exist by now, because a disk translator looks up its drive in its
    // constructor. A failed prefix is logged and registration goes on without it.
    Application* app = getWinApplication();
    if (app == nullptr || !FileManager::addTranslation(u"doc", app->getDocumentsFolder().c_str()))
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManagerImplWin::registerAllDrives",
               u"Translation path 'doc:' can't be assigned");
    if (app == nullptr || !FileManager::addTranslation(u"set", app->getLocalAppDataFolder().c_str()))
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManagerImplWin::registerAllDrives",
               u"Translation path 'set:' can't be assigned");
    char16_t temp[260];
    const platform::DWORD n = platform::GetTempPathW(260, temp);
    // GetTempPathW answers 0 on failure and the needed size when the buffer is too small, so only
    // 1 to 259 means temp holds a complete path.
    const char16_t* tempFolder = n > 0 && n < 260 ? temp : u"c:\\temp";
    if (!FileManager::addTranslation(u"tmp", tempFolder))
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManagerImplWin::registerAllDrives",
               u"Translation path 'tmp:' can't be assigned");

    // Created after the letter drives, so they are asked first for a path.
    new DriveWin32Unc();
    return true;
}

std::int32_t FileManagerImplWin::copyFile(const char16_t* source, const char16_t* target, bool createFolders) {
    FilePath to;
    if (!assignPath(to, target)) return FILE_REFUSED;
    std::uint32_t attributes = 0;
    // getDrive has rewritten the target into its real path by the time exists is called, and the
    // Win32 calls below rely on that form.
    if (Drive* drive = FileManager::getDrive(to); drive != nullptr && drive->exists(to.c_str()) == FILE_OK) {
        drive->getAttributes(to.c_str(), attributes);
        if (attributes & FILE_ATTR_DIRECTORY) return FILE_IS_FOLDER;
        // CopyFileW does not overwrite a read-only file, so the attribute has to be cleared
        // beforehand.
        if (attributes & FILE_ATTR_READONLY) platform::SetFileAttributesW(to.c_str(), platform::FILE_ATTRIBUTE_NORMAL);
    }
    // The answer is not checked; if the folder is still missing, CopyFileW fails below and reports
    // it.
    if (createFolders) FileManager::createDirectory(parentPath(to.c_str()).c_str(), true);
    FilePath from;
    if (!assignPath(from, source)) return FILE_REFUSED;
    // Called only to translate the source in place; CopyFileW needs the path, not the drive.
    FileManager::getDrive(from);
    if (from.empty()) return FILE_REFUSED;
    if (!platform::CopyFileW(from.c_str(), to.c_str(), platform::FALSE)) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManagerImplWin::copyFile",
               u"CopyFile() failed with error " << Dec{platform::GetLastError()});
        // Every CopyFileW failure gets this code, whatever the cause; the system's own error
        // number is found only in the log.
        return FILE_NOT_FOUND;
    }
    return FILE_OK;
}

bool FileManagerImplWin::makeAbsolute(FilePath& path) {
    char16_t current[260];
    const platform::DWORD n = platform::GetCurrentDirectoryW(260, current);
    // For a buffer that is too small the call answers the size it needs, so 260 or more means
    // current was not filled.
    if (n == 0 || n >= 260) return false;
    path = combinePath(current, path.c_str());
    return !path.empty();
}

// Answers 0 for every message and leaves the result pointer untouched, whether or not a drive was
// changed.
int FileManagerImplWin::onMessage(WindowMessage* message, platform::LRESULT*) {
    if (message == nullptr) return 0;
    if (message->message == platform::WM_CREATE && !notificationsRegistered_) {
        // Volume broadcasts go to every top-level window on this platform's
        // window layer without a registration; remember that this was done.
        notificationsRegistered_ = true;
        return 0;
    }
    if (message->message != WM_DEVICECHANGE) return 0;
    const bool arrival = message->wParam == DBT_DEVICEARRIVAL;
    if (!arrival && message->wParam != DBT_DEVICEREMOVECOMPLETE) return 0;
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(message->lParam);
    // The device type must be checked before the unit mask is read, since other device types carry
    // a different structure behind the same header.
    if (volume == nullptr || volume->dbcv_devicetype != DBT_DEVTYP_VOLUME) return 0;
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        // One message may name several volumes: a mask of 0x0A has bits 1 and 3 set and reaches
        // drives B and D.
        if (((volume->dbcv_unitmask >> (letter - u'A')) & 1u) == 0) continue;
        AutoListNodeOf<Drive>::forEach([&](Drive* d) {
            auto* lettered = dynamic_cast<DriveWin32Common*>(d);
            // Drives of other classes fail the cast, and a lettered drive may carry letter 0;
            // neither belongs to a volume in the mask.
            if (lettered == nullptr || lettered->letter() == 0) return;
            const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
            if (upper(lettered->letter()) != letter) return;
            if (arrival)
                lettered->mountDrive();
            else
                lettered->unmountDrive();
        });
    }
    return 0;
}

// ---- the static operations --------------------------------------------------------

bool FileManager::_init() {
    // A repeated call succeeds without registering the drives a second time.
    if (g_impl != nullptr) return true;
    auto* impl = new FileManagerImplWin();
    if (!impl->created()) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManager::_init", u"Can't create/initialize file implementation");
        delete impl;
        return false;
    }
    // Must be set before registerAllDrives: addTranslation and getDrive refuse to work while it is
    // null, and every standard prefix would fail.
    g_impl = impl;
    if (!impl->registerAllDrives()) {
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManager::_init", u"Can't register standard drives");
        _shutdown();
        return false;
    }
    ApplicationBase* app = getApplication();
    if (app == nullptr || !addTranslation(u"exe", app->getExeFolder().c_str()))
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManager::_init", u"Translation path 'exe:' can't be assigned");
    new DriveTranslateCwd();
    return true;
}

void FileManager::_shutdown() {
    // Translators go first because they hold plain pointers to drives. The implementation goes
    // last, and with nothing initialized its delete acts on null.
    AutoListNodeOf<DriveTranslate>::list().deleteAll();
    AutoListNodeOf<Drive>::list().deleteAll();
    delete g_impl;
    g_impl = nullptr;
}

bool FileManager::isInitialized() { return g_impl != nullptr; }

FileManagerImpl* FileManager::impl() { return g_impl; }

Drive* FileManager::getDrive(FilePath& path) {
    if (g_impl == nullptr) return nullptr;
    // The first matching translator has the final word: if it answers null, neither later
    // translators nor the drives are tried. The caller's path is changed, so callers that need the
    // original pass a copy.
    if (DriveTranslate* t = findFirstNode<DriveTranslate>([&](DriveTranslate* t) { return t->matches(path); }))
        return t->translate(path);
    return findFirstNode<Drive>([&](Drive* d) { return d->handlesPath(path.c_str()); });
}

bool FileManager::resolvePath(FilePath& path) {
    if (g_impl == nullptr || path.empty()) return false;
    if (getDrive(path) != nullptr) return true;
    // Reached when no drive took the path as given. With "/home/me" as the current directory,
    // "data/x" becomes a path below it and is looked up once more.
    if (!g_impl->makeAbsolute(path)) return false;
    return getDrive(path) != nullptr;
}

bool FileManager::addTranslation(const char16_t* prefix, const char16_t* folder) {
    if (g_impl == nullptr) return false;
    auto* t = new DriveTranslateDisk(prefix, folder);
    // False does not mean that nothing was added: the translator remains in the list, where
    // matches() turns every path down until _shutdown deletes it.
    return t->drive() != nullptr;
}

std::int32_t FileManager::fileExists(const char16_t* path) {
    FilePath p;
    if (!assignPath(p, path)) return FILE_REFUSED;
    Drive* d = getDrive(p);
    return d != nullptr ? d->exists(p.c_str()) : FILE_NO_DRIVE;
}

void* FileManager::loadFileMem(const char16_t* path, std::uint32_t* size) {
    // Cleared first so that each early return leaves 0. The size is optional, which is why the
    // drive writes into a local.
    if (size != nullptr) *size = 0;
    FilePath p;
    if (!assignPath(p, path)) return nullptr;
    Drive* d = getDrive(p);
    std::uint32_t s = 0;
    void* data = d != nullptr ? d->loadFileMem(p.c_str(), s) : nullptr;
    if (size != nullptr) *size = data != nullptr ? s : 0;
    return data;
}

std::int32_t FileManager::createDirectory(const char16_t* path, bool recursive) {
    FilePath p;
    if (!assignPath(p, path)) return FILE_REFUSED;
    Drive* d = getDrive(p);
    return d != nullptr ? d->createDirectory(p.c_str(), recursive) : FILE_NO_DRIVE;
}

std::unique_ptr<StreamRead> FileManager::openFileRead(const char16_t* path, std::uint32_t sharing,
                                                      std::uint32_t flags) {
    FilePath p;
    if (!assignPath(p, path)) return nullptr;
    Drive* d = getDrive(p);
    return d != nullptr ? d->openRead(p.c_str(), sharing, flags) : nullptr;
}

std::unique_ptr<StreamWrite> FileManager::openFileWrite(const char16_t* path, std::uint32_t sharing,
                                                        std::uint32_t flags) {
    FilePath p;
    if (!assignPath(p, path)) return nullptr;
    Drive* d = getDrive(p);
    if (d == nullptr) {
        // An empty path here is one whose translation did not fit, which
        // has been reported already.
        if (g_impl != nullptr && !p.empty())
            ZV_LOG(LOG_ERROR, u"ZV", u"zv::FileManager::openFileWrite",
                   u"Cannot open file for writing: unable to find drive - " << p.c_str());
        return nullptr;
    }
    return d->openWrite(p.c_str(), sharing, flags);
}

std::unique_ptr<AsyncRead> FileManager::createAsyncRead(const char16_t* path) {
    FilePath p;
    if (!assignPath(p, path)) return nullptr;
    Drive* d = getDrive(p);
    // The translated path serves only to choose the drive and is dropped here; the returned object
    // has not been given it.
    return d != nullptr ? d->createAsyncRead() : nullptr;
}

std::int32_t FileManager::copyFile(const char16_t* source, const char16_t* target, bool createFolders) {
    // Both paths are passed on untranslated; the implementation translates its own copies.
    return g_impl != nullptr ? g_impl->copyFile(source, target, createFolders) : FILE_NO_DRIVE;
}

}  // namespace zv
