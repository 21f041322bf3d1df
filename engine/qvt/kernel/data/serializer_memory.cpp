// The memory writer: the same byte layout as the file writers, blocks
// patched in place.
#include "engine/qvt/kernel/data/serializer.h"

#include <cstring>

MemoryWriteable_c::MemoryWriteable_c(std::uint32_t version, const char* name) : Serializeable_c(false, version) {
    std::size_t n = 0;
    for (; name != nullptr && n < sizeof name_ - 1 && name[n] != 0; ++n) name_[n] = name[n];
    name_[n] = 0;
}

bool MemoryWriteable_c::Open() {
    std::uint32_t v = version_;
    return Serialize(&v, 4);
}

// Null data still grows the buffer by the given count, zero-filled by resize, so later offsets
// hold.
bool MemoryWriteable_c::Serialize(void* data, std::uint32_t bytes) {
    if (error_) return false;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + bytes);
    if (data != nullptr && bytes > 0) std::memcpy(bytes_.data() + at, data, bytes);
    return true;
}

bool MemoryWriteable_c::BeginBlock(const char* label) {
    if (!LabelCrc32(label)) return false;
    // One offset is kept, so a block must be ended before the next begins.
    block_ = static_cast<std::int64_t>(bytes_.size());
    std::uint32_t placeholder = 0xFFFFFFFFu;
    return Serialize(&placeholder, 4);
}

void MemoryWriteable_c::EndBlock(const char*) {
    if (block_ < 0) return;
    const auto start = static_cast<std::size_t>(block_);
    // Cleared before the error check, so a failed writer does not keep a block open.
    block_ = -1;
    if (error_) return;
    // The count starts at the placeholder and so includes its 4 bytes: 12 bytes of content store
    // 16.
    const auto size = static_cast<std::uint32_t>(bytes_.size() - start);
    std::memcpy(bytes_.data() + start, &size, 4);
}
