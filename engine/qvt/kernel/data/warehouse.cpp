/*
 * Splits the bytes of a text table into rows of strings and converts cells by column name on
 * request. Both ways of opening end in Start, which settles the mode and separators and finds the
 * header row. After that ReadRow walks forward from position_ while FindRow scans from the top;
 * both leave their hit in row_, which the getters read through Cell. Each scan sets up its own
 * line reader over data_ and parses the text again, so no rows are kept apart from the header and
 * the current one.
 */
#include "engine/qvt/kernel/data/warehouse.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void lowerInPlace(std::string& s) {
    for (char& c : s) c = lowerAscii(c);
}

bool equalsIgnoreCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void dropTrailingBlanks(std::string& s) {
    while (!s.empty() && isBlank(s.back())) s.pop_back();
}

void copyCut(const std::string& text, char* buffer, std::uint32_t size) {
    // The zero test also keeps size - 1 from wrapping round. A 5-byte buffer receives "bann" from
    // "banner".
    if (buffer == nullptr || size == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

// Lower case, because the reader lowers the first cell before it is compared; "@HEAD" in a file
// matches too.
const char kHeadKey[] = "@head";

}  // namespace

// ---- row parser ----

bool WarehouseLineReader_s::IsSeparator(char c) const {
    return separators.find(c) != std::string::npos;
}

// True with an empty row means a blank or comment line, not the end, so callers must test the row
// before using front(). Only the first cell is lowered; the others keep their case.
bool WarehouseLineReader_s::ReadRow(WarehouseRow_t& row) {
    row.clear();
    if (data == nullptr || position >= size) return false;
    const bool any = comma_mode ? ReadCommaRow(row) : ReadWhitespaceRow(row);
    if (!row.empty()) lowerInPlace(row.front());
    return any;
}

// Each cell takes the separator that follows it, so a separator met at the start of a cell stands
// for an empty one. The line a,,"x;y",b gives four cells: "a", "", "x;y" and "b". A single
// trailing separator adds no cell: "a," gives one, "a,," two.
bool WarehouseLineReader_s::ReadCommaRow(WarehouseRow_t& row) {
    while (position < size) {
        const char c = data[position++];
        if (c == '\n') return true;
        // Tested before the separators, so a tab or space in a custom separator set yields no
        // empty cell here.
        if (isBlank(c)) continue;
        // A comment starts only where a cell could start: "a#b" keeps its "#", while "a,#b" ends
        // the row after "a".
        if (c == '#') {
            while (position < size && data[position] != '\n') ++position;
            if (position < size) ++position;
            return true;
        }
        if (IsSeparator(c)) {
            row.emplace_back();
            continue;
        }
        std::string cell;
        if (c == '"') {
            while (position < size) {
                const char d = data[position++];
                if (d == '"') {
                    if (position < size && data[position] == '"') {
                        ++position;
                    } else {
                        break;
                    }
                }
                // Text past the cap is dropped but still scanned, so the position reaches the
                // closing quote. Newlines inside the quotes belong to the cell.
                if (cell.size() < kMaxQuotedCell) cell.push_back(d);
            }
            dropTrailingBlanks(cell);
            while (position < size && isBlank(data[position])) ++position;
            // Left unread, this separator would count as an extra empty cell on the next pass.
            if (position < size && IsSeparator(data[position])) ++position;
        } else {
            cell.push_back(c);
            while (position < size) {
                const char d = data[position];
                // The newline stays unread for the outer loop, which ends the row on it. A quote
                // stays too and opens a new cell, so ab"cd" gives "ab" and "cd".
                if (d == '\n' || d == '"') break;
                ++position;
                if (IsSeparator(d)) break;
                cell.push_back(d);
            }
            dropTrailingBlanks(cell);
        }
        row.push_back(std::move(cell));
    }
    // The data ended without a newline; the last row still counts.
    return true;
}

// Runs of separators collapse, so an empty cell can only come from a pair of quotes. Doubled
// quotes have no special meaning: "a""b" gives the two cells a and b.
bool WarehouseLineReader_s::ReadWhitespaceRow(WarehouseRow_t& row) {
    // A zero byte ends the text, as it ended the C string this form was read from.
    auto at = [this](std::uint32_t i) { return i < size ? data[i] : '\0'; };
    for (;;) {
        while (at(position) != '\0' && IsSeparator(at(position))) ++position;
        const char c = at(position);
        if (c == '\0') {
            // Jumping to the end makes the next ReadRow return false. Staying on a zero byte in
            // the middle of the data would yield empty rows for ever.
            position = size;
            return true;
        }
        ++position;
        if (c == '\n') return true;
        if (c == '#') {
            while (at(position) != '\0' && at(position) != '\n') ++position;
            if (at(position) == '\n') ++position;
            return true;
        }
        std::string cell;
        if (c == '"') {
            // A line end also closes the quotes, so a missing quote cannot swallow the following
            // lines as it does in comma mode.
            while (at(position) != '\0' && at(position) != '"' && at(position) != '\r' &&
                   at(position) != '\n')
                cell.push_back(data[position++]);
            if (at(position) == '"') ++position;
        } else {
            cell.push_back(c);
            while (at(position) != '\0' && at(position) != '\n' && !IsSeparator(at(position)))
                cell.push_back(data[position++]);
        }
        row.push_back(std::move(cell));
    }
}

// ---- table ----

Warehouse_c::Warehouse_c(bool ownBuffer) : ownBuffer_(ownBuffer) {}

Warehouse_c::~Warehouse_c() { Close(); }

// Runs at the start of each opening, after a failed header search and on destruction, so it must
// also work on a table that was never opened. data_ may point into the open file or into buffer_,
// so it is reset together with them.
void Warehouse_c::Close() {
    CloseFile();
    buffer_.clear();
    buffer_.shrink_to_fit();
    data_ = nullptr;
    size_ = 0;
    header_.clear();
    row_.clear();
    position_ = 0;
    rowsRead_ = 0;
    open_ = false;
}

void Warehouse_c::CloseFile() {
    if (file_ != nullptr) FileClose(file_);
    file_ = nullptr;
}

bool Warehouse_c::Open(const char* fileName, int mode, const char* clientHeader,
                       const char* separators) {
    Close();
    if (fileName == nullptr) return false;
    File_c* file = FileOpenByName(fileName);
    if (file == nullptr) return false;
    const char* bytes = static_cast<const char*>(file->GetData());
    // A file without data counts as an empty table.
    const std::uint32_t size = bytes != nullptr ? file->GetSize() : 0;
    if (ownBuffer_) {
        buffer_.assign(bytes, bytes + size);
        data_ = buffer_.data();
        FileClose(file);
    } else {
        // The bytes are read in place while the table keeps the file open.
        data_ = bytes;
        file_ = file;
    }
    size_ = size;
    return Start(fileName, mode, clientHeader, separators);
}

// Copies whatever ownBuffer_ says, so the caller may release its bytes afterwards. Null data is
// accepted only with size 0.
bool Warehouse_c::OpenMemory(const char* name, const void* data, std::uint32_t size, int mode,
                             const char* clientHeader, const char* separators) {
    Close();
    if (data == nullptr && size != 0) return false;
    const char* bytes = static_cast<const char*>(data);
    buffer_.assign(bytes, bytes + size);
    data_ = buffer_.data();
    size_ = size;
    return Start(name, mode, clientHeader, separators);
}

bool Warehouse_c::Start(const char* name, int mode, const char* clientHeader,
                        const char* separators) {
    if (name == nullptr) name = "";
    // The ending is compared ignoring case, so "items.CSV" also picks comma mode.
    if (mode == kModeAuto) {
        const std::size_t n = std::strlen(name);
        mode = (n >= 4 && equalsIgnoreCase(std::string(name + n - 4), ".csv")) ? kModeComma
                                                                               : kModeWhitespace;
    }
    mode_ = mode;
    if (separators != nullptr)
        separators_.assign(separators, std::min<std::size_t>(std::strlen(separators), 255));
    else
        separators_ = mode == kModeComma ? ";," : " \t\r";
    open_ = true;

    // A local reader leaves position_ at 0, so the walk later begins at the top. The header may
    // stand below other rows, and the first one found wins.
    WarehouseLineReader_s reader{data_, size_, 0, mode_ == kModeComma, separators_};
    WarehouseRow_t row;
    while (reader.ReadRow(row)) {
        if (!row.empty() && row.front() == kHeadKey) {
            header_ = std::move(row);
            return true;
        }
    }
    if (clientHeader != nullptr) {
        const std::string line = std::string("@HEAD ") + clientHeader;
        WarehouseLineReader_s client{line.data(), static_cast<std::uint32_t>(line.size()), 0, false,
                                     separators_};
        client.ReadRow(row);
        if (!row.empty() && row.front() == kHeadKey) {
            header_ = std::move(row);
            return true;
        }
        QXE_LOG(zv::LOG_ERROR, u"Warehouse_c::Open", "Warehouse_c::Open: File \"%s\": invalid client header line", name);
    } else {
        QXE_LOG(zv::LOG_ERROR, u"Warehouse_c::Open", "Warehouse_c::Open: File \"%s\": no client header line specified", name);
    }
    QXE_LOG(zv::LOG_ERROR, u"Warehouse_c::Open", "Warehouse_c::Open: File \"%s\": no header line found", name);
    Close();
    return false;
}

// Moves only the position; the current row and the count of rows read stay as they are.
bool Warehouse_c::Rewind() {
    if (!open_) return false;
    position_ = 0;
    return true;
}

bool Warehouse_c::ReadRow(char* key, std::uint32_t size) {
    if (!open_) return false;
    WarehouseLineReader_s reader{data_, size_, position_, mode_ == kModeComma, separators_};
    WarehouseRow_t row;
    while (reader.ReadRow(row)) {
        // Blank and comment lines arrive as empty rows; they are passed over together with rows
        // lacking a key and header rows.
        if (row.empty() || row.front().empty() || row.front() == kHeadKey) continue;
        position_ = reader.position;
        row_ = std::move(row);
        ++rowsRead_;
        copyCut(row_.front(), key, size);
        return true;
    }
    position_ = reader.position;
    // At the end the current row is emptied, so the typed getters fail instead of repeating the
    // last row's values.
    row_.clear();
    return false;
}

// Leaves position_ and rowsRead_ alone, so a lookup during a walk does not move it, though a hit
// replaces the current row. A miss keeps the previous row, so callers must check the result before
// reading cells.
bool Warehouse_c::FindRow(const char* key) {
    if (!open_ || key == nullptr) return false;
    WarehouseLineReader_s reader{data_, size_, 0, mode_ == kModeComma, separators_};
    WarehouseRow_t row;
    while (reader.ReadRow(row)) {
        if (row.empty() || row.front() == kHeadKey) continue;
        if (equalsIgnoreCase(row.front(), key)) {
            row_ = std::move(row);
            return true;
        }
    }
    return false;
}

// Null means no such column, while a row too short for the column gives an empty text. With the
// header "@head id name" and the row "sword 7", "id" gives "7", "name" an empty text and "cost"
// null. For duplicate column names the first wins. The pointer may lead into row_, so it holds
// only until the row changes.
const std::string* Warehouse_c::Cell(const char* column) const {
    static const std::string empty;
    if (column == nullptr) return nullptr;
    for (std::size_t i = 0; i < header_.size(); ++i)
        if (equalsIgnoreCase(header_[i], column)) return i < row_.size() ? &row_[i] : &empty;
    return nullptr;
}

bool Warehouse_c::GetCell(const char* column, char* buffer, std::uint32_t size) const {
    const std::string* cell = Cell(column);
    if (cell == nullptr) return false;
    copyCut(*cell, buffer, size);
    return true;
}

bool Warehouse_c::ParseLong(const char* column, long long lo, long long hi, long long& out) const {
    const std::string* cell = Cell(column);
    if (cell == nullptr || cell->empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 10 only: "0x10" stops at the "x" and fails the whole-cell test below.
    const long long v = std::strtoll(cell->c_str(), &end, 10);
    // The whole cell must be the number, and the number must fit 32 bits
    // (the table format was written for a 32-bit long) and the getter's range.
    if (errno == ERANGE || end != cell->c_str() + cell->size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool Warehouse_c::ParseDouble(const char* column, double limit, double& out) const {
    const std::string* cell = Cell(column);
    if (cell == nullptr || cell->empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(cell->c_str(), &end);
    // strtod accepts "inf" and "nan", hence the finite test.
    if (errno == ERANGE || end != cell->c_str() + cell->size() || !std::isfinite(v) ||
        std::fabs(v) > limit)
        return false;
    out = v;
    return true;
}

bool Warehouse_c::GetLong(const char* column, std::int32_t& out) const {
    long long v;
    if (!ParseLong(column, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool Warehouse_c::GetInt(const char* column, int& out) const {
    std::int32_t v;
    if (!GetLong(column, v)) return false;
    out = v;
    return true;
}

// Takes numbers only: "2" is true, "0" false, and the word "true" fails.
bool Warehouse_c::GetBool(const char* column, bool& out) const {
    std::int32_t v;
    if (!GetLong(column, v)) return false;
    out = v != 0;
    return true;
}

bool Warehouse_c::GetShort(const char* column, std::int16_t& out) const {
    long long v;
    if (!ParseLong(column, INT16_MIN, INT16_MAX, v)) return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

bool Warehouse_c::GetByte(const char* column, std::uint8_t& out) const {
    long long v;
    // The range is checked before narrowing, so "300" fails rather than wrapping to 44.
    if (!ParseLong(column, 0, 255, v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool Warehouse_c::GetDouble(const char* column, double& out) const {
    return ParseDouble(column, DBL_MAX, out);
}

bool Warehouse_c::GetFloat(const char* column, float& out) const {
    double v;
    // The limit keeps the cast within float: "1e39" fits a double but is refused here.
    if (!ParseDouble(column, FLT_MAX, v)) return false;
    out = static_cast<float>(v);
    return true;
}

// Goes through double, which holds every 32-bit integer exactly, and drops the fraction, so "7.9"
// gives 7 and "1e3" gives 1000, both of which GetLong refuses. "-1" fails, but "-0.5" truncates to
// zero and passes.
bool Warehouse_c::GetUInt(const char* column, std::uint32_t& out) const {
    double v;
    if (!ParseDouble(column, DBL_MAX, v)) return false;
    const double t = std::trunc(v);
    if (t < 0 || t > 4294967295.0) return false;
    out = static_cast<std::uint32_t>(t);
    return true;
}

// "10-25" gives 10 and 25. The first dash always splits, so "-5-3" fails for its empty first part
// while "5--3" gives 5 and -3. Unlike the other getters it does not demand whole numbers: a part
// without leading digits reads as 0.
bool Warehouse_c::GetPair(const char* column, int& first, int& second) const {
    const std::string* cell = Cell(column);
    if (cell == nullptr || cell->empty()) return false;
    const std::string text = cell->substr(0, 255);
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= text.size()) return false;
    // atoi's reading, kept within int instead of overflowing.
    auto toInt = [](const std::string& s) {
        const long long v = std::strtoll(s.c_str(), nullptr, 10);
        // "99999999999-1" gives 2147483647 and 1.
        return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    };
    first = toInt(text.substr(0, dash));
    second = toInt(text.substr(dash + 1));
    return true;
}
