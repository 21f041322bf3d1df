// A plain output file for sinks that must write before the engine's file
// manager exists (the log). Opening creates or truncates; '\\' in the path is
// taken as a separator.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const char16_t* path);
    bool isOpen() const { return file_ != nullptr; }
    // Writes all the bytes; false when the system refused some.
    bool write(const void* data, std::size_t size);
    bool flush();
    void close();

private:
    std::FILE* file_ = nullptr;
};

}  // namespace platform
