// Console scripts: text files of command lines and their compact binary form.
//
// Text: one command per line (CR, LF or CR LF); a "{{...}}" block may span
// lines; a line holding "{" outside quotes is a declarative record that runs
// to its balancing "}" (ExtConExec).
//
// Binary ("binf"): an archive of version 1.0 (see serializer.h) holding the
// magic "binf" and then records {u32 command id; u16 argument bytes;
// arguments}, a number as a 4-byte float and a string in the archive's string
// form. ConsoleBinaryWriter_c produces them.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cstdint>

// What `exec` reports while it runs a file: once with position 0 before the
// first command and once after each command.
struct ConsoleCallbackData_s {
    const char* file_name;
    std::uint32_t position;  // byte offset of the next command
    std::uint32_t size;      // the file's size
};

constexpr std::uint32_t kConsoleBinaryVersion = 0x00010000;
// Commands of this length or more stop the file.
constexpr std::uint32_t kConsoleMaxCommand = 16382;
// Nested `exec` levels; a deeper one (a script that runs itself) fails.
constexpr int kConsoleMaxExecDepth = 16;

// Runs a text script held in memory to its end (or to a command that stops
// the file); failing commands are printed and skipped. `progress` is called
// as described above (may be null).
void ConsoleRunText(const char* data, std::uint32_t size, const char* file_name,
                    void (*progress)(ConsoleCallbackData_s data));

class ConsoleBinaryParser_c {
public:
    // Runs the binary script `file_name` of the virtual file system. False
    // when it cannot be opened, is no binary script, or holds damaged records
    // (records before the damage have run).
    static bool Exec(const char* file_name);
    // The same over an image in memory.
    static bool ExecImage(const void* data, std::uint32_t size, const char* file_name);
    // True when the image begins with the binary scripts' version word.
    static bool IsBinary(const void* data, std::uint32_t size);
};

class ConsoleBinaryWriter_c {
public:
    explicit ConsoleBinaryWriter_c(const char* file_name);

    // Writes the archive header and the magic; false when the file cannot be
    // created.
    bool Open();
    // One record: the id of `name` with the argument kinds, then the arguments.
    bool Add(const char* name, const ConsoleArgs_c& args);
    // Tokenizes a text command line as the console would and adds it; blank
    // and comment lines add nothing. False for a line the console would refuse.
    bool AddLine(const char* line);
    bool Close();

private:
    BufferedWriteable_c archive_;
};
