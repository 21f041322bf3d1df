/*
 * Joins two language files into one text that is served as a single file. Create takes ownership
 * of both parts, and the overlay carries the overriding file's name and folder. Load parses the
 * parts, merges them and writes the result into text_; content_ then points into that buffer, so
 * it is never freed on its own. RemoveLanguageOverlay takes the whole thing down again.
 */
#include "engine/qvt/kernel/files/file_lng.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/servlib/storage/blockpar.h"

#include "platform/win/file_io.h"

#include <cstring>

FileLNG_c* FileLNG_c::Create(File_c* overriding, File_c* base) {
    if (overriding == nullptr || base == nullptr) return nullptr;
    const char* dot = std::strrchr(overriding->GetName(), '.');
    if (dot == nullptr) return nullptr;
    char extension[4] = {};
    // The walk stops at the first zero, so it never reads past the name: ".ln" ends at the third
    // step, and ".lngx" fails at the fourth, where only the terminator may stand.
    for (int i = 0; i < 4; ++i) {
        const char c = dot[1 + i];
        if (i == 3) {
            if (c != 0) return nullptr;
            break;
        }
        extension[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (c == 0) return nullptr;
    }
    if (std::strcmp(extension, "lng") != 0) return nullptr;
    return new FileLNG_c(overriding, base);
}

FileLNG_c::FileLNG_c(File_c* overriding, File_c* base) : overriding_(overriding), base_(base) {
    SetName(overriding->GetName());
    SetDirectory(overriding->GetDirectory());
    text_.reserve(kInitialCapacity);
}

FileLNG_c::~FileLNG_c() {
    delete base_;
    delete overriding_;
    content_ = nullptr;  // it points into the text buffer
}

void FileLNG_c::Reload() {
    base_->Reload();
    overriding_->Reload();
}

bool FileLNG_c::Read(std::uint32_t, void*, std::uint32_t&) { return false; }

FileStored_c* FileLNG_c::OpenStream() { return nullptr; }

bool FileLNG_c::AppendText(const char16_t* units, std::uint32_t count) {
    std::uint8_t* at = AppendReserve(count * 2);
    // AppendReserve also answers null for zero bytes, which is no failure. Below, the low byte
    // goes first on any host: 0x0416 is stored as 16 04.
    if (at == nullptr) return count == 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        at[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        at[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return true;
}

std::uint8_t* FileLNG_c::AppendReserve(std::uint32_t bytes) {
    const std::uint32_t at = text_.size();
    if (bytes == 0) return nullptr;
    if (text_.capacity() < at + bytes && !text_.reserve(at + bytes + 1024)) return nullptr;
    if (!text_.resize(at + bytes)) return nullptr;
    return text_.bytes() + at;
}

bool FileLNG_c::Load(void* buffer, std::uint32_t capacity) {
    if (content_ != nullptr) {
        if (buffer != nullptr) {
            if (size_ > capacity) return false;
            std::memcpy(buffer, content_, size_);
        }
        return true;
    }
    // The results are not checked: a part without data leaves its block empty and the other stands
    // alone.
    overriding_->Load();
    base_->Load();
    servlib::block_par_c overridingBlock;
    servlib::block_par_c baseBlock;
    if (overriding_->GetData() != nullptr)
        overridingBlock.load_from_buffer(overriding_->GetData(), overriding_->GetSize(), false);
    if (base_->GetData() != nullptr) baseBlock.load_from_buffer(base_->GetData(), base_->GetSize(), false);
    overriding_->Unload();
    base_->Unload();

    // Base a=1, b=2 joined with overriding b=3, c=4 becomes a=1, b=3, c=4.
    baseBlock.append_from(overridingBlock, true);
    text_.clear();
    // A buffer exists even for an empty join, which still counts as content.
    text_.reserve(kInitialCapacity);
    servlib::block_par_include_list_t includes;
    baseBlock.write_text(text_, includes, 0);
    // Taken after the writing, which may move the buffer as it grows.
    content_ = text_.bytes();
    size_ = text_.size();
    return true;
}

void FileLNG_c::Unload() {
    text_ = servlib::buf_granula_c();
    content_ = nullptr;
    size_ = 0;
}

std::string RemoveLanguageOverlay(FileLNG_c* overlay, bool deleteFromDisk) {
    if (overlay == nullptr) return std::string();
    char path[256];
    // Must come first: FileRemove below destroys the overlay and both parts, and with them the
    // name and folder.
    overlay->GetOverriding()->GetFullPath(path);
    CoreServices().drop_cached_file(overlay->GetName());
    // Only the session's own copy may go from disk: never a file of the
    // game's data or one elsewhere.
    if (deleteFromDisk && CoreServices().path_in_folder(path, ModuleCoreServices_c::kSessionFolder))
        platform::DeleteFileA(path);
    FileRemove(overlay);
    return path;
}
