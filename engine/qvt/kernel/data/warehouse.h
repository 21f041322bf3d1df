// Warehouse_c: a table file read into memory, walked row by row or searched by
// key, with cells read by column name and converted on request.
//
// Two text forms: comma/semicolon-separated (".csv": quoted cells with doubled
// quotes, "#" comment rows) and whitespace-separated (any other extension).
// Column names come from the row whose first cell is "@head"; the first cell
// of every row is its key and is stored in lower case, so keys and column names
// match ignoring ASCII case. Problems are printed to standard output, as the
// 3D layer's kernel does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class File_c;

// One row: its cells as read (an empty text for an empty cell).
using WarehouseRow_t = std::vector<std::string>;

// The row parser's state over a block of bytes.
struct WarehouseLineReader_s {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    bool comma_mode = false;
    std::string separators;

    // Reads the next row; false at the end of the data (nothing read).
    bool ReadRow(WarehouseRow_t& row);

    static constexpr std::uint32_t kMaxQuotedCell = 24576;

private:
    bool ReadCommaRow(WarehouseRow_t& row);
    bool ReadWhitespaceRow(WarehouseRow_t& row);
    bool IsSeparator(char c) const;
};

class Warehouse_c {
public:
    static constexpr int kModeAuto = 0;
    static constexpr int kModeWhitespace = 1;
    static constexpr int kModeComma = 2;

    // ownBuffer: copy the file's bytes and close it at once, rather than read
    // them in place and keep the file open until Close.
    explicit Warehouse_c(bool ownBuffer = true);
    ~Warehouse_c();
    Warehouse_c(const Warehouse_c&) = delete;
    Warehouse_c& operator=(const Warehouse_c&) = delete;

    // Opens a table of the virtual file system. mode 0 picks comma mode for a
    // name ending in ".csv", whitespace mode otherwise. clientHeader stands in
    // for a missing "@head" line; separators replace the mode's default set
    // (" \t\r" or ";,"). A missing file fails silently; a table without a
    // header fails with a message.
    bool Open(const char* fileName, int mode = kModeAuto, const char* clientHeader = nullptr,
              const char* separators = nullptr);
    // The same over bytes in memory (copied); `name` serves the mode and the messages.
    bool OpenMemory(const char* name, const void* data, std::uint32_t size, int mode = kModeAuto,
                    const char* clientHeader = nullptr, const char* separators = nullptr);
    void Close();
    bool IsOpen() const { return open_; }

    bool Rewind();
    // Next row with a key (skipping "@head" rows and rows without a key); the
    // key is copied into the buffer, cut to size - 1 characters.
    bool ReadRow(char* key, std::uint32_t size);
    // The first row (from the top) whose key equals `key` ignoring case.
    bool FindRow(const char* key);

    const WarehouseRow_t& GetHeader() const { return header_; }
    const WarehouseRow_t& GetCurrentRow() const { return row_; }
    std::uint32_t GetRowsRead() const { return rowsRead_; }

    // False when there is no such column; an absent or empty cell gives "".
    bool GetCell(const char* column, char* buffer, std::uint32_t size) const;

    // Typed getters: false (out untouched) when the column is missing, the cell
    // is absent or empty, or the text is not wholly a number of the range.
    bool GetLong(const char* column, std::int32_t& out) const;
    bool GetInt(const char* column, int& out) const;
    bool GetBool(const char* column, bool& out) const;
    bool GetShort(const char* column, std::int16_t& out) const;
    bool GetByte(const char* column, std::uint8_t& out) const;
    bool GetDouble(const char* column, double& out) const;
    bool GetFloat(const char* column, float& out) const;
    bool GetUInt(const char* column, std::uint32_t& out) const;
    // "a-b": the parts before and after the first "-", each read as an integer.
    bool GetPair(const char* column, int& first, int& second) const;

private:
    void CloseFile();
    bool Start(const char* name, int mode, const char* clientHeader, const char* separators);
    const std::string* Cell(const char* column) const;
    bool ParseLong(const char* column, long long lo, long long hi, long long& out) const;
    bool ParseDouble(const char* column, double limit, double& out) const;

    bool ownBuffer_;
    bool open_ = false;
    WarehouseRow_t header_;
    WarehouseRow_t row_;
    std::string separators_;
    File_c* file_ = nullptr;
    int mode_ = kModeWhitespace;
    std::vector<char> buffer_;  // own copy of the bytes
    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t rowsRead_ = 0;
};
