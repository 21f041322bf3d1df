// The 3D layer's binary persistence.
//
// Serializeable_c is one symmetric archive interface: a persistent class writes
// and reads itself through the same routine. Archives are little-endian byte
// streams that begin with a version word (major << 16 | minor) and hold raw
// values, self-checking labels, length-prefixed blocks a reader can skip, and
// strings. Readable_c reads a memory image (for example an open File_c),
// Writeable_c writes a disk file, BufferedWriteable_c does so through a
// 4096-byte buffer.
//
// Serializer_c stores object graphs on top: an object of a registered class is
// written once and referred to by its index afterwards; pointers are fixed up
// on loading; objects that exist before loading (static objects) can be
// registered so that references to them survive. One graph is saved or loaded
// at a time: the pointer table is shared.
//
// Damage (a wrong label, an unsupported major version, an unknown index or
// class, a full pointer table) is fatal: it goes to the serializer's fatal
// hook, which ends the process by default. Tests and fuzz targets install a
// hook of their own; when a hook returns, the archive's error flag is set and
// every later read fails, so nothing past the damage is trusted.
#pragma once

#include "engine/qvt/kernel/module.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class Serializeable_c {
public:
    Serializeable_c(bool reading, std::uint32_t version) : reading_(reading), version_(version) {}
    virtual ~Serializeable_c() = default;

    Serializeable_c(const Serializeable_c&) = delete;
    Serializeable_c& operator=(const Serializeable_c&) = delete;

    // Opens a block labelled `label`. Reading: true when the block holds data.
    virtual bool BeginBlock(const char* label) = 0;
    // Ends the open block (the label is ignored). Reading skips what the
    // routine did not read.
    virtual void EndBlock(const char* label = nullptr) = 0;
    // Writes or reads the version word.
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Reads into or writes from `data`; a null pointer skips `bytes` (reading)
    // or moves forward over them (writing).
    virtual bool Serialize(void* data, std::uint32_t bytes) = 0;
    virtual const char* GetName() const = 0;
    virtual std::uint32_t GetSize() = 0;
    // Current offset, -1 where the archive has none.
    virtual std::int32_t GetPosition() = 0;

    bool IsReading() const { return reading_; }
    bool HasError() const { return error_; }
    void SetError() { error_ = true; }
    // Supported version until a reader opens; then the archive's own.
    std::uint32_t GetVersion() const { return version_; }

    // A label is the case-insensitive rotate-XOR hash of the name; reading a
    // different one is fatal.
    bool Label(const char* name);
    // A CRC label is the CRC-32 of the name's bytes (case-sensitive).
    bool LabelCrc32(const char* name);
    // u32 length n (at most max - 1), then n + 1 bytes. A reader refuses a
    // stored length of max or more (error flag), so it never writes past the
    // buffer, and always terminates the text.
    bool SerializeString(char* buffer, std::uint32_t max);
    bool SerializeVector3(float* v);
    // The next four bytes (readers only); 0 after an error.
    std::uint32_t ReadU32();
    // Bytes between a reader's position and the end of the archive, which
    // readers check counts against before allocating; writers and archives
    // without a position answer the largest value (no limit known).
    std::uint64_t BytesLeft();

    static std::uint32_t LabelHash(const char* name);
    static std::uint32_t Crc32(const char* name);

    // Reports damage through the serializer's fatal hook and sets the error
    // flag, which matters when the hook returns.
    void Damaged(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    // Reading: checks the version word. Shared by every reader.
    bool OpenReading();
    // Writes a label value, or reads one and reports a different one.
    bool LabelValue(std::uint32_t value, const char* kind, const char* name, const char* file_word);

    bool reading_;
    bool error_ = false;
    std::uint32_t version_;
};

// Reader over a memory image. The image must outlive the reader.
class Readable_c : public Serializeable_c {
public:
    Readable_c(const void* data, std::uint32_t size, const char* name, std::uint32_t version);

    bool BeginBlock(const char* label) override;
    void EndBlock(const char* label = nullptr) override;
    bool Open() override;
    bool Close() override;
    bool Serialize(void* data, std::uint32_t bytes) override;
    const char* GetName() const override { return name_; }
    std::uint32_t GetSize() override { return size_; }
    std::int32_t GetPosition() override { return static_cast<std::int32_t>(pos_); }

    // Bytes left to read.
    std::uint32_t Remaining() const { return data_ ? size_ - pos_ : 0; }

private:
    const std::uint8_t* data_;
    std::uint32_t size_;
    char name_[256];
    std::uint32_t pos_ = 0;
    std::int64_t block_ = -1;  // offset of the open block's size field
    std::uint32_t block_size_ = 0;
    std::uint32_t block_crc_ = 0;
};

// Writer to a disk file; creates the missing folders of the path first.
class Writeable_c : public Serializeable_c {
public:
    Writeable_c(const char* file_name, std::uint32_t version);
    ~Writeable_c() override;

    bool BeginBlock(const char* label) override;
    void EndBlock(const char* label = nullptr) override;
    bool Open() override;
    bool Close() override;
    bool Serialize(void* data, std::uint32_t bytes) override;
    const char* GetName() const override { return name_; }
    std::uint32_t GetSize() override;
    std::int32_t GetPosition() override { return -1; }

protected:
    // Writes straight to the file; false (error flag set) when it cannot.
    bool WriteRaw(const void* data, std::uint32_t bytes);
    // Bytes accepted but not yet in the file.
    virtual std::uint32_t Pending() const { return 0; }
    virtual bool Flush() { return true; }

    char name_[256];
    std::FILE* file_ = nullptr;
    std::int64_t block_ = -1;  // file offset of the open block's size field
    std::uint32_t block_crc_ = 0;
};

class BufferedWriteable_c : public Writeable_c {
public:
    BufferedWriteable_c(const char* file_name, std::uint32_t version) : Writeable_c(file_name, version) {}
    ~BufferedWriteable_c() override;

    bool Serialize(void* data, std::uint32_t bytes) override;

protected:
    std::uint32_t Pending() const override { return used_; }
    bool Flush() override;

private:
    std::uint8_t buffer_[4096];
    std::uint32_t used_ = 0;
};

// Writer into memory: the archive's bytes, for callers that keep a state in
// memory or hand it on (Bytes after Close, or at any time).
class MemoryWriteable_c : public Serializeable_c {
public:
    explicit MemoryWriteable_c(std::uint32_t version, const char* name = "memory");

    bool BeginBlock(const char* label) override;
    void EndBlock(const char* label = nullptr) override;
    bool Open() override;
    bool Close() override { return !error_; }
    bool Serialize(void* data, std::uint32_t bytes) override;
    const char* GetName() const override { return name_; }
    std::uint32_t GetSize() override { return static_cast<std::uint32_t>(bytes_.size()); }
    std::int32_t GetPosition() override { return static_cast<std::int32_t>(bytes_.size()); }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    char name_[256];
    std::vector<std::uint8_t> bytes_;
    std::int64_t block_ = -1;  // offset of the open block's size field
};

// The serializer of one class: slot 0 writes or reads an object; reading into
// a null pointer creates the object first.
class Serializer_c {
public:
    explicit Serializer_c(const char* class_name);
    virtual ~Serializer_c();

    Serializer_c(const Serializer_c&) = delete;
    Serializer_c& operator=(const Serializer_c&) = delete;

    virtual void SerializeObject(Serializeable_c& archive, void** object) = 0;
    const char* GetClassName() const { return class_name_; }

    // Writes or checks "Serializer_c" and empties the pointer table; with
    // `statics`, writes or reads the registered static pointers.
    static void SerializeGraphHeader(Serializeable_c& archive, bool statics);
    // Writes *object once (through this class's slot 0) and by index after.
    void WriteObject(Serializeable_c& archive, void** object);
    // Reads an object written by WriteObject; returns it (null for -1).
    static void* ReadObject(Serializeable_c& archive, void** object);
    // A reference to an object that the archive holds elsewhere.
    static void FixupPointer(Serializeable_c& archive, void** object);
    static void SerializeRegisteredPointer(Serializeable_c& archive, void* object);
    static void RegisterStaticPointer(void* object, const char* class_name);
    // Whether the pointer was registered with RegisterStaticPointer; readers
    // of stored function pointers accept nothing else.
    static bool IsStaticPointer(const void* object);
    static bool IsIndexLoaded(std::int32_t index);
    // Blocks that are not objects of a registered class (stored inline the
    // first time a pointer is met): writes the pointer's index word (-1 for
    // null) and tells whether it was met before; reads an index word (false
    // and damage for anything but -1 or a table index); the pointer bound
    // to a read index (null when none).
    static std::int32_t WriteIndexWord(Serializeable_c& archive, void* object, bool* seen);
    static bool ReadIndexWord(Serializeable_c& archive, std::int32_t* index);
    static void* IndexPointer(std::int32_t index);
    static void SetIndexPointer(std::int32_t index, void* object);

    // First serializer of that exact class name, or null.
    static Serializer_c* Find(const char* class_name);
    static void ClearPointerTable();
    // Frees the registered static pointers.
    static void ClearStaticPointers();
    // Forgets every serializer (they stay owned by whoever made them).
    static void ClearClassList();

    // Damage handler; null restores the default, which ends the process.
    using FatalHook = void (*)(const char* text);
    static void SetFatalHook(FatalHook hook);
    static void ReportFatal(const char* text);

private:
    char class_name_[32];
    Serializer_c* next_ = nullptr;
};

// Slot 0 for a class T with a member `void Serialize(Serializeable_c&)`.
// One static instance per persistent class registers it under its name.
template <class T>
class SerializerInstance_c : public Serializer_c {
public:
    explicit SerializerInstance_c(const char* class_name) : Serializer_c(class_name) {}

    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (archive.IsReading() && *object == nullptr) *object = new T;
        static_cast<T*>(*object)->Serialize(archive);
    }
};

// Empties the pointer table when it starts; forgets the registered static
// pointers and the class list when it shuts down.
class ModuleSerialize_c : public Module_c {
public:
    ModuleSerialize_c() : Module_c("ModuleSerialize_c") {}
    static ModuleSerialize_c* Instance();

    bool Initialize() override;
    void Shutdown() override;
    Module_c* const* Dependencies() override;
};
