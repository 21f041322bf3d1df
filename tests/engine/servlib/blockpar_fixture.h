// Test helpers for parameter blocks and labels: a file provider over a
// temporary folder, and UTF-16 conversions for assertions.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/servlib/zip_fixture.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace servlib_test {

// Serves the files of a folder by name, as the game's provider serves the
// virtual file system.
class folder_provider_c final : public servlib::servfile_c {
public:
    explicit folder_provider_c(std::string folder) : folder_(std::move(folder)) {}
    void* open(const char* name) override {
        std::ifstream in(folder_ + "/" + name, std::ios::binary);
        if (!in) return nullptr;
        std::ostringstream s;
        s << in.rdbuf();
        return new std::string(s.str());
    }
    void close(void* handle) override { delete static_cast<std::string*>(handle); }
    std::uint32_t size(void* handle) override {
        return static_cast<std::uint32_t>(static_cast<std::string*>(handle)->size());
    }
    const void* buffer(void* handle) override { return static_cast<std::string*>(handle)->data(); }

private:
    std::string folder_;
};

// Installs a provider over the folder for the object's lifetime.
class provider_scope_c {
public:
    explicit provider_scope_c(const std::string& folder) {
        servlib::set_file_provider(std::make_unique<folder_provider_c>(folder));
    }
    ~provider_scope_c() { servlib::set_file_provider(nullptr); }
    provider_scope_c(const provider_scope_c&) = delete;
    provider_scope_c& operator=(const provider_scope_c&) = delete;
};

inline std::u16string u16(const servlib::bp_str_t* s) {
    return s != nullptr ? std::u16string(s->c_str(), s->length()) : std::u16string(u"<null>");
}
inline std::u16string u16(const servlib::bp_str_t& s) { return std::u16string(s.c_str(), s.length()); }

// UTF-16 LE bytes with or without the mark.
inline std::string utf16le(const std::u16string& text, bool mark) {
    std::string out;
    if (mark) out += "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

inline std::u16string from_utf16le(const std::uint8_t* bytes, std::uint32_t n) {
    std::u16string out;
    for (std::uint32_t i = 0; i + 1 < n; i += 2) out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

}  // namespace servlib_test
