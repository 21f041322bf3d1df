/*
 * Wraps a C stdio stream that is open exactly while file_ is not null, and closes it on
 * destruction.
 */
#include "platform/win/output_file.h"

#include "platform/win/system.h"

namespace platform {

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const char16_t* path) {
    // The earlier file is closed first, so it is gone even when the new open fails.
    close();
    if (path == nullptr || path[0] == 0) return false;
    std::string native = toUtf8(path);
    for (char& c : native)
        if (c == '\\') c = '/';
    file_ = std::fopen(native.c_str(), "wb");
    return file_ != nullptr;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (file_ == nullptr) return false;
    return std::fwrite(data, 1, size, file_) == size;
}

bool OutputFile::flush() { return file_ != nullptr && std::fflush(file_) == 0; }

void OutputFile::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace platform
