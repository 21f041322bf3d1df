// Data packs: servlib::pack_file_c, the abstract pack, and servlib::zip_file_c,
// a zip archive read through minizip.
//
// Opening a zip archive walks its central directory once and builds an index
// of folders and files; opening a file inflates the whole entry into memory,
// after which reads, seeks and size queries are memory operations. Entry paths
// compare exactly (case-sensitive) and are reported with '\\' between parts.
//
// Entries that could reach outside their pack (an absolute name, a drive
// prefix or a ".." part) and entries whose sizes do not fit the archive are
// refused when the index is built, with a warning naming the pack and entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win/file_io.h"

namespace servlib {

class pack_file_c;

// A pack's file handle: the address of its open record; pack_invalid_handle
// on failure.
using pack_handle_t = std::uintptr_t;
inline constexpr pack_handle_t pack_invalid_handle = ~pack_handle_t{0};

// Called with an entry's path and its pack; false stops a walk.
using pack_enum_callback = std::function<bool(const char* path, pack_file_c* pack)>;

class pack_file_c {
public:
    pack_file_c(const char* name, std::int32_t priority);
    virtual ~pack_file_c() = default;
    pack_file_c(const pack_file_c&) = delete;
    pack_file_c& operator=(const pack_file_c&) = delete;

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool find(const char* path) = 0;
    virtual void enum_folder(const char* folder, const pack_enum_callback& callback) = 0;
    virtual bool enum_all(const pack_enum_callback& callback) = 0;
    virtual pack_handle_t open_file(const char* path) = 0;
    virtual void close_file(pack_handle_t handle) = 0;
    virtual bool read(pack_handle_t handle, void* buffer, std::uint32_t n) = 0;
    virtual bool seek(pack_handle_t handle, std::int32_t offset, int origin) = 0;
    virtual std::uint32_t tell(pack_handle_t handle) = 0;
    virtual std::uint32_t size(pack_handle_t handle) = 0;

    const std::string& name() const { return name_; }
    std::int32_t priority() const { return priority_; }
    // Last-write time of the archive file (100 ns units since 1601).
    std::uint64_t file_time() const { return file_time_; }
    void set_file_time(std::uint64_t t) { file_time_ = t; }

private:
    std::string name_;
    std::uint64_t file_time_ = 0;
    std::int32_t priority_ = 0;
};

class zip_file_c final : public pack_file_c {
public:
    class zip_entry_c {
    public:
        explicit zip_entry_c(std::string name) : name_(std::move(name)) {}
        virtual ~zip_entry_c() = default;
        const std::string& name() const { return name_; }

    private:
        std::string name_;  // without any folder part
    };

    class zip_file_entry_c final : public zip_entry_c {
    public:
        explicit zip_file_entry_c(std::string name) : zip_entry_c(std::move(name)) {}
        ~zip_file_entry_c() override;

        std::uint64_t dir_offset = 0;  // position of its central-directory record
        std::uint64_t file_number = 0;
        std::uint32_t position = 0;  // read position while open
        std::int32_t open_count = 0;
        std::unique_ptr<std::uint8_t[]> data;  // the inflated bytes while open
        std::uint32_t size = 0;                // uncompressed size
    };

    class zip_folder_entry_c final : public zip_entry_c {
    public:
        explicit zip_folder_entry_c(std::string name) : zip_entry_c(std::move(name)) {}

        zip_folder_entry_c* find_folder(std::string_view name) const;
        zip_file_entry_c* find_file(std::string_view name) const;
        zip_folder_entry_c* add_folder(std::string_view name);
        // Appends a file; false when one of that name was already there (the
        // new one is appended all the same and never found).
        bool add_file(std::unique_ptr<zip_file_entry_c> file);

        // In the order the archive lists them.
        std::vector<std::unique_ptr<zip_folder_entry_c>> folders;
        std::vector<std::unique_ptr<zip_file_entry_c>> files;

    private:
        // First entry of each name, for lookups without a linear scan.
        std::unordered_map<std::string_view, std::size_t> folder_index_;
        std::unordered_map<std::string_view, std::size_t> file_index_;
    };

    zip_file_c(const char* name, std::int32_t priority);
    ~zip_file_c() override;

    bool open() override;
    bool close() override;
    bool find(const char* path) override;
    void enum_folder(const char* folder, const pack_enum_callback& callback) override;
    bool enum_all(const pack_enum_callback& callback) override;
    pack_handle_t open_file(const char* path) override;
    void close_file(pack_handle_t handle) override;
    bool read(pack_handle_t handle, void* buffer, std::uint32_t n) override;
    bool seek(pack_handle_t handle, std::int32_t offset, int origin) override;
    std::uint32_t tell(pack_handle_t handle) override;
    std::uint32_t size(pack_handle_t handle) override;

    bool is_open() const { return reader_ != nullptr; }
    std::uint32_t entry_count() const { return entry_count_; }
    const zip_folder_entry_c& root() const { return root_; }

private:
    zip_file_entry_c* add_path(std::string_view path);
    bool load_entry(zip_file_entry_c* entry);
    void release_open(zip_file_entry_c* entry);
    void warn(const std::string& what) const;

    void* reader_ = nullptr;  // minizip unzFile
    std::uint32_t entry_count_ = 0;
    std::uint32_t comment_size_ = 0;
    zip_folder_entry_c root_{std::string()};
    std::string current_name_;
    zip_file_entry_c* current_entry_ = nullptr;
};

// True when the file starts with "PK" and its last-write time could be read
// into *time. Moves the file position to the start first.
bool is_zip_file(platform::HANDLE file, platform::FILETIME* time);

}  // namespace servlib
