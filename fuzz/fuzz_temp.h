// The temporary folder of one fuzz process: made under fuzz_temp_base() on
// first use and removed with what it holds when the process ends, so runs
// leave nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// Where the fuzz targets put the files they write for every input: the
// memory file system /dev/shm where there is one to write to, else TMPDIR
// (/tmp when unset). On a disk the journal's writes and the saves' fsync
// calls took a large share of an input's time.
inline std::filesystem::path fuzz_temp_base() {
    static const std::filesystem::path base = [] {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK | X_OK) == 0)
            return std::filesystem::path("/dev/shm");
        std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        return error ? std::filesystem::path("/tmp") : temp;
    }();
    return base;
}

class fuzz_temp_folder_c {
public:
    explicit fuzz_temp_folder_c(const char* prefix) {
        std::string pattern = (fuzz_temp_base() / (std::string(prefix) + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~fuzz_temp_folder_c() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    fuzz_temp_folder_c(const fuzz_temp_folder_c&) = delete;
    fuzz_temp_folder_c& operator=(const fuzz_temp_folder_c&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
