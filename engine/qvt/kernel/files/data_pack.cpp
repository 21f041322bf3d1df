/*
 * Keeps one pack collection for the process and puts the archives' entries into the file registry
 * beside loose files. MountDataPacks finds the registered pack files, adds them to the collection,
 * opens them and walks their entries through RegisterPackEntry, which settles name clashes and
 * registers a VostrelFile_c. Such a file holds no handle between calls: Load and Read reopen the
 * entry by pack path and inner path, so they depend on the collection still being there. Streams
 * work on the loaded bytes instead. A repeated mount also drops packs that were not found again,
 * together with their entries.
 */
#include "engine/qvt/kernel/files/data_pack.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/files/path.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Created by the first mount and reset by ReleaseDataPacks. Registered entries can outlive it,
// which is why OpenEntry tests it for null.
std::unique_ptr<servlib::pack_collection_c> g_packs;

// The game's own packs in its data folder; anything else there is mounted
// only when it begins with "patch_".
constexpr const char* kDataFolderPacks[] = {
    "data.qpk",          "animation.qpk", "interface_textures.qpk", "loc_data.qpk",
    "models.qpk",        "sky.qpk",       "sounds.qpk",             "textures.qpk",
    "textures_game.qpk", "brann.hfs",     "declarations.qpk",
};

bool starts_with_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string lower(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// An entry path that would name something outside the folder the archive
// stands in: absolute, with a drive, or with a ".." part.
bool unsafe_entry_path(const char* entry) {
    if (entry == nullptr || entry[0] == 0 || entry[0] == '\\' || entry[0] == '/') return true;
    if (entry[1] == ':') return true;
    const char* part = entry;
    for (const char* p = entry;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            // Parts are compared whole: "a\..\b" is refused, while "a..b" passes because its part
            // is four characters long. The terminator also ends a part, so a closing ".." is
            // caught before the walk stops.
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return true;
            if (*p == 0) return false;
            part = p + 1;
        }
    }
}

const char* bare_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// A stream over a pack entry's bytes, loaded into the file while the stream
// holds its open.
class PackEntryStream_c final : public FileStored_c {
public:
    explicit PackEntryStream_c(File_c* file) : FileStored_c(file) {}

    bool Open() override {
        File_c* file = GetFile();
        if (file == nullptr || !file->Load()) return false;
        position_ = 0;
        return true;
    }
    // A target past the end is accepted and the next Read then returns 0; only one before the
    // start is refused. With 100 bytes, origin 2 and offset -10 lead to position 90.
    bool Seek(std::int64_t offset, std::int32_t origin) override {
        const std::int64_t size = GetFile()->GetSize();
        const std::int64_t base = origin == 1 ? position_ : origin == 2 ? size : 0;
        const std::int64_t target = base + offset;
        if (target < 0) return false;
        position_ = target;
        return true;
    }
    std::int64_t Tell() override { return position_; }
    std::uint32_t Read(void* buffer, std::uint32_t size, std::uint32_t count) override {
        const File_c* file = GetFile();
        // The product is taken in 64 bits so that it cannot wrap. The answer counts bytes, not
        // items: size 4 and count 10 at position 80 of 100 ask for 40, find 20 left and return 20.
        const std::uint64_t total = std::uint64_t{size} * count;
        if (buffer == nullptr || file->GetData() == nullptr || position_ >= file->GetSize()) return 0;
        const std::uint64_t left = file->GetSize() - static_cast<std::uint64_t>(position_);
        const std::uint32_t n = static_cast<std::uint32_t>(std::min(total, left));
        std::memcpy(buffer, static_cast<const std::uint8_t*>(file->GetData()) + position_, n);
        position_ += n;
        return n;
    }

private:
    std::int64_t position_ = 0;
};

}  // namespace

// ---- pack entries ------------------------------------------------------------------------

VostrelFile_c::VostrelFile_c(std::uint32_t priority, const char* packPath, const char* entry)
    : priority_(priority), packPath_(packPath), innerPath_(entry) {
    char folder[FixedString_c::kSize];
    Path_c(entry).GetDirectory(folder);
    innerFolder_ = folder;
    SetName(bare_name(entry));
}

VostrelFile_c::~VostrelFile_c() { FreeContent(); }

void VostrelFile_c::Reload() {
    if (content_ == nullptr) return;
    Unload();
    Load();
}

void VostrelFile_c::Unload() { FreeContent(); }

servlib::pack_handle_t VostrelFile_c::OpenEntry() const {
    if (g_packs == nullptr) return servlib::pack_invalid_handle;
    return g_packs->open_file_in_pack(packPath_.c_str(), innerPath_.c_str());
}

bool VostrelFile_c::Read(std::uint32_t offset, void* buffer, std::uint32_t& size) {
    if (size == 0) return true;
    const servlib::pack_handle_t h = OpenEntry();
    if (h == servlib::pack_invalid_handle) return false;
    // The entry's own size, not the size field, which stays 0 until the
    // first whole load: the bytes that arrive are what the entry holds.
    const std::uint32_t entrySize = g_packs->file_size(h);
    // This test comes before the subtraction below, which would wrap for an offset past the end.
    // An offset equal to the size passes and leaves 0 bytes available.
    if (offset > entrySize || !g_packs->seek(h, static_cast<std::int32_t>(offset), 0)) {
        g_packs->close_file(h);
        FileReadErrorCallbacks().Call(GetName());
        return false;
    }
    const std::uint32_t available = entrySize - offset;
    const std::uint32_t wanted = size;
    // A short read still delivers what there is but counts as a failure: with 100 bytes, offset 90
    // and size 20, ten bytes are copied, size becomes 10, the error callbacks run and the result
    // is false.
    const std::uint32_t n = std::min(wanted, available);
    const bool ok = buffer != nullptr && (n == 0 || g_packs->read(h, buffer, n));
    g_packs->close_file(h);
    size = ok ? n : 0;
    if (!ok || n < wanted) {
        FileReadErrorCallbacks().Call(GetName());
        return false;
    }
    return true;
}

bool VostrelFile_c::Load(void* buffer, std::uint32_t capacity) {
    if (content_ != nullptr) {
        if (buffer != nullptr) {
            if (size_ > capacity) return false;
            std::memcpy(buffer, content_, size_);
        }
        return true;
    }
    const servlib::pack_handle_t h = OpenEntry();
    if (h == servlib::pack_invalid_handle) return false;
    size_ = g_packs->file_size(h);
    if (!g_packs->seek(h, 0, 0)) {
        g_packs->close_file(h);
        return false;
    }
    void* own = nullptr;
    void* target = buffer;
    bool ok = true;
    if (buffer == nullptr) {
        // An empty entry still gets one byte, because a non-null content_ is what marks the file
        // as loaded.
        own = AllocateContent(size_ != 0 ? size_ : 1);
        target = own;
        ok = own != nullptr;
    } else if (size_ > capacity) {
        ok = false;  // never past the caller's buffer
    }
    if (ok && size_ != 0) ok = g_packs->read(h, target, size_);
    g_packs->close_file(h);
    if (!ok) {
        if (own != nullptr) {
            content_ = own;
            FreeContent();
        }
        FileReadErrorCallbacks().Call(GetName());
        return false;
    }
    if (own != nullptr) content_ = own;
    return content_ != nullptr;
}

FileStored_c* VostrelFile_c::OpenStream() {
    auto* stream = new PackEntryStream_c(this);
    if (!stream->Open()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// ---- mounting ----------------------------------------------------------------------------------

std::uint32_t DataPackPriority(const char* bareName) {
    if (bareName == nullptr) return 0;
    if (std::strncmp(bareName, "patch_", 6) == 0) return 2;
    if (std::strncmp(bareName, "mod_", 4) == 0) return 1;
    return 0;
}

servlib::pack_collection_c* DataPackCollection() { return g_packs.get(); }

std::unique_ptr<VostrelFile_c> CreatePackEntryFile(const char* entry, servlib::pack_file_c* pack) {
    if (pack == nullptr || unsafe_entry_path(entry) || *bare_name(lower(entry).c_str()) == 0) return nullptr;
    auto file = std::make_unique<VostrelFile_c>(static_cast<std::uint32_t>(pack->priority()), pack->name().c_str(),
                                                entry);
    // As if the archive were unpacked next to the pack file.
    char drive[FixedString_c::kSize], folder[FixedString_c::kSize];
    Path_c packPath(pack->name().c_str());
    packPath.GetDrive(drive);
    packPath.GetDirectory(folder);
    // A pack at "c:\game\data\patch_a.qpk" with the entry "Maps\A.csv" gives "c:\game\data\maps\"
    // as directory and "a.csv" as name.
    const std::string directory = lower((std::string(drive) + folder + file->GetInnerFolder().c_str()).c_str());
    const char* shared = FilePathTableString(directory.c_str());
    if (shared == nullptr) {
        std::printf("FileAddOneFile - unknown path hash error!\n");
        QXE_LOG(zv::LOG_ERROR, u"FileAddOneFile", "FileAddOneFile - unknown path hash error!");
        // Each string has its own allocation, so growth of the vector moves only the owning
        // pointers and the text handed out stays where it is. The file keeps using that text as
        // its directory.
        static std::vector<std::unique_ptr<std::string>> ownDirectories;  // kept for the process
        ownDirectories.push_back(std::make_unique<std::string>(directory));
        shared = ownDirectories.back()->c_str();
    }
    file->SetEntryDirectory(shared);
    return file;
}

// Answers true even for refused entries so that the walk over the pack goes on. Names are looked
// up bare, so entries in different folders with the same file name compete for one registration.
bool RegisterPackEntry(const char* entry, servlib::pack_file_c* pack) {
    if (pack == nullptr || unsafe_entry_path(entry)) return true;
    const std::string lowerEntry = lower(entry);
    ModuleCoreServices_c& core = CoreServices();
    if (!core.is_file_allowed(pack->name().c_str(), lowerEntry.c_str())) return true;
    const char* bare = bare_name(lowerEntry.c_str());
    if (*bare == 0) return true;

    if (File_c* existing = FileFind(bare)) {
        // Only a pack kept outside the data folder replaces a file of it.
        if (!core.file_in_folder(existing, ModuleCoreServices_c::kDataFolder) ||
            core.path_in_folder(pack->name().c_str(), ModuleCoreServices_c::kDataFolder))
            return true;
        core.drop_cached_file(bare);
        FileRemove(existing);
    }

    // The entry goes in with the archive's own spelling, since the collection matches names
    // exactly. Ownership passes to the registry only when FileRegister succeeds; otherwise the
    // file is destroyed here.
    std::unique_ptr<VostrelFile_c> file = CreatePackEntryFile(entry, pack);
    if (file != nullptr && FileRegister(file.get())) file.release();
    return true;
}

bool MountPackFile(const char* packPath, const servlib::pack_enum_callback& callback, std::uint32_t priority) {
    if (g_packs == nullptr) g_packs = std::make_unique<servlib::pack_collection_c>();
    servlib::pack_file_c* pack = g_packs->add_pack(packPath, static_cast<std::int32_t>(priority));
    if (pack == nullptr) return false;
    // The name is copied because open_all may drop the pack and leave the pointer dangling; the
    // pack is looked up again by it.
    const std::string name = pack->name();
    g_packs->open_all();
    // Opening may have dropped the pack.
    for (std::uint32_t i = 0; i < g_packs->pack_count(); ++i)
        if (g_packs->pack(i)->name() == name) return g_packs->pack(i)->enum_all(callback);
    return false;
}

namespace {

// Takes the entries of a vanished pack out of the registry: they could no
// longer be read.
void RemoveEntriesOf(const std::string& packPath) {
    // FileRemove changes the table, so matches are collected first. The cast yields null for empty
    // slots and loose files, which are skipped that way.
    std::vector<File_c*> gone;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i)
        if (auto* entry = dynamic_cast<VostrelFile_c*>(FileTableSlot(i)))
            if (packPath == entry->GetPackPath().c_str()) gone.push_back(entry);
    for (File_c* file : gone) {
        CoreServices().drop_cached_file(file->GetName());
        FileRemove(file);
    }
}

void MountRegisteredPack(const char* bare, std::vector<std::string>& pending) {
    const std::uint32_t priority = DataPackPriority(bare);
    const char* directory = FileGetDirectory(bare);
    const std::string full = directory != nullptr ? std::string(directory) + bare : std::string(bare);
    if (CoreServices().path_in_folder(full.c_str(), ModuleCoreServices_c::kDataFolder)) {
        // Inside the data folder an unlisted pack is left out, and if an earlier mount had added
        // it, it stays pending and is removed at the end.
        bool known = starts_with_nocase(bare, "patch_");
        for (const char* name : kDataFolderPacks) known = known || strcasecmp(bare, name) == 0;
        if (!known) return;
    }
    servlib::pack_file_c* pack = g_packs->add_pack(full.c_str(), static_cast<std::int32_t>(priority));
    if (pack == nullptr) return;
    // Uses the name as the collection spells it, the same form MountDataPacks listed, so that the
    // comparison matches. Packs struck here survive the remount.
    pending.erase(std::remove(pending.begin(), pending.end(), pack->name()), pending.end());
}

}  // namespace

void MountDataPacks() {
    if (g_packs == nullptr) g_packs = std::make_unique<servlib::pack_collection_c>();
    std::vector<std::string> pending;
    // Starts as every pack of the earlier mount. If A and B were mounted and only A is found
    // again, B is left in the list and goes at the end.
    for (std::uint32_t i = 0; i < g_packs->pack_count(); ++i) pending.push_back(g_packs->pack(i)->name());

    for (const char* extension : {"qpk", "hfs"}) {
        std::vector<std::string> names;  // mounting must not change the table under the walk
        for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
            const File_c* file = FileTableSlot(i);
            if (file == nullptr || file->GetName()[0] == 0) continue;
            const char* dot = std::strrchr(file->GetName(), '.');
            if (dot != nullptr && std::strcmp(dot + 1, extension) == 0) names.emplace_back(file->GetName());
        }
        for (const std::string& name : names) MountRegisteredPack(name.c_str(), pending);
    }
    g_packs->open_all();
    g_packs->EnumAllFiles(&RegisterPackEntry);
    for (const std::string& path : pending) {
        g_packs->remove_pack(path.c_str());
        RemoveEntriesOf(path);
    }
}

void ReleaseDataPacks() {
    if (g_packs == nullptr) return;
    // The entries stay in the registry: content already loaded remains usable, but new loads fail
    // until their pack is mounted again.
    g_packs->close_all();
    g_packs.reset();
}
