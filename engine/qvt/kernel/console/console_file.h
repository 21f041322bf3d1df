// A script file of the virtual file system, open for the lifetime of the
// object: its bytes are in memory while it is open.
#pragma once

#include <cstdint>

class File_c;

class ConsoleScriptFile_c {
public:
    // Opens the file by name (FileOpenByName); IsOpen tells whether it worked.
    explicit ConsoleScriptFile_c(const char* name);
    ~ConsoleScriptFile_c();

    ConsoleScriptFile_c(const ConsoleScriptFile_c&) = delete;
    ConsoleScriptFile_c& operator=(const ConsoleScriptFile_c&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    const char* Data() const;
    std::uint32_t Size() const;

private:
    File_c* file_;
};
