/*
 * Tests the growable array buffer, the buffers that view a file or a string, and the release of
 * heap objects. The file test puts an in-memory file behind the usual open and close calls and
 * counts its loads and unloads, which shows which holder keeps the content alive. The release test
 * counts live objects through a reference, because a destroyed object cannot be asked anything.
 * Each test builds its own objects, so no state passes from one to the next.
 */
#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/qvt/kernel/memory/com_object.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(ArrayBuffer, CapacityDoublesFrom1024AboveTheSize) {
    ArrayBuffer_c buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_FALSE(buffer.Append("x", 0));
    EXPECT_EQ(buffer.GetCapacity(), 0u);

    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
    // Capacity starts at 1024 and doubles until it is strictly above the size. Size 1024 therefore
    // already needs 2048, size 2047 still fits in that, and size 5000 passes 4096 and ends at
    // 8192.
    ASSERT_TRUE(buffer.Append(bytes.data(), 1024));
    EXPECT_EQ(buffer.GetCapacity(), 2048u);
    ASSERT_TRUE(buffer.Append(bytes.data() + 1024, 1023));
    EXPECT_EQ(buffer.GetCapacity(), 2048u);
    ASSERT_TRUE(buffer.Append(bytes.data() + 2047, 1));
    EXPECT_EQ(buffer.GetCapacity(), 4096u);  // size 2048 reached the capacity
    ASSERT_TRUE(buffer.Append(bytes.data() + 2048, 2952));
    EXPECT_EQ(buffer.GetCapacity(), 8192u);
    ASSERT_EQ(buffer.GetSize(), 5000u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), bytes.data(), 5000), 0);

    ArrayBuffer_c small;
    ASSERT_TRUE(small.Append("abc", 3));
    EXPECT_EQ(small.GetCapacity(), 1024u);
}

// A registered-file stand-in whose whole-file load copies bytes held in memory.
class MemoryFile_c : public File_c {
public:
    MemoryFile_c(const char* bytes, bool loadable) : bytes_(bytes), loadable_(loadable) { SetName("memory.bin"); }
    ~MemoryFile_c() override { FreeContent(); }
    void Reload() override {}
    bool Read(std::uint32_t, void*, std::uint32_t& size) override {
        size = 0;
        return false;
    }
    FileStored_c* OpenStream() override { return nullptr; }
    // Only a null buffer is accepted, so content_ and size_ are set by the whole-file path alone.
    // The size comes from strlen, so the test bytes must not contain a zero.
    bool Load(void* buffer, std::uint32_t) override {
        if (buffer != nullptr || !loadable_) return false;
        ++loads;
        size_ = std::uint32_t(std::strlen(bytes_));
        content_ = AllocateContent(size_);
        std::memcpy(content_, bytes_, size_);
        return true;
    }
    void Unload() override {
        ++unloads;
        FreeContent();
    }
    int loads = 0;
    int unloads = 0;

private:
    const char* bytes_;
    bool loadable_;
};

TEST(FileBuffer, KeepsTheFileOpenWhileAlive) {
    MemoryFile_c file("file bytes", true);
    ASSERT_TRUE(FileOpen(&file));
    {
        FileBuffer_c buffer(&file);
        EXPECT_EQ(file.GetOpenCount(), 2);
        // The count drops from 2 to 1 here, so the unload has to wait for the buffer's destructor
        // at the end of the block.
        FileClose(&file);  // the first holder lets go; the buffer keeps it loaded
        EXPECT_EQ(file.unloads, 0);
        ASSERT_EQ(buffer.GetSize(), 10u);
        EXPECT_EQ(std::memcmp(buffer.GetData(), "file bytes", 10), 0);
    }
    EXPECT_EQ(file.GetOpenCount(), 0);  // closed exactly once
    EXPECT_EQ(file.unloads, 1);
    EXPECT_EQ(file.loads, 1);

    // A file that cannot be loaded: an empty view, and nothing to close.
    MemoryFile_c broken("x", false);
    {
        FileBuffer_c buffer(&broken);
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
    EXPECT_EQ(broken.GetOpenCount(), 0);
    FileBuffer_c none(nullptr);
    EXPECT_EQ(none.GetSize(), 0u);
}

TEST(StringBuffer, ViewsTheTextWithoutTerminator) {
    const char text[] = "hello";
    StringBuffer_c buffer(text);
    const Buffer_c& base = buffer;
    EXPECT_EQ(base.GetSize(), 5u);
    // The same address comes back, so the buffer is a view and the text must outlive it.
    EXPECT_EQ(base.GetData(), reinterpret_cast<const std::uint8_t*>(text));
    EXPECT_EQ(StringBuffer_c(nullptr).GetSize(), 0u);
}

class Counted_c : public ComObject_c {
public:
    explicit Counted_c(int& alive) : alive_(alive) { ++alive_; }
    ~Counted_c() override { --alive_; }

private:
    // Refers to the test's own counter, which has to outlive the object because the destructor
    // writes to it.
    int& alive_;
};

TEST(ComObject, ReleaseDestroysThroughTheVirtualDestructor) {
    int alive = 0;
    ComObject_c* object = new Counted_c(alive);
    EXPECT_EQ(alive, 1);
    object->Release();
    EXPECT_EQ(alive, 0);
    ComRelease(new Counted_c(alive));
    EXPECT_EQ(alive, 0);
    ComRelease(nullptr);  // harmless
}

}  // namespace
