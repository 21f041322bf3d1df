#include "engine/qvt/kernel/buffer.h"
#include "engine/qvt/kernel/com_object.h"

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

TEST(StringBuffer, ViewsTheTextWithoutTerminator) {
    const char text[] = "hello";
    StringBuffer_c buffer(text);
    const Buffer_c& base = buffer;
    EXPECT_EQ(base.GetSize(), 5u);
    EXPECT_EQ(base.GetData(), reinterpret_cast<const std::uint8_t*>(text));
    EXPECT_EQ(StringBuffer_c(nullptr).GetSize(), 0u);
}

class Counted_c : public ComObject_c {
public:
    explicit Counted_c(int& alive) : alive_(alive) { ++alive_; }
    ~Counted_c() override { --alive_; }

private:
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
