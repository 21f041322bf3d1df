/*
 * Tests how a material is stored in an archive and how float4 parameters are set by name, using
 * small material classes defined here. For the archive, a filled material is written to a
 * temporary file, its bytes are loaded, and FXMaterialSerialize rebuilds the object through the
 * factory registered under the stored class name. The fixture registers that factory and a
 * throwing fatal hook before each test and takes both away afterwards. The float4 test makes its
 * material directly and needs neither.
 */
#include "engine/qvt/fx/fx_material.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A small material class: one float and one colour parameter.
class FxTestMaterial_c : public FXMaterial_c {
public:
    // Has to equal the name registered in SetUp, since the reader finds the factory by this
    // string.
    const char* GetClassName() const override { return "k_test"; }
    // AssignBase brings over the common settings; the fields of this class are copied by hand. A
    // field added below without a line here would keep its default in the clone.
    FXMaterial_c* Clone() const override {
        auto* m = new FxTestMaterial_c;
        m->AssignBase(*this);
        m->gloss = gloss;
        std::memcpy(m->tint, tint, sizeof tint);
        return m;
    }
    std::int32_t GetParamCount() const override { return 2; }
    // Index 0 is the float and index 1 the colour. The name, the kind and the serialized value
    // must agree on this order.
    const char* GetParamName(std::int32_t i) const override { return i == 0 ? "fGloss" : "vTint"; }
    std::int32_t GetParamKind(std::int32_t i) const override { return i == 0 ? FXParam_Float : FXParam_Colour; }
    // One function serves both directions, since the archive decides whether the bytes are read or
    // written. The sizes, 4 and 16, are the last terms of the two records in the expected file
    // size.
    void SerializeParamValue(Serializeable_c& a, std::int32_t i) override {
        if (i == 0)
            a.Serialize(&gloss, 4);
        else
            a.Serialize(tint, sizeof tint);
    }

    // The defaults differ from the values the round trip stores, 0.25 and 0.125, so a parameter
    // that is not read back shows up.
    float gloss = 0.5f;
    float tint[4] = {1, 1, 1, 1};
};

FXMaterial_c* FxTestCreate() { return new FxTestMaterial_c; }

// A type of its own, so the catch in the damage test takes only errors raised through the hook.
struct FxTestDamage : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the fatal hook. Throwing leaves the serializer at the point of damage, and the test
// can then check the message.
void FxTestThrow(const char* text) { throw FxTestDamage(text); }

class FxMaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        FXMaterialRegisterClass("k_test", &FxTestCreate);
        Serializer_c::SetFatalHook(&FxTestThrow);
        // The process id keeps test processes running side by side from writing the same file.
        path_ = (fs::temp_directory_path() / ("fx_material_" + std::to_string(::getpid()) + ".bin")).string();
    }
    void TearDown() override {
        // The class registration and the hook are global, so both go back to null before other
        // tests run.
        FXMaterialRegisterClass("k_test", nullptr);
        Serializer_c::SetFatalHook(nullptr);
        fs::remove(path_);
    }

    // Writes m as an archive of the given version and returns the file's bytes. The serializer's
    // answer goes out through result, because false is the expected answer for an old version.
    std::vector<std::uint8_t> Write(std::uint32_t version, FXMaterial_c* m, bool* result) {
        {
            // The inner scope ends the writer before the file is opened again for reading.
            Writeable_c out(path_.c_str(), version);
            EXPECT_TRUE(out.Open());
            *result = FXMaterialSerialize(out, &m, 0);
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path_, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string path_;
};

TEST_F(FxMaterialTest, RecordsRoundTripByVersion) {
    FxTestMaterial_c source;
    std::strcpy(source.name, "rock_wall");
    source.alphacut = 64;
    source.blend = 3;
    source.layer = 2;
    source.flags = FXFlag_CastsShadows | FXFlag_NoHighlight;
    source.partIndex = 5;
    source.partVariant = 1;
    source.alpha = 200;
    source.alphaNoise[2] = 0.7f;
    source.gloss = 0.25f;
    source.tint[2] = 0.125f;
    // source is already alive here and is part of the count. Each round must therefore release
    // both the material it read and the clone.
    const std::int64_t live = FXMaterialLiveCount();

    struct Case {
        std::uint32_t version;
        std::size_t countWords;  // the stored parameter count
    };
    // 4.8 and 4.7 store the parameter count and 4.6 does not, so its file is one word shorter.
    for (const Case c : {Case{0x00040008u, 1}, Case{0x00040007u, 1}, Case{0x00040006u, 0}}) {
        SCOPED_TRACE(c.version);
        bool written = false;
        const std::vector<std::uint8_t> bytes = Write(c.version, &source, &written);
        ASSERT_TRUE(written);
        // version, class name, name, 7 words, noise, count, two records.
        const std::size_t expected = 4 + (4 + 7) + (4 + 10) + 28 + 28 + 4 * c.countWords + (4 + 7 + 4 + 4) +
                                     (4 + 6 + 4 + 16);
        // With the count the sum is 4 + 11 + 14 + 28 + 28 + 4 + 19 + 30 = 138 bytes, and 134
        // without it. A string takes a length word, its characters and a terminator: "k_test" is 4
        // + 7.
        EXPECT_EQ(bytes.size(), expected);

        // The reader is at 4.8 in each round, while the data begins with the version it was
        // written in. The later rounds thus read older data with a newer reader.
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "m.bin", 0x00040008u);
        ASSERT_TRUE(in.Open());
        FXMaterial_c* read = reinterpret_cast<FXMaterial_c*>(0x1);  // cleared by the reader
        ASSERT_TRUE(FXMaterialSerialize(in, &read, 0));
        ASSERT_NE(read, nullptr);
        // The cast succeeds only if the object came from the registered factory.
        auto* m = dynamic_cast<FxTestMaterial_c*>(read);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, "rock_wall");
        EXPECT_EQ(m->alphacut, 64);
        EXPECT_EQ(m->blend, 3);
        EXPECT_EQ(m->layer, 2);
        EXPECT_EQ(m->flags, source.flags);
        EXPECT_EQ(m->partIndex, 5u);
        EXPECT_EQ(m->partVariant, 1u);
        EXPECT_EQ(m->alpha, 200);
        EXPECT_FLOAT_EQ(m->alphaNoise[2], 0.7f);
        EXPECT_FLOAT_EQ(m->gloss, 0.25f);
        EXPECT_FLOAT_EQ(m->tint[2], 0.125f);
        // Nothing may be left over: a wrong guess about the count word would shift the records
        // after it.
        EXPECT_EQ(in.Remaining(), 0u);

        // A clone has the same settings and a reference of its own.
        FXMaterial_c* clone = m->Clone();
        EXPECT_STREQ(clone->name, "rock_wall");
        EXPECT_FLOAT_EQ(static_cast<FxTestMaterial_c*>(clone)->tint[2], 0.125f);
        EXPECT_EQ(clone->refCount(), 1u);
        clone->Release();
        read->Release();
    }
    EXPECT_EQ(FXMaterialLiveCount(), live);
}

TEST_F(FxMaterialTest, OldArchivesAndUnknownClassesReadNothing) {
    FxTestMaterial_c source;
    // Starts as true, so the false below must have been set by the write.
    bool written = true;
    // 4.5: false, only the version word in the file.
    EXPECT_EQ(Write(0x00040005u, &source, &written).size(), 4u);
    EXPECT_FALSE(written);

    // The words are little-endian, so the first four bytes are version 0x00040005. The length word
    // after it must stay unread, which leaves 8 - 4 = 4 bytes.
    const std::uint8_t old_bytes[] = {0x05, 0x00, 0x04, 0x00, 0x07, 0, 0, 0};
    Readable_c old_in(old_bytes, sizeof old_bytes, "old.bin", 0x00040008u);
    ASSERT_TRUE(old_in.Open());
    FXMaterial_c* m = nullptr;
    EXPECT_FALSE(FXMaterialSerialize(old_in, &m, 0));
    EXPECT_EQ(old_in.Remaining(), 4u);

    // An unknown class name is damage, and nothing is created.
    std::vector<std::uint8_t> bytes = {0x08, 0x00, 0x04, 0x00, 0x06, 0, 0, 0};
    // The length word above holds 6, the characters without the terminator that is added after
    // them.
    for (char c : std::string("k_none")) bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "unknown.bin", 0x00040008u);
    ASSERT_TRUE(in.Open());
    const std::int64_t live = FXMaterialLiveCount();
    try {
        FXMaterialSerialize(in, &m, 0);
        ADD_FAILURE() << "unknown class read";
    } catch (const FxTestDamage& e) {
        EXPECT_STREQ(e.what(), "Unknown material class 'k_none' in 'unknown.bin'.");
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(FXMaterialLiveCount(), live);
}

}  // namespace

namespace {

// Named float4 parameters: the class's vector and colour parameters take
// the float4 slots in their order; other names change nothing.
class FxNamedMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_named"; }
    FXMaterial_c* Clone() const override { return new FxNamedMaterial_c; }
    std::int32_t GetParamCount() const override { return 3; }
    const char* GetParamName(std::int32_t i) const override {
        return i == 0 ? "vTint" : i == 1 ? "fGloss" : "fogInfo";
    }
    // The float sits between the two float4 parameters on purpose: parameter index and float4 slot
    // then differ, as fogInfo is parameter 2 but slot 1.
    std::int32_t GetParamKind(std::int32_t i) const override {
        return i == 0 ? FXParam_Colour : i == 1 ? FXParam_Float : FXParam_Vector;
    }
};

TEST(FxMaterialParamTest, NamedFloat4Parameters) {
    auto* m = new FxNamedMaterial_c;
    // The lookup gives the parameter's index, not its float4 slot, and -1 for a name the class
    // does not have.
    EXPECT_EQ(m->GetConstantIndex("fogInfo"), 2);
    EXPECT_EQ(m->GetConstantIndex("vTint"), 0);
    EXPECT_EQ(m->GetConstantIndex("nothing"), -1);

    const float fog[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    m->SetParamFloat4("fogInfo", fog);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->params[1][i], fog[i]);  // the second float4 slot
        EXPECT_EQ(m->params[0][i], 0.0f);
    }
    const float tint[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    m->SetParamFloat4("vTint", tint);
    EXPECT_EQ(m->params[0][1], 0.25f);
    // A float parameter and an unknown name take nothing.
    const float other[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    m->SetParamFloat4("fGloss", other);
    m->SetParamFloat4("nothing", other);
    EXPECT_EQ(m->params[0][0], 0.5f);
    EXPECT_EQ(m->params[1][0], 1.0f);
    // Slot 2 is where fogInfo would have gone if its parameter index were used as the slot; it
    // must still be zero.
    EXPECT_EQ(m->params[2][0], 0.0f);
    m->Release();
}

}  // namespace
