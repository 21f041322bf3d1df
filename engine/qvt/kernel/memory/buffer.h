// Buffer_c: a read-only view of a block of bytes, for code that needs bytes
// without caring where they live. ArrayBuffer_c collects appended bytes (the
// script binding gathers compiled output in one), FileBuffer_c keeps a file
// of the virtual file system open and views its content, StringBuffer_c views
// a zero-terminated text it does not copy.
#pragma once

#include <cstdint>

#include "engine/servlib/memory/servarray.h"

class File_c;

class Buffer_c {
public:
    virtual ~Buffer_c() = default;
    virtual const std::uint8_t* GetData() const = 0;
    virtual std::uint32_t GetSize() const = 0;
};

class ArrayBuffer_c final : public Buffer_c {
public:
    // Appends count bytes. The capacity doubles from 1024 until it exceeds
    // the new size. False for a count of 0 or when memory runs out (nothing
    // appended).
    bool Append(const void* bytes, std::uint32_t count);

    const std::uint8_t* GetData() const override { return array_.data; }
    std::uint32_t GetSize() const override { return std::uint32_t(array_.count); }
    std::uint32_t GetCapacity() const { return std::uint32_t(array_.capacity); }

private:
    Array_T<std::uint8_t> array_;
};

class FileBuffer_c final : public Buffer_c {
public:
    // Opens the (already opened) file once more, so that its content stays
    // loaded while the buffer lives; the destructor closes it once.
    explicit FileBuffer_c(File_c* file);
    ~FileBuffer_c() override;
    FileBuffer_c(const FileBuffer_c&) = delete;
    FileBuffer_c& operator=(const FileBuffer_c&) = delete;

    // Null and 0 when the file could not be opened.
    const std::uint8_t* GetData() const override;
    std::uint32_t GetSize() const override;

private:
    File_c* file_ = nullptr;  // set only while this buffer holds an open
};

class StringBuffer_c final : public Buffer_c {
public:
    // The text must outlive the buffer; null reads as empty.
    explicit StringBuffer_c(const char* text) : text_(text) {}

    const std::uint8_t* GetData() const override { return reinterpret_cast<const std::uint8_t*>(text_); }
    std::uint32_t GetSize() const override;

private:
    const char* text_;
};
