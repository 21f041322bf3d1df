/*
 * Keeps a file of the virtual file system open so that its bytes can be read in place, and runs a
 * binary script straight from them.
 */
#include "engine/qvt/kernel/console/console_file.h"

#include "engine/qvt/kernel/console/console_script.h"
#include "engine/qvt/kernel/files/file_system.h"

ConsoleScriptFile_c::ConsoleScriptFile_c(const char* name) : file_(FileOpenByName(name)) {}

ConsoleScriptFile_c::~ConsoleScriptFile_c() { FileClose(file_); }

const char* ConsoleScriptFile_c::Data() const { return file_ ? reinterpret_cast<const char*>(file_->GetData()) : nullptr; }

std::uint32_t ConsoleScriptFile_c::Size() const { return file_ ? file_->GetSize() : 0; }

bool ConsoleBinaryParser_c::Exec(const char* file_name) {
    ConsoleScriptFile_c file(file_name);
    if (!file.IsOpen()) {
        ConsolePrint("ConsoleBinaryParser_c::Exec : can't open file %s", file_name);
        return false;
    }
    // `file` closes only after ExecImage has returned, so the image outlives the run.
    return ExecImage(file.Data(), file.Size(), file_name);
}
