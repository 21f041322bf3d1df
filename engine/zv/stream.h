// Byte streams of the base engine. The drives (drive.h) create them; the
// file manager (file_manager.h) hands them out.
//
//   StreamBase ← StreamRead ← StreamReadMemory, StreamReadWin, StreamReadRedirect,
//                             StreamRead64 ← StreamReadWin64
//   StreamBase ← StreamWrite ← StreamWriteWin, StreamWriteRedirect,
//                              StreamWrite64 ← StreamWriteWin64
//   StreamBase ← StreamReadWrite64 ← StreamReadWriteWin64
//
// Positions are 32-bit signed (the 64-bit streams add 64-bit forms). Seek
// origins: 0 from the start, 1 from the end, 2 from the current position,
// 3 forward to the next multiple of the offset. A stream has no lock: one
// thread uses it at a time.
#pragma once

#include "platform/win/file_io.h"

#include <cstdint>
#include <memory>

namespace zv {

enum StreamOrigin : std::int32_t {
    STREAM_FROM_START = 0,
    STREAM_FROM_END = 1,
    STREAM_FROM_CURRENT = 2,
    STREAM_ALIGN = 3,
};

// Every stream carries the character that stands for 8-bit bytes the code
// page does not map.
class StreamBase {
public:
    static constexpr char16_t kDefaultReplacement = 0xA125;

    StreamBase() = default;
    StreamBase(const StreamBase&) = delete;
    StreamBase& operator=(const StreamBase&) = delete;
    virtual ~StreamBase() = default;
    virtual bool isOpen() = 0;

    char16_t replacementChar = kDefaultReplacement;
};

class StreamRead : public StreamBase {
public:
    virtual bool isEOF() = 0;
    virtual std::int32_t getSize() = 0;
    virtual std::int32_t tell() = 0;
    // Answers the new position.
    virtual std::int32_t seek(std::int32_t offset, std::int32_t origin) = 0;
    // Reads elementSize × count bytes; `bytesRead` (when given) receives the
    // count that arrived. True only when all of them did.
    virtual bool read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
                      std::uint32_t* bytesRead) = 0;

    // Text reads share one rule: the buffer holds `max` units, at most max − 1
    // are stored, a unit equal to the terminator is stored and ends the read,
    // and the text is always terminated. False when the stream ended before a
    // unit was stored (or without a buffer); true otherwise. The stream is
    // left right after the last unit consumed.
    virtual bool readLineW(char16_t* buffer, std::uint32_t max, char16_t terminator);
    // Bytes widened through the engine's code page; unmapped bytes become
    // the replacement character.
    virtual bool readString8(char16_t* buffer, std::uint32_t max, char16_t terminator);
    virtual bool readString16(char16_t* buffer, std::uint32_t max, char16_t terminator);
    // Bytes up to the terminator byte, then decoded from UTF-8.
    virtual bool readStringUtf8(char16_t* buffer, std::uint32_t max, char16_t terminator);
    virtual bool readString16Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator);
    // 4-byte units stored as their low 16 bits.
    virtual bool readString32(char16_t* buffer, std::uint32_t max, char16_t terminator);
    virtual bool readString32Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator);

protected:
    enum class TextUnit { Byte8, Utf8, Unit16, Unit32 };
    // The shared text read: reads ahead in pieces and steps back over what
    // it did not consume.
    bool readText(char16_t* buffer, std::uint32_t max, char16_t terminator, TextUnit unit, bool swap,
                  bool stopAtZero);
};

class StreamWrite : public StreamBase {
public:
    virtual bool flush() = 0;
    // The largest alignment a seek with origin 3 used.
    virtual std::uint32_t getLargestAlignment() { return 0; }
    virtual std::int32_t getSize() = 0;
    virtual std::int32_t tell() = 0;
    virtual std::int32_t seek(std::int32_t offset, std::int32_t origin) = 0;
    // True when every byte was written.
    virtual bool write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) = 0;
    // The UTF-16 units of the text up to and including the first terminator
    // unit. A text without the terminator (or null) writes nothing: false.
    virtual bool writeLineW(const char16_t* text, char16_t terminator);
    // `count` units narrowed through the engine's code page (0xFF where it
    // has no byte).
    virtual bool writeString8(const char16_t* text, std::uint32_t count);
    virtual bool writeString16(const char16_t* text, std::uint32_t count);
    // `count` zero bytes, in pieces of at most 1,024.
    virtual bool writePadding(std::uint32_t count);
};

// Ownership of a memory stream's data.
enum MemoryOwnership : std::int32_t {
    MEMORY_NOT_OWNED = 0,
    MEMORY_ALLOC = 1,          // zv::alloc
    MEMORY_ALIGNED = 2,        // zv::allocAligned
    MEMORY_VIRTUAL = 3,        // zv::virtualAlloc
    MEMORY_ALIGNED_OTHER = 4,  // zv::allocAligned
};

class StreamReadMemory : public StreamRead {
public:
    // The whole file, loaded through the file manager; empty when that fails.
    explicit StreamReadMemory(const char16_t* path);
    StreamReadMemory(const void* data, std::int32_t size, std::int32_t ownership);
    ~StreamReadMemory() override;

    bool isOpen() override { return data_ != nullptr; }
    bool isEOF() override { return position_ >= size_; }
    std::int32_t getSize() override { return size_; }
    std::int32_t tell() override { return position_; }
    // Origin 1 is size − offset here; the result is clamped to 0 … size.
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    // Copies what is left of the total; with the byte-swap flag every element
    // of 2, 4 or 8 bytes is reversed.
    bool read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
              std::uint32_t* bytesRead) override;
    // Swapped with the byte-swap flag; also stops at a zero unit.
    bool readLineW(char16_t* buffer, std::uint32_t max, char16_t terminator) override;

    void setByteSwap(bool on) { byteSwap_ = on; }
    bool byteSwap() const { return byteSwap_; }
    const unsigned char* data() const { return data_; }

private:
    const unsigned char* data_ = nullptr;
    std::int32_t size_ = 0;
    std::int32_t position_ = 0;
    std::int32_t ownership_ = MEMORY_NOT_OWNED;
    bool byteSwap_ = false;
};

// Open modes of every stream request: a sharing value (1 shared reading,
// 2 shared writing, 3 both, anything else exclusive) and open flags.
enum OpenFlags : std::uint32_t {
    OPEN_FLAG_CREATE_NEW = 0x01,
    OPEN_FLAG_EXISTING = 0x02,
    OPEN_FLAG_CREATE_ALWAYS = 0x04,
    OPEN_FLAG_ALWAYS = 0x08,
    OPEN_FLAG_APPEND = 0x10,  // open always, then position at the end
};
enum ShareMode : std::uint32_t {
    SHARE_READING = 1,
    SHARE_WRITING = 2,
    SHARE_BOTH = 3,
};

// Reads through a buffer of kBufferBytes, so text read in lines or small
// records costs one system call per buffer rather than one per read; a read
// of kDirectReadBytes or more (a whole file, a large record) goes straight
// to the caller's memory. A seek inside the
// buffered bytes only moves in it; any other seek drops the buffer.
class StreamReadWin : public StreamRead {
public:
    static constexpr std::uint32_t kBufferBytes = 64 * 1024;
    static constexpr std::uint32_t kDirectReadBytes = 4 * 1024;

    StreamReadWin(const char16_t* path, std::uint32_t sharing, std::uint32_t flags);
    ~StreamReadWin() override;

    bool isOpen() override;
    bool isEOF() override;
    std::int32_t getSize() override;
    std::int32_t tell() override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    bool read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
              std::uint32_t* bytesRead) override;

private:
    // Puts the handle back at the position the reader has reached and
    // forgets the buffered bytes.
    void dropBuffer();

    platform::HANDLE handle_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::int64_t bufferStart_ = 0;  // file position of buffer_[0]
    std::uint32_t bufferLength_ = 0;
    std::uint32_t bufferPos_ = 0;   // the reader's position is bufferStart_ + bufferPos_
};

class StreamWriteWin : public StreamWrite {
public:
    StreamWriteWin(const char16_t* path, std::uint32_t sharing, std::uint32_t flags);
    ~StreamWriteWin() override;

    bool isOpen() override;
    bool flush() override;
    std::uint32_t getLargestAlignment() override { return largestAlignment_; }
    std::int32_t getSize() override;
    std::int32_t tell() override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    bool write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) override;

private:
    platform::HANDLE handle_;
    std::uint32_t largestAlignment_ = 0;
};

// 64-bit reading: the 32-bit operations call these.
class StreamRead64 : public StreamRead {
public:
    virtual bool read64(void* buffer, std::uint64_t elementSize, std::uint64_t count,
                        std::uint64_t* bytesRead) = 0;
    // -1 on failure.
    virtual std::int64_t getSize64() = 0;
    virtual std::int64_t tell64() = 0;
    virtual std::int64_t seek64(std::int64_t offset, std::int32_t origin) = 0;

    std::int32_t getSize() override;
    std::int32_t tell() override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    bool read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
              std::uint32_t* bytesRead) override;
};

class StreamReadWin64 : public StreamRead64 {
public:
    StreamReadWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags);
    ~StreamReadWin64() override;

    bool isOpen() override;
    bool isEOF() override;
    bool read64(void* buffer, std::uint64_t elementSize, std::uint64_t count,
                std::uint64_t* bytesRead) override;
    std::int64_t getSize64() override;
    std::int64_t tell64() override;
    std::int64_t seek64(std::int64_t offset, std::int32_t origin) override;

private:
    platform::HANDLE handle_;
};

// 64-bit writing: the 32-bit operations call these.
class StreamWrite64 : public StreamWrite {
public:
    virtual bool write64(const void* buffer, std::uint64_t elementSize, std::uint64_t count) = 0;
    virtual std::int64_t getSize64() = 0;
    virtual std::int64_t tell64() = 0;
    virtual std::int64_t seek64(std::int64_t offset, std::int32_t origin) = 0;
    // Cuts or extends the file at that size; the position stays.
    virtual bool setSize64(std::uint64_t size) = 0;

    std::int32_t getSize() override;
    std::int32_t tell() override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    bool write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) override;
};

class StreamWriteWin64 : public StreamWrite64 {
public:
    StreamWriteWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags);
    ~StreamWriteWin64() override;

    static constexpr std::uint64_t kPieceBytes = 32768;

    bool isOpen() override;
    bool flush() override;
    std::uint32_t getLargestAlignment() override { return static_cast<std::uint32_t>(largestAlignment_); }
    // In pieces of whole elements of at most 32,768 bytes (one element at
    // least); a zero element size, count or total writes nothing: true.
    bool write64(const void* buffer, std::uint64_t elementSize, std::uint64_t count) override;
    std::int64_t getSize64() override;
    std::int64_t tell64() override;
    std::int64_t seek64(std::int64_t offset, std::int32_t origin) override;
    bool setSize64(std::uint64_t size) override;

private:
    platform::HANDLE handle_;
    std::uint64_t largestAlignment_ = 0;
};

// A stream that sizes and positions a file. It is opened with write access
// only and moves no data: its read and write always answer false.
class StreamReadWrite64 : public StreamBase {
public:
    virtual bool flush() = 0;
    virtual std::int64_t getSize64() = 0;
    virtual bool setSize64(std::uint64_t size) = 0;
    virtual std::int64_t tell64() = 0;
    virtual std::int64_t seek64(std::int64_t offset, std::int32_t origin) = 0;
    virtual bool read64(void*, std::uint64_t, std::uint64_t, std::uint64_t*, std::uint32_t) { return false; }
    virtual bool write64(const void*, std::uint64_t, std::uint64_t, std::uint64_t*, std::uint32_t,
                         std::uint32_t) {
        return false;
    }
};

class StreamReadWriteWin64 : public StreamReadWrite64 {
public:
    StreamReadWriteWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags);
    ~StreamReadWriteWin64() override;

    bool isOpen() override;
    bool flush() override;
    std::int64_t getSize64() override;
    bool setSize64(std::uint64_t size) override;
    std::int64_t tell64() override;
    std::int64_t seek64(std::int64_t offset, std::int32_t origin) override;

private:
    platform::HANDLE handle_;
};

// Forwards every operation to a target stream it does not own; the bases of
// the chunk reader and writer, which take over some of the operations.
class StreamReadRedirect : public StreamRead {
public:
    explicit StreamReadRedirect(StreamRead* target = nullptr) : target_(target) {}

    void setTarget(StreamRead* target) { target_ = target; }
    StreamRead* target() const { return target_; }

    bool isOpen() override { return target_ != nullptr && target_->isOpen(); }
    bool isEOF() override { return target_ == nullptr || target_->isEOF(); }
    std::int32_t getSize() override { return target_ != nullptr ? target_->getSize() : -1; }
    std::int32_t tell() override { return target_ != nullptr ? target_->tell() : -1; }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        return target_ != nullptr ? target_->seek(offset, origin) : -1;
    }
    bool read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
              std::uint32_t* bytesRead) override;
    bool readLineW(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readString8(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readString16(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readStringUtf8(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readString16Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readString32(char16_t* buffer, std::uint32_t max, char16_t terminator) override;
    bool readString32Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator) override;

private:
    StreamRead* target_;
};

class StreamWriteRedirect : public StreamWrite {
public:
    explicit StreamWriteRedirect(StreamWrite* target = nullptr) : target_(target) {}

    void setTarget(StreamWrite* target) { target_ = target; }
    StreamWrite* target() const { return target_; }

    bool isOpen() override { return target_ != nullptr && target_->isOpen(); }
    bool flush() override { return target_ != nullptr && target_->flush(); }
    std::uint32_t getLargestAlignment() override {
        return target_ != nullptr ? target_->getLargestAlignment() : 0;
    }
    std::int32_t getSize() override { return target_ != nullptr ? target_->getSize() : -1; }
    std::int32_t tell() override { return target_ != nullptr ? target_->tell() : -1; }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        return target_ != nullptr ? target_->seek(offset, origin) : -1;
    }
    bool write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) override {
        return target_ != nullptr && target_->write(buffer, elementSize, count);
    }

private:
    StreamWrite* target_;
};

// Conversions between the open modes and the Win32 sharing and disposition.
platform::DWORD shareModeFor(std::uint32_t sharing);
platform::DWORD dispositionFor(std::uint32_t flags);

// Moves a file handle with the stream origins; answers the new position, or
// -1 on failure. An unknown origin answers the position without moving.
std::int64_t seekFileHandle(platform::HANDLE handle, std::int64_t offset, std::int32_t origin);

}  // namespace zv
