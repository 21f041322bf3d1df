// Language overlays: one registered ".lng" file standing for a base file and
// a later file of the same name that overrides it. Loading joins the two
// parameter blocks: every entry of the overriding file replaces the base's
// first entry of the same name and kind, new ones follow at the end; the
// content is the joined block as UTF-16 LE parameter-block text (no mark).
#pragma once

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/memory/buf.h"

#include <cstdint>
#include <string>

class FileLNG_c : public File_c {
public:
    static constexpr std::uint32_t kInitialCapacity = 1024;

    // A new overlay owning both files, or null (nothing taken) unless the
    // overriding file's extension is "lng" in any case.
    static FileLNG_c* Create(File_c* overriding, File_c* base);
    ~FileLNG_c() override;

    void Reload() override;
    bool Read(std::uint32_t offset, void* buffer, std::uint32_t& size) override;
    FileStored_c* OpenStream() override;
    bool Load(void* buffer = nullptr, std::uint32_t capacity = 0) override;
    void Unload() override;

    File_c* GetOverriding() const { return overriding_; }
    File_c* GetBase() const { return base_; }

    // Appends UTF-16 units to the text buffer; false when memory runs out.
    bool AppendText(const char16_t* units, std::uint32_t count);
    // Reserves bytes at the end of the text buffer; where they start, or null.
    std::uint8_t* AppendReserve(std::uint32_t bytes);
    const servlib::buf_granula_c& Text() const { return text_; }

private:
    FileLNG_c(File_c* overriding, File_c* base);

    File_c* overriding_;
    File_c* base_;
    servlib::buf_granula_c text_;
};

// Drops the overlay from the game's file cache, deletes the overriding
// file's disk file when asked (only a file inside the session folder is ever
// deleted) and removes the overlay from the registry, destroying both files.
// Answers the overriding file's full path.
std::string RemoveLanguageOverlay(FileLNG_c* overlay, bool deleteFromDisk);
