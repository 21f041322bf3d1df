/*
 * Reads, edits and writes a line-based text format of named parameters and nested blocks, which
 * may pull in other files. Loading picks a decoding by the leading bytes and passes UTF-16 units
 * to the parser, which appends entries to blocks and calls back into load_resource for includes. A
 * block keeps its entries in a linked list, which gives their order and owns them, and in a hash
 * index by name; link_entry and unlink_entry keep both in step with the counters. The writer walks
 * the list and sends included parts to separate outputs. Thread-local state bounds the recursion
 * across nested loads.
 */
#include "engine/servlib/storage/blockpar.h"

#include "engine/servlib/text/code_page.h"
#include "engine/servlib/files/path_fixed.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include "platform/win/file_io.h"
#include "platform/win/handles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace servlib {

namespace {

// Null counts as length 0, so a look-up by a null name searches for the empty name, under which
// blank lines, comments and nameless values are indexed.
std::uint32_t wlen(const char16_t* text) {
    return text != nullptr ? static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)) : 0;
}

bool is_space_or_tab(char16_t c) { return c == u' ' || c == u'\t'; }

void report_warning(const std::string& text) {
    if (warning_hook != nullptr) warning_hook(text.c_str());
}

std::string to_narrow(const bp_str_t& text) { return std::string(str_template_c<char>(text).c_str()); }

// Include files being read on this thread, outermost first; and the depth
// of block bodies being parsed.
thread_local std::vector<std::string> active_includes;
// Included files are parsed inside the body() call that met them, so this count runs on through
// includes and the nesting limit holds for the whole chain, not per file.
thread_local std::uint32_t body_depth = 0;

// Two spellings match when they differ just in ASCII case or in the kind of slash: "UI/Main.txt"
// equals "ui\main.txt". Nothing else is normalised, so "./a" and "a" differ.
bool same_resource(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == '/') x = '\\';
        if (y == '/') y = '\\';
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Builds units from single bytes, so the buffer needs no alignment. The caller must supply 2 *
// units readable bytes; 41 04 becomes U+0441.
std::vector<char16_t> decode_utf16le(const std::uint8_t* bytes, std::uint32_t units) {
    std::vector<char16_t> text(units);
    for (std::uint32_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

// One unit per byte through the engine's code page; U+A125 stands for every
// byte above 0x7F while no table is installed.
std::vector<char16_t> decode_ansi(const std::uint8_t* bytes, std::uint32_t n) {
    constexpr char16_t kNoTable = u'\uA125';
    std::vector<char16_t> text(n);
    for (std::uint32_t i = 0; i < n; ++i) text[i] = zv::ansiCharToWide(static_cast<char>(bytes[i]), kNoTable);
    return text;
}

}  // namespace

// ---- the text parser ----------------------------------------------------------------

struct block_par_parser_s {
    // Borrowed, so it must outlive the parser. Positions are unit offsets from here, and scans are
    // bounded by n rather than by a terminating zero.
    const char16_t* text;
    std::uint32_t n;
    bool lower_blocks = false;
    bool lower_names = false;
    bool lower_values = false;

    // Reads a "case:XYZ" header at p; answers the position after it.
    std::uint32_t read_case_header(std::uint32_t p) {
        // The header takes eight units, hence "> 7"; p does not exceed n, so the subtraction
        // cannot wrap. "case:010" turns on lowering for parameter names alone, and a character
        // other than '1' switches its flag off even if the enclosing block had it on.
        if (n - p > 7 && std::char_traits<char16_t>::compare(text + p, u"case:", 5) == 0) {
            lower_blocks = text[p + 5] == u'1';
            lower_names = text[p + 6] == u'1';
            lower_values = text[p + 7] == u'1';
            return p + 8;
        }
        return p;
    }

    // After a closing brace: the next line when nothing but blanks follows
    // on this one, else the brace's end.
    std::uint32_t skip_blank_rest(std::uint32_t p) const {
        // When something else follows the brace, parsing goes on right behind it, so the rest of
        // "} b=1" is read as a line of the enclosing block. A comment there becomes a comment-only
        // entry of that block.
        std::uint32_t i = p;
        while (i < n && is_space_or_tab(text[i])) ++i;
        if (i < n && text[i] != u'\r' && text[i] != u'\n') return p;
        while (i < n && text[i] != u'\n') ++i;
        return i < n ? i + 1 : n;
    }

    static bp_str_t lowered(bp_str_t s, bool lower) {
        if (lower && !s.empty()) s.to_lower();
        return s;
    }

    // Parses lines into the block from p until its "}" or the end of the
    // text; answers the position after that "}" (or the end).
    std::uint32_t body(block_par_c& block, std::uint32_t p) {
        // Answering n also ends the loops of the enclosing blocks, since they resume at that
        // position. Just the current text is given up: a file that included it goes on after its
        // include line.
        if (body_depth >= block_par_c::nesting_limit) {
            report_warning("parameter blocks nested deeper than " + std::to_string(block_par_c::nesting_limit) +
                           ": the rest of the text is skipped");
            return n;
        }
        ++body_depth;
        const std::uint32_t end = lines(block, p);
        --body_depth;
        return end;
    }

    // Takes one line per turn: ls to ce is the content without outer blanks, le the end of the
    // line and next the start of the following one. The order of the tests decides the meaning:
    // blank, "}", "==" include, "{" header, and what is left is a parameter.
    std::uint32_t lines(block_par_c& block, std::uint32_t p) {
        while (p < n) {
            std::uint32_t ls = p;
            while (ls < n && is_space_or_tab(text[ls])) ++ls;
            std::uint32_t le = ls;
            while (le < n && text[le] != u'\r' && text[le] != u'\n') ++le;
            std::uint32_t next = le;
            while (next < n && text[next] != u'\n') ++next;
            if (next < n) ++next;

            // The first "//" starts the comment wherever it stands, so "u=a//b" gives the value
            // "a" and the comment "//b".
            std::uint32_t ce = le;  // content end before any comment
            for (std::uint32_t i = ls; i + 1 < le; ++i)
                if (text[i] == u'/' && text[i + 1] == u'/') {
                    ce = i;
                    break;
                }
            const bool has_comment = ce < le;
            while (ce > ls && is_space_or_tab(text[ce - 1])) --ce;
            // The comment starts at the trimmed end of the content and so keeps the blanks before
            // "//". The writer puts it straight behind the value, which restores the spacing of
            // "a=1  // x".
            const bp_str_t comment = has_comment ? bp_str_t(text + ce, le - ce) : bp_str_t();

            if (ce == ls) {  // blank or comment-only
                block.new_entry(bp_kind_blank, bp_str_t())->comment_ = comment;
                p = next;
                continue;
            }
            const char16_t first = text[ls];
            // A closing brace counts just at the start of a line's content; "x=1}" is a parameter
            // with the value "1}". At the outermost level the brace ends the parse.
            if (first == u'}') return ls + 1;

            // A third '=' rules out an include: "===x" falls through to the parameter case and
            // becomes the nameless value "==x".
            if (first == u'=' && ce - ls >= 2 && text[ls + 1] == u'=' && (ce - ls == 2 || text[ls + 2] != u'=')) {
                bp_str_t name(text + ls + 2, ce - ls - 2);
                // The included entries are appended to this same block between two marker entries,
                // so look-ups find them like local ones while the writer can tell which part
                // belongs to the other file. The included text starts with the case flags off
                // unless it has a header of its own. The end marker follows even when the load
                // answers 0.
                block.new_entry(bp_kind_include, name)->comment_ = comment;
                block.load_resource(to_narrow(name).c_str(), true);
                block.new_entry(bp_kind_include_end, bp_str_t());
                p = next;
                continue;
            }

            std::uint32_t brace = ls;
            while (brace < ce && text[brace] != u'{') ++brace;
            // A '{' anywhere in the content makes the line a header, even after '=': "a=b{" opens
            // a block "a" with the include "b".
            if (brace < ce) {
                p = header(block, ls, brace, ce, next, comment);
                continue;
            }

            std::uint32_t eq = ls;
            while (eq < ce && text[eq] != u'=') ++eq;
            bp_str_t name;
            bp_str_t value;
            if (eq < ce) {
                // The first '=' splits the line: "a = b=c" gives the name "a" and the value "b=c".
                // Blanks before it are cut here, those after it by trim().
                std::uint32_t ne = eq;
                while (ne > ls && is_space_or_tab(text[ne - 1])) --ne;
                name = lowered(bp_str_t(text + ls, ne - ls), lower_names);
                value = bp_str_t(text + eq + 1, ce - eq - 1);
            } else {
                value = bp_str_t(text + ls, ce - ls);
            }
            value.trim();
            value = lowered(value, lower_values);
            // The value can be filled in after linking because the index goes by name; the name
            // must be final before new_entry.
            block_par_entry_c* e = block.new_entry(bp_kind_par, name);
            e->value_ = std::move(value);
            e->comment_ = comment;
            p = next;
        }
        return n;
    }

    // A sub-block header "name[=file ...] {" with its '{' at brace; answers
    // where the enclosing block goes on.
    std::uint32_t header(block_par_c& block, std::uint32_t ls, std::uint32_t brace, std::uint32_t ce,
                         std::uint32_t next, const bp_str_t& comment) {
        std::uint32_t he = brace;
        while (he > ls && is_space_or_tab(text[he - 1])) --he;
        // For "ui=menu.txt {" eq stops at the '=', the name is "ui", and the loop below takes
        // "=menu.txt" as the include. Without '=' eq reaches he, so the name is the whole text,
        // inner blanks included.
        std::uint32_t eq = ls;
        while (eq < he && text[eq] != u'=') ++eq;
        bp_str_t name = lowered(bp_str_t(text + ls, eq - ls), lower_blocks);
        bp_str_t include;
        bool has_include = false;
        for (std::uint32_t i = eq; i < he;) {
            while (i < he && is_space_or_tab(text[i])) ++i;
            std::uint32_t t = i;
            while (t < he && !is_space_or_tab(text[t])) ++t;
            // Tokens without a leading '=' are skipped; of several with one, the last wins.
            if (t > i && text[i] == u'=') {
                include = bp_str_t(text + i + 1, t - i - 1);
                has_include = true;
            }
            i = t;
        }

        block_par_entry_c* e = block.new_entry(bp_kind_block, name);
        block_par_c* sub = e->block_.get();

        std::uint32_t after = brace + 1;
        while (after < ce && is_space_or_tab(text[after])) ++after;
        std::uint32_t resume;
        if (after < ce && text[after] == u'}') {
            // "{}": empty. A comment behind it is the entry's, as the writer
            // puts it; other content goes on as lines of this block.
            resume = after + 1;
            // "a {} // x" gives the comment to a. With "a {} b=1" resume stays right behind the
            // brace, so " b=1" is read as a further line of the enclosing block.
            if (resume >= ce) {
                e->comment_ = comment;
                resume = next;
            }
        } else {
            std::uint32_t start;
            if (after >= ce) {  // "{" ends the content: the body starts on the next line
                e->comment_ = comment;
                start = next;
            } else {
                // The comment is not stored with the entry here, because the body scans the rest
                // of this line itself: in "a { b=1 // x" it goes to b.
                start = after;
                if (start < n && text[start] == u'\r') ++start;
                if (start < n && text[start] == u'\n') ++start;
            }
            // The body keeps the flags of its header unless it has its own.
            block_par_parser_s inner = *this;
            // The copy shares the text, so its positions hold for this parser too. A case header
            // changes just the copy, and sibling blocks keep the outer flags.
            start = inner.read_case_header(start);
            resume = skip_blank_rest(inner.body(*sub, start));
        }
        // The inline body is parsed first because its end has to be found in either case. Loading
        // can clear the block, include_path_ with it, so the path is stored afterwards.
        if (has_include) {
            sub->load_resource(to_narrow(include).c_str(), false);
            sub->include_path_ = std::make_unique<bp_str_t>(include);
        }
        return resume;
    }
};

// ---- the block ---------------------------------------------------------------------------

block_par_c::~block_par_c() { clear(); }

// Numbers start at 1 and are handed out once, whichever thread asks. Relaxed order is enough,
// since no other data is published through the counter.
std::uint64_t block_par_c::next_number() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Kind and name are set before linking, because link_entry counts by the one and indexes by the
// other. A block entry gets its block at once, so code that has checked the kind can use block_
// without a null test; holder_ leads back to the entry that has the block's name.
block_par_entry_c* block_par_c::new_entry(std::uint32_t kind, bp_str_t name) {
    auto* e = new block_par_entry_c;
    e->kind_ = kind;
    e->name_ = std::move(name);
    if (kind == bp_kind_block) {
        e->block_ = std::make_unique<block_par_c>(this);
        e->block_->holder_ = e;
    }
    link_entry(e);
    return e;
}

// Takes ownership of e, which must not be in a list at the time. changes_ follows the list, here
// and in unlink_entry; overwriting a value, as set_par does, leaves it alone.
void block_par_c::link_entry(block_par_entry_c* e) {
    e->owner_ = this;
    e->prev_ = last_;
    e->next_ = nullptr;
    if (last_ != nullptr)
        last_->next_ = e;
    else
        first_ = e;
    last_ = e;
    ++entry_count_;
    ++changes_;
    if (e->kind_ == bp_kind_par) ++par_count_;
    if (e->kind_ == bp_kind_block) {
        ++block_count_;
        // An entry handed over by append_from brings a block that still points at its former
        // parent.
        e->block_->parent_ = this;
    }
    index_insert(e);
}

// Hands ownership back to the caller without deleting e. The name must still be the one e was
// linked under, or the index cannot find its slot.
void block_par_c::unlink_entry(block_par_entry_c* e) {
    index_remove(e);
    if (e->prev_ != nullptr)
        e->prev_->next_ = e->next_;
    else
        first_ = e->next_;
    if (e->next_ != nullptr)
        e->next_->prev_ = e->prev_;
    else
        last_ = e->prev_;
    e->prev_ = e->next_ = nullptr;
    --entry_count_;
    ++changes_;
    if (e->kind_ == bp_kind_par) --par_count_;
    if (e->kind_ == bp_kind_block) --block_count_;
}

void block_par_c::remove_entry(block_par_entry_c* e) {
    unlink_entry(e);
    delete e;
}

// ---- the name index ----------------------------------------------------------------------

namespace {
std::u16string_view bp_index_key(const bp_str_t& name) { return {name.c_str(), name.length()}; }
// The index's 32-bit hash of a name; 0 marks an empty slot, so no name has it.
std::uint32_t bp_index_hash(std::u16string_view name) {
    // Different names can share a hash, which is why find_slot compares the names as well.
    const std::uint32_t h = static_cast<std::uint32_t>(std::hash<std::u16string_view>{}(name));
    return h != 0 ? h : 1;
}
}  // namespace

// The source is left with capacity 0, which find_slot takes as empty, so it can be used again
// without touching the arrays it gave away.
block_par_name_index_c& block_par_name_index_c::operator=(block_par_name_index_c&& other) noexcept {
    if (this != &other) {
        hashes_ = std::move(other.hashes_);
        slots_ = std::move(other.slots_);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

block_par_name_index_c::slot_s* block_par_name_index_c::find_slot(std::u16string_view name,
                                                                  std::uint32_t hash) const {
    if (capacity_ == 0) return nullptr;
    // The capacity starts at 8 and doubles, so it is a power of two and the mask can stand in for
    // a modulo. The loop needs an empty slot to end at, which the fill limit in insert provides.
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t h = hashes_[i];
        if (h == 0) return nullptr;
        if (h == hash && bp_index_key(slots_[i].first->name_) == name) return &slots_[i];
    }
}

// For a hash whose name is known to be absent: names are not compared, so one already present
// would get a second slot. The table must have a free slot.
std::size_t block_par_name_index_c::empty_slot_for(std::uint32_t hash) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = hash & mask;
    while (hashes_[i] != 0) i = (i + 1) & mask;
    return i;
}

// The stored hashes let slots be placed again without reading names. Slots change places, so slot
// pointers and one-entry runs obtained earlier no longer hold.
void block_par_name_index_c::grow() {
    std::unique_ptr<std::uint32_t[]> old_hashes = std::move(hashes_);
    std::unique_ptr<slot_s[]> old = std::move(slots_);
    const std::size_t old_capacity = capacity_;
    capacity_ = old_capacity == 0 ? 8 : old_capacity * 2;
    hashes_ = std::make_unique<std::uint32_t[]>(capacity_);  // zeroed: all empty
    slots_ = std::make_unique<slot_s[]>(capacity_);
    for (std::size_t i = 0; i < old_capacity; ++i)
        if (old_hashes[i] != 0) {
            const std::size_t j = empty_slot_for(old_hashes[i]);
            hashes_[j] = old_hashes[i];
            slots_[j] = std::move(old[i]);
        }
}

void block_par_name_index_c::erase_slot(slot_s* slot) {
    // Backward shift: later slots of the probe sequence move up into the
    // hole unless their home lies cyclically between the hole and them, so
    // no look-up ever stops early at a gap.
    const std::size_t mask = capacity_ - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
    for (std::size_t j = (hole + 1) & mask; hashes_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = hashes_[j] & mask;
        // The second form is for j having wrapped past the end. With 8 slots and the hole at 7, an
        // entry at 0 whose home is 0 stays, while one at 0 whose home is 7 moves into the hole.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        hashes_[hole] = hashes_[j];
        slots_[hole] = std::move(slots_[j]);
        hole = j;
    }
    // The final hole may still carry the hash of the entry moved out of it. Zeroing it ends the
    // probe sequence there, and the fresh slot releases a run vector left in it.
    hashes_[hole] = 0;
    slots_[hole] = slot_s{};
    --used_;
}

// A lone entry is answered as a run of one that points into the slot itself. Runs refer to the
// index's own memory, so use them before the next insertion, removal or clear.
block_par_name_index_c::run_t block_par_name_index_c::find(std::u16string_view name) const {
    const slot_s* slot = find_slot(name, bp_index_hash(name));
    if (slot == nullptr) return {};
    if (slot->all) return {slot->all->data(), slot->all->size()};
    return {&slot->first, 1};
}

// Entries of one name share a slot, and the second one turns it into a vector. run_pos_ is the
// place in the run, and the first entry's run_len_ carries the length: three entries "x" get the
// places 0, 1 and 2, and the first has length 3.
void block_par_name_index_c::insert(block_par_entry_c* e) {
    const std::u16string_view name = bp_index_key(e->name_);
    const std::uint32_t hash = bp_index_hash(name);
    e->run_len_ = 1;
    if (slot_s* slot = find_slot(name, hash)) {
        if (!slot->all) {
            slot->all = std::make_unique<std::vector<block_par_entry_c*>>();
            slot->all->push_back(slot->first);
        }
        e->run_pos_ = static_cast<std::uint32_t>(slot->all->size());
        ++slot->first->run_len_;
        slot->all->push_back(e);
        return;
    }
    // At most five eighths full, so probe sequences stay short.
    if ((used_ + 1) * 8 > capacity_ * 5) grow();
    // With 8 slots a fifth name still fits (40 > 40 is false) and a sixth doubles the table (48 >
    // 40). The slot is looked up after that, because growing changes the places.
    const std::size_t i = empty_slot_for(hash);
    hashes_[i] = hash;
    slots_[i].first = e;
    e->run_pos_ = 0;
    ++used_;
}

// Answers false and changes nothing when e is not where its name and run_pos_ say it should be.
bool block_par_name_index_c::remove(block_par_entry_c* e) {
    slot_s* slot = find_slot(bp_index_key(e->name_), bp_index_hash(bp_index_key(e->name_)));
    if (slot == nullptr) return false;
    if (!slot->all) {
        if (slot->first != e || e->run_pos_ != 0) return false;
        erase_slot(slot);
    } else {
        std::vector<block_par_entry_c*>& run = *slot->all;
        const std::uint32_t length = static_cast<std::uint32_t>(run.size());
        if (e->run_pos_ >= length || run[e->run_pos_] != e) return false;
        // Later entries step down by one: taking the first out of a run of three leaves the places
        // 0 and 1 and a length of 2 on the new first entry. The cost grows with the number of
        // entries behind e.
        for (std::size_t i = e->run_pos_ + 1; i < length; ++i) --run[i]->run_pos_;
        run.erase(run.begin() + e->run_pos_);
        // The first entry (perhaps a new one, whose name is the same) holds
        // the length.
        slot->first = run.front();
        slot->first->run_len_ = length - 1;
        // A vector stands for two entries or more, so at least one was left for front() above.
        // Down to one, the slot goes back to the plain pointer.
        if (run.size() == 1) slot->all.reset();
    }
    e->run_pos_ = 0;
    e->run_len_ = 1;
    return true;
}

// Leaves the entries themselves alone; their run_pos_ and run_len_ mean nothing until insert sets
// them again.
void block_par_name_index_c::clear() {
    hashes_.reset();
    slots_.reset();
    capacity_ = used_ = 0;
}

// ---- look-ups through the index ------------------------------------------------------------

block_par_name_index_c::run_t block_par_c::find_run(const char16_t* name, std::uint32_t length) const {
    return index_.find(std::u16string_view(name, length));
}

void block_par_c::index_insert(block_par_entry_c* e) { index_.insert(e); }

void block_par_c::index_remove(block_par_entry_c* e) {
    // A failure means that list and index disagree. It is reported, and the caller still takes the
    // entry out of the list.
    if (!index_.remove(e)) report_assertion(__FILE__, __LINE__);
}

// k is a place in the run of entries with this name, whatever their kind, and the search goes on
// from there to the next parameter. With a block, then parameters A and B under one name, k = 0
// and k = 1 both give A and k = 2 gives B. A negative k counts as 0.
bp_str_t* block_par_c::get_par(const char16_t* name, std::uint32_t length, std::int32_t k) const {
    const auto run = find_run(name, length);
    for (std::size_t i = k < 0 ? 0u : static_cast<std::size_t>(k); i < run.size(); ++i)
        if (run[i]->kind_ == bp_kind_par) return run[i]->value();
    return nullptr;
}

bp_str_t* block_par_c::get_par(const char16_t* name, std::int32_t k) const { return get_par(name, wlen(name), k); }

block_par_c* block_par_c::get_block(const char16_t* name, std::uint32_t length) const {
    for (block_par_entry_c* e : find_run(name, length))
        if (e->kind_ == bp_kind_block) return e->block_.get();
    return nullptr;
}

block_par_c* block_par_c::get_block(const char16_t* name) const { return get_block(name, wlen(name)); }

// This block's own parameters are tried first, then the sub-blocks depth first in list order, so a
// direct parameter wins even over a sub-block that stands before it.
bp_str_t* block_par_c::find_par_deep(const char16_t* name, bool deep) const {
    const std::uint32_t length = wlen(name);
    for (auto* e = first_; e != nullptr; e = e->next_)
        if (e->kind_ == bp_kind_par && e->name_.equals(name, length)) return e->value();
    if (!deep) return nullptr;
    for (auto* e = first_; e != nullptr; e = e->next_)
        if (e->kind_ == bp_kind_block)
            if (bp_str_t* v = e->block_->find_par_deep(name, true)) return v;
    return nullptr;
}

namespace {
// n goes down just on entries of the right kind, because && skips the decrement for others; n = 0
// is the first match. Each call walks from e, so a loop over rising n costs quadratic time where
// following next() does not.
block_par_entry_c* nth_of_kind(block_par_entry_c* e, std::uint32_t kind, std::uint32_t n) {
    for (; e != nullptr; e = e->next())
        if (e->kind() == kind && n-- == 0) return e;
    return nullptr;
}
}  // namespace

bp_str_t* block_par_c::get_par_at(std::uint32_t n) const {
    auto* e = nth_of_kind(first_, bp_kind_par, n);
    return e != nullptr ? e->value() : nullptr;
}
const bp_str_t* block_par_c::get_par_name(std::uint32_t n) const {
    auto* e = nth_of_kind(first_, bp_kind_par, n);
    return e != nullptr ? &e->name_ : nullptr;
}
block_par_c* block_par_c::get_block_at(std::uint32_t n) const {
    auto* e = nth_of_kind(first_, bp_kind_block, n);
    return e != nullptr ? e->block_.get() : nullptr;
}
const bp_str_t* block_par_c::get_block_name(std::uint32_t n) const {
    auto* e = nth_of_kind(first_, bp_kind_block, n);
    return e != nullptr ? &e->name_ : nullptr;
}
block_par_entry_c* block_par_c::first_par_entry() const { return nth_of_kind(first_, bp_kind_par, 0); }
block_par_entry_c* block_par_c::first_block_entry() const { return nth_of_kind(first_, bp_kind_block, 0); }
const bp_str_t* block_par_c::name_in_parent() const {
    return parent_ != nullptr && holder_ != nullptr ? &holder_->name_ : nullptr;
}

block_par_entry_c* block_par_c::add_par(const char16_t* name, std::uint32_t name_length, const char16_t* value,
                                        std::uint32_t value_length) {
    block_par_entry_c* e = new_entry(bp_kind_par, bp_str_t(name, name_length));
    e->value_ = bp_str_t(value, value_length);
    return e;
}
block_par_entry_c* block_par_c::add_par(const char16_t* name, const char16_t* value) {
    return add_par(name, wlen(name), value, wlen(value));
}

// Changes the first parameter of the name, the one get_par answers for k = 0, and leaves later
// duplicates alone. Without one, a new entry goes to the end.
block_par_entry_c* block_par_c::set_par(const char16_t* name, std::uint32_t name_length, const char16_t* value,
                                        std::uint32_t value_length) {
    for (block_par_entry_c* e : find_run(name, name_length))
        if (e->kind_ == bp_kind_par) {
            e->value_ = bp_str_t(value, value_length);
            return e;
        }
    return add_par(name, name_length, value, value_length);
}
block_par_entry_c* block_par_c::set_par(const char16_t* name, const char16_t* value) {
    return set_par(name, wlen(name), value, wlen(value));
}

// The block belongs to its new entry and is deleted with it, so callers must not free the result.
block_par_c* block_par_c::add_block(const char16_t* name, std::uint32_t length) {
    return new_entry(bp_kind_block, bp_str_t(name, length))->block_.get();
}
block_par_c* block_par_c::add_block(const char16_t* name) { return add_block(name, wlen(name)); }

block_par_entry_c* block_par_c::first_in_list(const char16_t* name, std::uint32_t length, std::uint32_t kind) const {
    // Entries are only ever appended, so a run is in list order.
    for (block_par_entry_c* e : find_run(name, length))
        if (e->kind_ == kind) return e;
    return nullptr;
}

// Takes out one entry per call; further duplicates need further calls and go in list order.
bool block_par_c::remove_first(const char16_t* name, std::uint32_t length, std::uint32_t kind) {
    block_par_entry_c* e = first_in_list(name, length, kind);
    if (e == nullptr) return false;
    remove_entry(e);
    return true;
}

bool block_par_c::remove_par(const char16_t* name) { return remove_first(name, wlen(name), bp_kind_par); }
bool block_par_c::remove_block(const char16_t* name) { return remove_first(name, wlen(name), bp_kind_block); }

// Moves the entries without copying, so pointers to them and to their sub-blocks stay good. The
// other block ends up empty but keeps its include_path_.
void block_par_c::append_from(block_par_c& other, bool replace) {
    if (&other == this) return;
    // The other block gives up all its entries at once: taking them out one
    // by one would renumber its long runs (comment lines) at every step.
    block_par_entry_c* e = other.first_;
    other.first_ = other.last_ = nullptr;
    other.entry_count_ = other.par_count_ = other.block_count_ = 0;
    other.index_.clear();
    ++other.changes_;
    while (e != nullptr) {
        // Saved first, because link_entry overwrites next_.
        block_par_entry_c* next = e->next_;
        e->prev_ = e->next_ = nullptr;
        // The replaced entry goes and the new one is put at the end, not in its place. This works
        // among the incoming entries too: x=0 here with x=1 and x=2 arriving leaves x=2.
        if (replace && (e->kind_ == bp_kind_par || e->kind_ == bp_kind_block))
            remove_first(e->name_.c_str(), e->name_.length(), e->kind_);
        link_entry(e);
        e = next;
    }
}

// Swaps in the other block's list and index whole; the entries keep their addresses, so just the
// back pointers need mending. The other block must not lie inside this one, since clear() deletes
// sub-blocks before the list is taken.
void block_par_c::take_over(block_par_c& other) {
    if (&other == this) return;
    clear();
    first_ = other.first_;
    last_ = other.last_;
    entry_count_ = other.entry_count_;
    par_count_ = other.par_count_;
    block_count_ = other.block_count_;
    index_ = std::move(other.index_);
    include_path_ = std::move(other.include_path_);
    for (auto* e = first_; e != nullptr; e = e->next_) {
        e->owner_ = this;
        if (e->block_) e->block_->parent_ = this;
    }
    other.first_ = other.last_ = nullptr;
    other.entry_count_ = other.par_count_ = other.block_count_ = 0;
    other.index_.clear();
    ++other.changes_;
    ++changes_;
}

void block_par_c::clear() {
    // Iterative over the list; sub-blocks free their own entries. Last
    // entry first: the heaps hand out the latest freed block first, so the
    // next parse gets its blocks back in the order it asks for them, walking
    // memory upwards.
    block_par_entry_c* e = last_;
    first_ = last_ = nullptr;
    while (e != nullptr) {
        block_par_entry_c* previous = e->prev_;
        delete e;
        e = previous;
    }
    index_.clear();
    entry_count_ = par_count_ = block_count_ = 0;
    include_path_.reset();
    ++changes_;
}

// Answers the position reached in units, not bytes, with a case header included. It can fall short
// of length when an unmatched "}" ends the parse. With append off the block is cleared even for an
// empty text.
std::uint32_t block_par_c::parse_wide(const char16_t* text, std::uint32_t length, bool lower_blocks,
                                      bool lower_names, bool lower_values, bool append) {
    if (!append) clear();
    if (text == nullptr || length == 0) return 0;
    block_par_parser_s parser{text, length, lower_blocks, lower_names, lower_values};
    const std::uint32_t start = parser.read_case_header(0);
    return parser.body(*this, start);
}

std::uint32_t block_par_c::load_from_buffer(const void* bytes, std::uint32_t n, bool append) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    // FF FE with an even size selects UTF-16, and an odd size goes through the code page byte by
    // byte. The mark alone is an empty text and answers 0.
    if (b != nullptr && n >= 2 && n % 2 == 0 && b[0] == 0xFF && b[1] == 0xFE) {
        if (n == 2) return 0;
        const std::vector<char16_t> text = decode_utf16le(b + 2, (n - 2) / 2);
        return parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, append);
    }
    if (b == nullptr || n == 0) return 0;
    const std::vector<char16_t> text = decode_ansi(b, n);
    return parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, append);
}

bool block_par_c::load(const char16_t* path) {
    // A path too long to open whole is refused: cut, it would name another
    // file.
    if (wlen(path) > zv::kMaxPathLength) {
        zv::reportPathTooLong(path);
        return false;
    }
    const bp_str_t whole(path != nullptr ? path : u"");
    const std::string shown = to_narrow(whole);
    platform::HANDLE file = platform::CreateFileW(whole.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                                  nullptr, platform::OPEN_EXISTING, 0, nullptr);
    if (file == platform::INVALID_HANDLE_VALUE) {
        report_warning("can't open bp file : " + shown);
        return false;
    }
    platform::DWORD high = 0;
    const platform::DWORD size = platform::GetFileSize(file, &high);
    std::vector<std::uint8_t> bytes;
    // A high part other than 0 means 4 GB or more, and 0xFFFFFFFF is how GetFileSize reports
    // failure.
    bool ok = high == 0 && size != 0xFFFFFFFFu;
    if (ok) {
        bytes.resize(size);
        platform::DWORD got = 0;
        // An empty file needs no read; a read that brings fewer bytes than asked for counts as
        // failed.
        ok = size == 0 || (platform::ReadFile(file, bytes.data(), size, &got, nullptr) && got == size);
    }
    // Closed before the result is looked at, so the failure path releases the handle too.
    platform::CloseHandle(file);
    if (!ok) {
        report_warning("can't open bp file : " + shown);
        return false;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t* b = bytes.data();
    // UTF-32 little-endian starts with the same FF FE as UTF-16, so utf16le has to exclude it. A
    // refused encoding returns before parsing and leaves the block's former entries in place.
    const bool utf32le = n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0;
    const bool utf32be = n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF;
    const bool utf8 = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
    const bool utf16be = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    const bool utf16le = !utf32le && n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    if (utf32le || utf32be || utf8 || utf16be) {
        report_warning("unsupported encoding in '" + shown + "'");
        return false;
    }
    std::uint32_t consumed;
    if (utf16le) {
        // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units. load_from_buffer would
        // take that size for single-byte text instead.
        const std::vector<char16_t> text = decode_utf16le(b + 2, (n - 2) / 2);
        consumed = parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    } else {
        consumed = load_from_buffer(b, n, false);
    }
    // Nothing consumed counts as failure, so an empty file answers false.
    return consumed > 0;
}

std::uint32_t block_par_c::load_resource(const char* name, bool append) {
    const std::string resource = name != nullptr ? name : "";
    // The list holds the chain of resources now being read, so a match means that this one would
    // end up including itself. With append off, a refusal or failed open also clears the block;
    // with append on, the entries read so far stay.
    for (const std::string& active : active_includes)
        if (same_resource(active, resource)) {
            report_warning("include cycle in parameter file '" + resource + "'");
            if (!append) clear();
            return 0;
        }
    if (active_includes.size() >= include_depth_limit) {
        report_warning("includes nested deeper than " + std::to_string(include_depth_limit) + " at '" + resource + "'");
        if (!append) clear();
        return 0;
    }
    servfile_c* provider = file_provider();
    void* handle = provider != nullptr ? provider->open(resource.c_str()) : nullptr;
    if (handle == nullptr) {
        if (!append) clear();
        return 0;
    }
    // Pushed for the time of the parse alone, so including one file twice in a row is no cycle.
    // The provider's handle stays open until its buffer has been read.
    active_includes.push_back(resource);
    const std::uint32_t consumed = load_from_buffer(provider->buffer(handle), provider->size(handle), append);
    active_includes.pop_back();
    provider->close(handle);
    return consumed;
}

// ---- the text writer -------------------------------------------------------------------

struct block_par_writer_s {
    block_par_include_list_t& includes;
    std::vector<buf_granula_c*> outputs;  // the current output is the last

    // Appends units low byte first, without a byte order mark. When the buffer cannot grow, the
    // text is left out and the caller is not told.
    void put(const char16_t* text, std::uint32_t n) {
        buf_granula_c& out = *outputs.back();
        const std::uint32_t at = out.size();
        if (n == 0) return;
        // Doubling keeps writing a large block linear.
        if (out.capacity() < at + 2 * n && !out.reserve(std::max(at + 2 * n, 2 * out.capacity()))) return;
        if (!out.resize(at + 2 * n)) return;
        // Fetched after the resize, so a move of the buffer cannot leave it pointing at old
        // memory.
        std::uint8_t* p = out.bytes() + at;
        for (std::uint32_t i = 0; i < n; ++i) {
            p[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
            p[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
        }
    }
    void put(const bp_str_t& s) { put(s.c_str(), s.length()); }
    void put(const char16_t* s) { put(s, wlen(s)); }
    void indent(std::uint32_t level) {
        for (std::uint32_t i = 0; i < level; ++i) put(u"  ", 2);
    }
    // Records are held by pointer, so the address of bytes stays good while nested includes make
    // the list grow.
    buf_granula_c* open_include(const bp_str_t& path) {
        auto record = std::make_unique<block_par_include_output_s>();
        record->path = path;
        record->bytes.reserve(1024);
        buf_granula_c* out = &record->bytes;
        includes.push_back(std::move(record));
        return out;
    }

    // Follows "==" includes within one loop by switching the output, and sub-blocks by recursion.
    // saved_levels keeps the indent to return to for each include still open.
    void block(const block_par_c& b, std::uint32_t level) {
        std::vector<std::uint32_t> saved_levels;
        for (const block_par_entry_c* e = b.first_entry(); e != nullptr; e = e->next()) {
            indent(level);
            switch (e->kind()) {
                case bp_kind_par: {
                    const bp_str_t& value = *e->value();
                    // A nameless value holding '=' is written after "= " so
                    // that it reads back as a value, not as a name or include.
                    if (!e->name().empty()) {
                        put(e->name());
                        put(u"=", 1);
                    } else if (value.index_of(u'=') >= 0) {
                        put(u"= ", 2);
                    }
                    put(value);
                    put(e->comment());
                    break;
                }
                case bp_kind_block: {
                    const block_par_c& sub = *e->block();
                    // This output gets "name=path {}", which header() reads back as a block with
                    // an include. The contents go to a record of their own, starting at the
                    // margin.
                    if (sub.include_path() != nullptr) {
                        put(e->name());
                        put(u"=", 1);
                        put(*sub.include_path());
                        put(u" {}", 3);
                        outputs.push_back(open_include(*sub.include_path()));
                        block(sub, 0);
                        outputs.pop_back();
                        break;
                    }
                    if (!e->name().empty()) {
                        put(e->name());
                        put(u" ", 1);
                    }
                    put(u"{", 1);
                    // Blank lines, comments and include markers do not count, so a body of nothing
                    // else is written as "{}". The comment then goes behind the closing brace,
                    // where header() looks for it.
                    if (sub.par_count() + sub.block_count() > 0) {
                        put(e->comment());
                        put(u"\r\n", 2);
                        block(sub, level + 1);
                        indent(level);
                        put(u"}", 1);
                    } else {
                        put(u"}", 1);
                        put(e->comment());
                    }
                    break;
                }
                case bp_kind_include:
                    put(u"==", 2);
                    put(e->name());
                    put(e->comment());
                    outputs.push_back(open_include(e->name()));
                    saved_levels.push_back(level);
                    // The included entries start at the margin of their own output. At the end
                    // marker the indent of level 0 writes nothing, the output switches back, and
                    // the line end after the switch closes the "==" line here.
                    level = 0;
                    continue;  // the line ends when the include does
                case bp_kind_include_end:
                    if (saved_levels.empty()) {
                        report_assertion(__FILE__, __LINE__);
                        break;
                    }
                    outputs.pop_back();
                    level = saved_levels.back();
                    saved_levels.pop_back();
                    break;
                default:
                    put(e->comment());
                    break;
            }
            put(u"\r\n", 2);
        }
        // An include that never ended goes back to its output all the same.
        while (!saved_levels.empty()) {
            outputs.pop_back();
            saved_levels.pop_back();
        }
    }
};

// Appends to output and adds a record per include met, an outer one before those nested in it.
void block_par_c::write_text(buf_granula_c& output, block_par_include_list_t& includes, std::uint32_t level) const {
    block_par_writer_s writer{includes, {&output}};
    writer.block(*this, level);
}

// ---- storage tree -----------------------------------------------------------------------

void block_par_c::to_storage_folder(storage_folder_c& folder, bool narrow) const {
    // Rebuilds the folder from nothing in list order. Blank lines and include markers are left
    // out, while entries brought in by an "==" include are stored like local ones.
    folder.clear();
    for (const block_par_entry_c* e = first_; e != nullptr; e = e->next_) {
        const str_template_c<char> name(e->name_);
        if (e->kind_ == bp_kind_block) {
            auto* child = new storage_folder_c(name);
            folder.add(child);
            e->block_->to_storage_folder(*child, narrow);
        } else if (e->kind_ == bp_kind_par) {
            if (narrow)
                folder.add(new storage_str_c(name.c_str(), str_template_c<char>(e->value_)));
            else
                folder.add(new storage_wstr_c(name.c_str(), e->value_));
        }
    }
}

// Keeps what the folder already holds, stores values wide, and adds parameters before sub-blocks
// at each level: a block A followed by x=1 comes out as x, then A.
void append_from_block_par(storage_folder_c& folder, const block_par_c& block) {
    for (const block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next())
        if (e->kind() == bp_kind_par)
            folder.add(new storage_wstr_c(str_template_c<char>(e->name()).c_str(), *e->value()));
    for (const block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next())
        if (e->kind() == bp_kind_block) {
            auto* child = new storage_folder_c(str_template_c<char>(e->name()));
            folder.add(child);
            append_from_block_par(*child, *e->block());
        }
}

// Starts behind the given entry, so together with first_block_entry it visits a block's sub-blocks
// in list order and ends with null.
block_par_entry_c* list_next_of_kind2(const block_par_entry_c* entry) {
    if (entry == nullptr) return nullptr;
    block_par_entry_c* next = entry->next();
    while (next != nullptr && next->kind() != bp_kind_block) next = next->next();
    return next;
}

}  // namespace servlib
