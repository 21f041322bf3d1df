// Buffer_c: a read-only view of a block of bytes, for code that needs bytes
// without caring where they live. ArrayBuffer_c collects appended bytes (the
// script binding gathers compiled output in one), StringBuffer_c views a
// zero-terminated text it does not copy.
#pragma once

#include <cstdint>

#include "engine/servlib/servarray.h"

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

class StringBuffer_c final : public Buffer_c {
public:
    // The text must outlive the buffer; null reads as empty.
    explicit StringBuffer_c(const char* text) : text_(text) {}

    const std::uint8_t* GetData() const override { return reinterpret_cast<const std::uint8_t*>(text_); }
    std::uint32_t GetSize() const override;

private:
    const char* text_;
};
