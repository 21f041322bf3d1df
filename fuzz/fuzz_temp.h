// The temporary folder of one fuzz process: made under TMPDIR (/tmp when
// unset) on first use and removed with what it holds when the process ends,
// so runs leave nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class fuzz_temp_folder_c {
public:
    explicit fuzz_temp_folder_c(const char* prefix) {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
        std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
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
