// Test helpers for packs: a temporary folder, pseudo-random bytes, and the
// minimal zip writer of zip_builder.h.
#pragma once

#include <gtest/gtest.h>

#include "engine/servlib/servlib.h"
#include "tests/engine/servlib/zip_builder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace servlib_test {

// A xorshift generator keeping the low byte of each state, so the same n and seed give the same
// bytes on every run.
inline std::string pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    // Xorshift never leaves state 0; the + 1 keeps seed 0 from starting there.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Collects what the library reports through its warning and error hooks
// while it lives.
class HookCapture {
public:
    // Both hooks feed one list, emptied here, so a second capture made while the first lives wipes
    // what that one gathered.
    HookCapture() : warning_(servlib::warning_hook), error_(servlib::error_hook) {
        texts().clear();
        servlib::warning_hook = servlib::error_hook = [](const char* t) { texts().emplace_back(t); };
    }
    // Puts back the hooks found at construction, so nested captures must end in reverse order.
    ~HookCapture() {
        servlib::warning_hook = warning_;
        servlib::error_hook = error_;
    }
    // Static because the hook lambda captures nothing and has no object to reach.
    static std::vector<std::string>& texts() {
        static std::vector<std::string> t;
        return t;
    }
    bool saw(const std::string& part) const {
        for (const auto& t : texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

private:
    servlib::text_hook_t warning_, error_;
};

// Owns one fresh directory and deletes it with its contents at the end of the scope. Copying is
// barred, since the first copy destroyed would remove the folder under the other.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::path(testing::TempDir()) / "ulm_pack_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name afterwards.
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path_ = tmpl;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    void write(const std::string& name, const std::string& content) const {
        auto p = path_ / name;
        // Lets a name such as "textures/deep/b.bin" be written without making its folders first.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string.
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs a shell command inside the folder; its exit status.
    int run(const std::string& command) const {
        // The && keeps the command from running in the wrong directory if cd fails.
        return std::system(("cd '" + path_.string() + "' && " + command).c_str());
    }

private:
    std::filesystem::path path_;
};

}  // namespace servlib_test
