/*
 * Hands out the 3D layer's File_c objects as untyped handles: open returns one as a plain pointer,
 * and the other three methods cast it back unchecked, so the only non-null pointer they may be
 * given is one that open returned.
 */
#include "game/core/my_file.h"

#include "game/core/achtung.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

void* my_file_c::open(const char* name) {
    File_c* file = FileOpenByName(name);
    if (file == nullptr) Warning("file %s not found", name != nullptr ? name : "");
    return file;
}

void my_file_c::close(void* file) {
    if (file == nullptr) {
        DAchtung("%s", "NULL file passed to my_file::close");
        return;
    }
    FileClose(static_cast<File_c*>(file));
}

std::uint32_t my_file_c::size(void* file) {
    if (file == nullptr) {
        DAchtung("%s", "NULL file passed to my_file::size");
        return 0;
    }
    return static_cast<File_c*>(file)->GetSize();
}

const void* my_file_c::buffer(void* file) {
    if (file == nullptr) {
        DAchtung("%s", "NULL file passed to my_file::buffer");
        return nullptr;
    }
    return static_cast<File_c*>(file)->GetData();
}
