/*
 * Appends bytes to a growing array and gives read access to file content or a text. FileBuffer_c
 * keeps its file open from construction to destruction, so the data stays loaded meanwhile; a
 * failed open gives null data and size 0.
 */
#include "engine/qvt/kernel/memory/buffer.h"

#include <cstring>

#include "engine/qvt/kernel/files/file_system.h"

bool ArrayBuffer_c::Append(const void* bytes, std::uint32_t count) {
    if (count == 0 || bytes == nullptr) return false;
    const std::uint64_t needed = std::uint64_t(array_.count) + count;
    if (needed >= 0x80000000u) return false;  // the array counts in 31 bits
    // Growth starts already at equality: a needed size of 1024 with no capacity yet reserves 2048.
    if (needed >= std::uint64_t(array_.capacity)) {
        // The capacity stays above the size: doubling from 1024 until it does.
        std::uint64_t capacity = array_.capacity > 0 ? std::uint64_t(array_.capacity) : 1024;
        while (capacity <= needed) capacity *= 2;
        // Doubling can reach 0x80000000, which would turn negative in the signed argument of
        // Reserve.
        if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;
        if (!array_.Reserve(std::int32_t(capacity))) return false;
    }
    std::memcpy(array_.data + array_.count, bytes, count);
    array_.count = std::int32_t(needed);
    return true;
}

FileBuffer_c::FileBuffer_c(File_c* file) {
    if (file != nullptr && FileOpen(file)) file_ = file;
}

FileBuffer_c::~FileBuffer_c() { FileClose(file_); }

const std::uint8_t* FileBuffer_c::GetData() const {
    return file_ != nullptr ? static_cast<const std::uint8_t*>(file_->GetData()) : nullptr;
}

std::uint32_t FileBuffer_c::GetSize() const { return file_ != nullptr ? file_->GetSize() : 0; }

std::uint32_t StringBuffer_c::GetSize() const { return text_ != nullptr ? std::uint32_t(std::strlen(text_)) : 0; }
