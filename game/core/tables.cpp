// The small tables the core reads for other subsystems: hit matrix, named
// lists, level shapes, level codes and the camera data files.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/core_files.h"
#include "game/core/module_core.h"
#include "game/core/string_hash_use.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest key kept for hit matrix rows, hit matrix columns and list names. Names that agree in
// their first 31 characters count as the same name.
constexpr std::size_t kShortKey = 31;
constexpr std::size_t kLevtrisKey = 259;
// Upper bound on distinct names in levtris; load_levtris enforces it.
constexpr std::size_t kLevtrisLimit = 682;

// Must be applied with the same length when storing and when looking up, or a long name would be
// stored under a key that no lookup produces.
std::string cut(const std::string& text, std::size_t length) {
    return text.size() > length ? text.substr(0, length) : text;
}

// Gives one part more than there are separators and keeps empty parts: "a;;b" yields "a", "" and
// "b", and an empty text yields one empty part. Callers may therefore read parts[0] without a
// check.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string narrow(const servlib::bp_str_t* text) {
    if (text == nullptr) return {};
    const servlib::str_c n(*text);
    return std::string(n.c_str(), n.length());
}

// "-", then digits with at most one meaningful '.'; anything else gives 0
// (with the sign already taken, -0).
float hit_value(const std::string& text) {
    // The parser takes unsigned numbers, so the sign is removed first and put back at the end:
    // "-1.5" is parsed as 1.5 and returned as -1.5.
    const bool negative = !text.empty() && text[0] == '-';
    double value = 0.0;
    // Reset on failure so that the result does not depend on what a failed parse leaves in value.
    if (!servlib::parse_unsigned_decimal(text.c_str() + (negative ? 1 : 0), value)) value = 0.0;
    const float result = static_cast<float>(value);
    return negative ? -result : result;
}

// Reads a whole registered file; false when it is not there.
bool read_file(const char* name, std::vector<std::uint8_t>& bytes) {
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return false;
    const auto* data = static_cast<const std::uint8_t*>(file->GetData());
    // The bytes are copied before the file is closed, so the caller does not depend on the file's
    // buffer. A file without data gives an empty vector and still counts as read.
    bytes.assign(data, data + (data != nullptr ? file->GetSize() : 0));
    FileClose(file);
    return true;
}

// Copied with memcpy because the offset need not be aligned for a float. The caller must make sure
// that four bytes exist at the offset.
float float_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

}  // namespace

// The result tells whether the file could be opened, not whether it held anything. The block is
// cleared when there is nothing to load, so callers such as load_lists can ignore the result and
// simply loop over no parameters.
bool read_block_file(const char* name, servlib::block_par_c& block) {
    File_c* file = name != nullptr ? FileOpenByName(name) : nullptr;
    if (file == nullptr) {
        block.clear();
        return false;
    }
    if (file->GetData() != nullptr)
        block.load_from_buffer(file->GetData(), file->GetSize(), false);
    else
        block.clear();
    FileClose(file);
    return true;
}

// ---- hit matrix ------------------------------------------------------------------

void ModuleCore_c::clear_hit_matrix() { remove_all(hit_matrix); }

void ModuleCore_c::load_hit_matrix() {
    // Cleared before the file is tried, so a missing file leaves an empty matrix and not the
    // previous one.
    clear_hit_matrix();
    std::vector<std::uint8_t> bytes;
    if (!read_file("hit_matrix.csv", bytes)) {
        Warning("%s", "hit_matrix.csvnot found");
        return;
    }
    parse_hit_matrix(bytes.data(), bytes.size());
}

// The first line names the columns and each later line is a row that starts with its own name.
// From ";a;b" and "x;hit/1.5;miss", row "x" gets "hit" with value 1.5 under "a" and "miss" with
// value 0 under "b".
void ModuleCore_c::parse_hit_matrix(const std::uint8_t* bytes, std::size_t size) {
    clear_hit_matrix();
    // Lines end at CR or LF; only lines that end so count.
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < size; ++at) {
        const std::uint8_t b = bytes[at];
        if (b == '\r' || b == '\n') {
            // A CR LF pair ends a line twice; skipping the empty one keeps it from counting as a
            // row. Blank lines disappear the same way.
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    if (lines.empty()) return;
    const std::vector<std::string> columns = split(lines[0], ';');
    if (columns.empty() || (columns.size() == 1 && columns[0].empty())) return;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::vector<std::string> cells = split(lines[l], ';');
        // A row needs its name and at least one cell after it.
        if (cells.size() < 2) continue;
        auto row = std::make_unique<hit_row_s>();
        bool any = false;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            // Empty cells are not stored, so hit_cell returns null for them, and cells beyond the
            // last named column are dropped.
            if (cells[i].empty() || i >= columns.size()) continue;
            const std::string column = cut(columns[i], kShortKey);
            if (column.empty()) continue;
            // When two columns have the same shortened name, the first one with a filled cell in
            // this row wins.
            if (stored_value(row->cells, column.c_str()) != nullptr) continue;
            const std::vector<std::string> parts = split(cells[i], '/');
            auto cell = std::make_unique<hit_cell_s>();
            cell->text = servlib::str_c(parts[0].c_str());
            // Text after a second slash is ignored: "a/2/9" gives text "a" and value 2.
            cell->value = parts.size() > 1 ? hit_value(parts[1]) : 0.0f;
            if (row->cells.insert_owned(column.c_str(), cell.release()) >= 0) any = true;
        }
        // A row in which no cell was stored is not entered, and its name stays free for a later
        // line.
        if (!any) continue;
        const std::string name = cut(cells[0], kShortKey);
        // A repeated row name is dropped as a whole; its cells are not merged into the earlier
        // row.
        if (name.empty() || stored_value(hit_matrix, name.c_str()) != nullptr) continue;
        hit_matrix.insert_owned(name.c_str(), row.release());
    }
}

const hit_cell_s* ModuleCore_c::hit_cell(const char* row, const char* column) const {
    if (row == nullptr || column == nullptr) return nullptr;
    // The result points into the matrix, so it must not be kept across a reload, which destroys
    // the rows and their cells.
    const hit_row_s* r = stored_value(hit_matrix, cut(row, kShortKey).c_str());
    return r != nullptr ? stored_value(r->cells, cut(column, kShortKey).c_str()) : nullptr;
}

// ---- lists -----------------------------------------------------------------------

void ModuleCore_c::clear_lists() { remove_all(lists); }

void ModuleCore_c::load_lists() {
    clear_lists();
    servlib::block_par_c block;
    read_block_file("lists.txt", block);
    for (std::uint32_t n = 0; n < block.par_count(); ++n) {
        const std::string name = cut(narrow(block.get_par_name(n)), kShortKey);
        // The first list of a given name is kept and later ones are skipped, in contrast to the
        // level tables below, where the last one wins.
        if (name.empty() || stored_value(lists, name.c_str()) != nullptr) continue;
        auto list = std::make_unique<servlib::str_array_c>();
        // Items lose the blanks around them but empty ones stay, so positions are preserved: "a, b
        // ,,c" gives "a", "b", "" and "c". An empty value makes a list with one empty item.
        for (const std::string& part : split(narrow(block.get_par_at(n)), ',')) {
            std::size_t b = 0, e = part.size();
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (b < e && blank(part[b])) ++b;
            while (e > b && blank(part[e - 1])) --e;
            list->add(servlib::str_c(part.substr(b, e - b).c_str()));
        }
        lists.insert_owned(name.c_str(), list.release());
    }
}

std::uint32_t ModuleCore_c::list_size(const char* name) const {
    if (name == nullptr) return 0;
    const servlib::str_array_c* list = stored_value(lists, cut(name, kShortKey).c_str());
    return list != nullptr ? list->count() : 0;
}

const servlib::str_c& ModuleCore_c::list_item(const char* name, std::uint32_t index) const {
    static const servlib::str_c empty;
    // A null or unknown name has size 0, so this one test also guarantees that the lookup below
    // finds a list. The static empty string gives the returned reference something lasting to
    // refer to.
    if (index >= list_size(name)) return empty;
    return stored_value(lists, cut(name, kShortKey).c_str())->get(index);
}

// ---- level shapes and codes ------------------------------------------------------------

void ModuleCore_c::load_level_shapes() {
    // A fresh map is made even if the file is missing, so level_shapes is not null after this
    // call. Entries of the old map are destroyed with it.
    level_shapes = std::make_unique<std::map<std::string, std::string>>();
    servlib::block_par_c block;
    read_block_file("levels_shapes.sub", block);
    for (std::uint32_t n = 0; n < block.par_count(); ++n)
        (*level_shapes)[narrow(block.get_par_name(n))] = narrow(block.get_par_at(n));
}

void ModuleCore_c::load_levtris() {
    levtris.clear();
    servlib::block_par_c block;
    read_block_file("levtris.txt", block);
    for (std::uint32_t n = 0; n < block.par_count(); ++n) {
        const std::vector<std::string> parts = split(narrow(block.get_par_at(n)), ',');
        // Entries without exactly four parts are skipped entirely.
        if (parts.size() != 4) continue;
        std::uint32_t packed = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint32_t code = 0;
            if (!servlib::str_to_uint((parts[i] + "b").c_str(), code)) code = 0;
            // Each code keeps its low three bits and gets a byte of its own, the first part in the
            // lowest: codes 1, 2, 3 and 4 pack to 0x04030201. A part that cannot be parsed counts
            // as 0 and does not reject the entry.
            packed |= (code & 7u) << (8 * i);
        }
        const std::string name = cut(narrow(block.get_par_name(n)), kLevtrisKey);
        // Once the table is full, new names are dropped but a name already present can still be
        // given a new value.
        if (levtris.size() >= kLevtrisLimit && levtris.find(name) == levtris.end()) continue;  // full
        levtris[name] = packed;
    }
}

const std::uint32_t* ModuleCore_c::find_levtris(const char* name) const {
    if (name == nullptr) return nullptr;
    auto it = levtris.find(cut(name, kLevtrisKey));
    // Points into the table, so it is no longer valid after load_levtris clears it.
    return it != levtris.end() ? &it->second : nullptr;
}

// ---- camera files ----------------------------------------------------------------------

const core_file_buffer_s* ModuleCore_c::get_track_file(const char* name) {
    // Files are read once and then served from the cache by name. A missing or rejected file is
    // not remembered, so the next request tries to read it again. The cache owns the returned
    // buffer.
    if (name == nullptr) return nullptr;
    auto it = track_files.find(name);
    if (it != track_files.end()) return it->second.get();
    std::vector<std::uint8_t> bytes;
    if (!read_file(name, bytes)) return nullptr;
    if (!is_track_file(bytes)) return nullptr;
    auto entry = std::make_unique<core_file_buffer_s>();
    entry->data = std::move(bytes);
    return (track_files[name] = std::move(entry)).get();
}

bool CameraTrack_IsValid(const void* block, std::size_t size) {
    // Twelve bytes are the header alone, so requiring 13 also rules out a track with no records.
    if (block == nullptr || size < 13) return false;
    std::uint32_t header[3];
    std::memcpy(header, block, sizeof header);
    // The third header word counts 32-byte records and the size must match exactly: two records
    // need 76 bytes. The 64-bit arithmetic matters, as a count of 0x08000000 times 32 would wrap
    // to 0 in 32 bits.
    return header[0] == 0x1111u && header[1] != 0 && size == 12ull + 32ull * header[2];
}

bool ModuleCore_c::is_track_file(const std::vector<std::uint8_t>& bytes) {
    return CameraTrack_IsValid(bytes.data(), bytes.size());
}

const core_file_buffer_s* ModuleCore_c::get_shaker_file(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = shaker_files.find(name);
    if (it != shaker_files.end()) return it->second.get();
    std::vector<std::uint8_t> bytes;
    if (!read_file(name, bytes)) return nullptr;
    auto entry = std::make_unique<core_file_buffer_s>();
    // What is cached is the rearranged form built here, not the bytes of the file.
    if (!make_shaker_entry(bytes, *entry)) return nullptr;
    return (shaker_files[name] = std::move(entry)).get();
}

bool ModuleCore_c::make_shaker_entry(const std::vector<std::uint8_t>& bytes, core_file_buffer_s& entry) {
    // Two floats and at least two 8-byte records are required, which makes 24 bytes. Writing the
    // test as a negated "greater than" also rejects a first float that is NaN. The entry is
    // untouched on failure.
    if (bytes.size() < 24 || !(float_at(bytes, 0) > 0.0f)) return false;
    // Incomplete trailing records are dropped: 30 bytes give (30 - 8) / 8 = 2 records, and the
    // last 6 bytes are ignored.
    const std::uint32_t records = static_cast<std::uint32_t>((bytes.size() - 8) / 8);
    // The entry has a 16-byte header (both floats, the record count and a zero word) followed by
    // the records unchanged, so two records take 32 bytes.
    entry.data.resize(16 + static_cast<std::size_t>(records) * 8);
    const float f0 = float_at(bytes, 0), f1 = float_at(bytes, 4);
    const std::uint32_t zero = 0;
    std::memcpy(entry.data.data(), &f0, 4);
    std::memcpy(entry.data.data() + 4, &f1, 4);
    std::memcpy(entry.data.data() + 8, &records, 4);
    std::memcpy(entry.data.data() + 12, &zero, 4);
    std::memcpy(entry.data.data() + 16, bytes.data() + 8, static_cast<std::size_t>(records) * 8);
    return true;
}

// ---- text ------------------------------------------------------------------------------

void split_wstring(const servlib::wstr_c& text, char16_t separator, servlib::wstr_array_c& parts) {
    // Emptied first, so that an empty text leaves exactly one part even when the caller reuses an
    // array.
    parts.truncate(0);
    // The library split gives nothing for an empty text; here it is one
    // empty part.
    if (text.length() == 0)
        parts.add(text);
    else
        parts.split(text, separator);
}
