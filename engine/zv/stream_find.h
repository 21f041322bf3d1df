// Directory enumeration of the base engine: the drives answer a FindFile
// for a pattern that matched at least one entry.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/application.h"

#include "platform/win/find_file.h"

#include <cstdint>

namespace zv {

class FindFile {
public:
    FindFile() = default;
    FindFile(const FindFile&) = delete;
    FindFile& operator=(const FindFile&) = delete;
    virtual ~FindFile() = default;

    // True when the enumeration has ended. The first call keeps the first
    // entry current and answers false; each later one moves to the next.
    virtual bool next() = 0;
    virtual const FixedString<260>& getName() = 0;
    // Sizes of 2 GiB or more answer 2,147,483,647 (with a warning).
    virtual std::int32_t getFileSize() = 0;
    virtual std::uint64_t getFileSize64() { return static_cast<std::uint32_t>(getFileSize()); }
    // Engine attribute flags (file_manager.h).
    virtual std::uint32_t getAttributes() = 0;
    // Selector 0 creation, 1 last write, 2 last access (others: creation), in
    // local time.
    virtual DateTime getTime(std::int32_t selector) = 0;
};

class FindFileWin final : public FindFile {
public:
    explicit FindFileWin(const char16_t* pattern);
    ~FindFileWin() override;

    // Whether the pattern matched anything.
    bool isValid() const { return handle_ != platform::INVALID_HANDLE_VALUE; }

    bool next() override;
    const FixedString<260>& getName() override { return name_; }
    std::int32_t getFileSize() override;
    std::uint64_t getFileSize64() override { return size_; }
    std::uint32_t getAttributes() override { return attributes_; }
    DateTime getTime(std::int32_t selector) override;

private:
    void take(const platform::WIN32_FIND_DATAW& data);

    platform::HANDLE handle_;
    FixedString<260> name_;
    std::uint64_t size_ = 0;
    std::uint32_t attributes_ = 0;
    DateTime created_{}, written_{}, accessed_{};
    bool more_ = false;
    bool firstPending_ = true;
};

}  // namespace zv
