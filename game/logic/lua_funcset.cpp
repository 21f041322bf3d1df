/*
 * Loads content scripts into a Lua state and gives the set functions they call a context to act
 * on, held in stacks. Bodies are first collected in lists shared by the whole process; init then
 * runs the scripts and builds the set tables from those lists, so a body added later reaches no
 * table until init runs again. Around a call into Lua, native code pushes a record, guards and top
 * readers look at the newest one, and a pop removes it. A Logic record's item context is mirrored
 * on the Obj stack, so those two stacks must unwind in step.
 */
#include "game/logic/lua_funcset.h"

#include "game/logic/item_templates.h"

#include "game/core/app_state.h"

#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/lua/script_error_box.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include "platform/win/file_io.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Per set, the body arrays of its owners in the order they were given.
std::array<std::vector<const luaL_Reg*>, static_cast<std::size_t>(lua_set_e::COUNT)> g_bodies{};
// Shared by all script states and not owned here; while it is null, set_logic_item makes no item
// context.
item_template_if_c* g_item_templates = nullptr;

// Boxgen.unit: a function with no effect that returns no values.
int boxgen_unit(lua_State*) { return 0; }

// Borrows bytes without copying them, so the source must stay open for as long as the view is
// read.
class MemoryView final : public Buffer_c {
public:
    MemoryView(const void* data, std::uint32_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    const std::uint8_t* GetData() const override { return data_; }
    // A null pointer counts as an empty buffer whatever size was given, so a reader that trusts
    // the size never touches null.
    std::uint32_t GetSize() const override { return data_ != nullptr ? size_ : 0; }

private:
    const std::uint8_t* data_;
    std::uint32_t size_;
};

// Only the last dot counts: "a.b.lua" gives "lua", and a name without a dot gives an empty string.
// The result points into the argument and lives no longer than it.
const char* extension_of(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : "";
}

// The registry keeps names lower-cased; the extension test is made on the
// file's own spelling, so "b.LUA" is not a script. Loose files are looked
// up on disk; other files have only their registered name.
bool is_script(File_c* file) {
    // Cheap test first: the registered name rules out most other files before the disk is asked
    // for the real spelling.
    if (std::strcmp(extension_of(file->GetName()), "lua") != 0) return false;
    if (dynamic_cast<FileOnDisk_c*>(file) == nullptr) return true;
    char full[256];
    file->GetFullPath(full);
    std::string real;
    // When the disk lookup fails, the registered name's match stands and the file is still run.
    if (!platform::resolveOnDiskA(full, real)) return true;
    // Cuts the folder off, so a dot in a folder name cannot be taken for the start of the
    // extension.
    const std::size_t slash = real.find_last_of("/\\");
    const std::string own = slash == std::string::npos ? real : real.substr(slash + 1);
    return std::strcmp(extension_of(own.c_str()), "lua") == 0;
}

void log_missing(const char* set, const std::string& names, std::size_t count) {
    if (!zv::isLogEnabled(zv::LOG_WARNING, u"QXE")) return;
    // A set may wait for a hundred names: the whole list, never cut.
    const std::string text = "Lua set " + std::string(set) + ": " + std::to_string(count) +
                             " functions without a body: " + names;
    // One wide character per byte of text, plus one for the terminator.
    std::vector<char16_t> wide(text.size() + 1);
    zv::ansiToWide(text.c_str(), wide.data(), static_cast<std::uint32_t>(wide.size()));
    zv::emitLogRecord(u"lua_funcset.cpp", __LINE__, u"lua_funcset_c::init", wide.data(), u"QXE", zv::LOG_WARNING);
}

// A linear search up to the entry with a null name, which must end every array; a null array finds
// nothing. If a name occurs twice in one array, the first entry wins.
const luaL_Reg* find_body(const luaL_Reg* bodies, const char* name) {
    for (const luaL_Reg* entry = bodies; entry != nullptr && entry->name != nullptr; ++entry)
        if (std::strcmp(entry->name, name) == 0) return entry;
    return nullptr;
}

// Arrays are searched in the order they were added, which is what makes the first owner's body win
// in register_sets.
const luaL_Reg* find_set_body(const std::vector<const luaL_Reg*>& arrays, const char* name) {
    for (const luaL_Reg* bodies : arrays)
        if (const luaL_Reg* body = find_body(bodies, name)) return body;
    return nullptr;
}

// Names the set does not list are reported; so is a name another owner
// already gave a body (the first body stays).
void check_set_bodies(lua_set_e set, const luaL_Reg* bodies) {
    const lua_set_names_s& names = lua_set_table[static_cast<int>(set)];
    const std::vector<const luaL_Reg*>& given = g_bodies[static_cast<std::size_t>(set)];
    for (const luaL_Reg* entry = bodies; entry != nullptr && entry->name != nullptr; ++entry) {
        bool listed = false;
        for (std::size_t i = 0; i < names.count && !listed; ++i) listed = std::strcmp(names.functions[i], entry->name) == 0;
        if (!listed) Warning("Lua set %s has no function %s: its body is ignored", names.name, entry->name);
        else if (find_set_body(given, entry->name) != nullptr)
            Warning("Lua set %s: function %s has a body already: the second is ignored", names.name, entry->name);
    }
}

}  // namespace

item_template_if_c* item_templates() { return g_item_templates; }
// Replaces the pointer without freeing the old object. Item contexts are handed back to whichever
// object is installed at release time, so change it only while no Logic record holds an item.
void set_item_templates(item_template_if_c* templates) { g_item_templates = templates; }

lua_funcset_c::lua_funcset_c() {
    // The pointer is stored with this exact type because of() casts the untyped user object
    // straight back to it.
    SetUserObject(this);
    // Room for 1024 / 4 = 256 words; the vector's size stays 0 until someone fills it.
    scratch_.reserve(kScratchBytes / sizeof(std::uint32_t));
}

lua_funcset_c::~lua_funcset_c() {
    // Records left by an unpaired push still release what they own.
    for (lua_logic_record_s& record : logic_) release(record);
}

namespace {

// Word-wise: names are short, and a library call costs more than comparing
// them.
bool same_name_bytes(const char* a, const char* b, std::size_t length) {
    for (; length >= 8; a += 8, b += 8, length -= 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        // Copying into integers avoids reading a 64-bit value from an address that may not be
        // aligned for it.
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; length > 0; ++a, ++b, --length)
        if (*a != *b) return false;
    return true;
}

}  // namespace

void lua_funcset_c::push_unit_name(lua_State* state, std::string_view name) {
    // Slot 1 of the names_ thread holds the Lua string for name_held_. The hit path copies that
    // slot to the thread's top and moves the copy to the caller, so the thread is back to one
    // value and ready for the next hit. Asking for "Orc" twice running creates the string once;
    // "Orc", "Elf", "Orc" takes the slow path three times.
    if (name_ready_ && name.size() == name_held_.size() && same_name_bytes(name.data(), name_held_.data(), name.size())) {
        lua_pushvalue(names_, 1);
        lua_xmove(names_, state, 1);
        return;
    }
    lua_pushlstring(state, name.data(), name.size());
    // Nothing is reused until the thread and the bytes agree again: a
    // failed allocation below leaves the next call on this path.
    name_ready_ = false;
    if (names_ == nullptr) {
        lua_State* thread = lua_newthread(state);
        // luaL_ref pops the thread it anchors, which leaves the name on top of the caller's stack
        // again, where the copy below expects it.
        luaL_ref(state, LUA_REGISTRYINDEX);  // the registry keeps the thread alive
        names_ = thread;
    }
    name_held_.assign(name);
    // Drops the previous name so that the new one lands in slot 1, the index the fast path reads.
    lua_settop(names_, 0);
    // lua_xmove pops what it moves, so a duplicate is moved and the original stays as this
    // method's result.
    lua_pushvalue(state, -1);
    lua_xmove(state, names_, 1);
    name_ready_ = true;
}

void lua_funcset_c::install_set(lua_set_e set, const luaL_Reg* bodies) {
    std::vector<const luaL_Reg*>& given = g_bodies[static_cast<std::size_t>(set)];
    // Clearing before the add means a null array leaves the set empty, and the new bodies are not
    // reported against the old ones.
    given.clear();
    add_set_bodies(set, bodies);
}

void lua_funcset_c::add_set_bodies(lua_set_e set, const luaL_Reg* bodies) {
    // Null adds nothing here; it removes bodies only by way of install_set.
    if (bodies == nullptr) return;
    std::vector<const luaL_Reg*>& given = g_bodies[static_cast<std::size_t>(set)];
    // An owner's install run twice adds nothing.
    for (const luaL_Reg* known : given)
        if (known == bodies) return;
    check_set_bodies(set, bodies);
    given.push_back(bodies);
}

// ---- start ----------------------------------------------------------------------------

bool lua_funcset_c::run_buffer(const Buffer_c& buffer, const char* name) {
    lua_State* state = GetLuaStateMachine();
    const int top = lua_gettop(state);
    char chunk[256];
    // The leading "@" tells Lua that the chunk name is a file name, so error messages show it as a
    // source file. Names that do not fit the 256 bytes are cut.
    std::snprintf(chunk, sizeof chunk, "@%s", name);
    bool ok = false;
    if (!LoadBuffer(buffer, chunk)) {
        Warning("LUA FILE %s LOAD ERROR!\n%s", name, GetLastError());
    } else if (!RunChunk()) {
        Warning("LUA FILE %s EXECUTE ERROR!\n%s", name, GetLastError());
    } else {
        ok = true;
    }
    // Drops whatever the load or the run left behind, on success and on failure alike, so scripts
    // run in a row do not pile up values.
    lua_settop(state, top);
    return ok;
}

// A script that fails to load or run is reported by run_buffer and the loop goes on to the next
// slot. The slot count is read once, so slots added beyond it while scripts run are not visited.
void lua_funcset_c::run_scripts() {
    File_c* open = nullptr;
    const std::uint32_t slots = FileTableSlotCount();
    for (std::uint32_t i = 0; i < slots; ++i) {
        File_c* file = FileTableSlot(i);
        if (file == nullptr || !is_script(file)) continue;
        if (open != nullptr) FileClose(open);
        open = FileOpenByName(file->GetName());
        // The view reads the open file's own memory, so the file is closed only after run_buffer
        // has returned: at the next script, or after the loop for the last one.
        if (open != nullptr) run_buffer(MemoryView(open->GetData(), open->GetSize()), open->GetName());
        CoreServices().drop_cached_file(file->GetName());
    }
    if (open != nullptr) FileClose(open);
}

void lua_funcset_c::register_sets() {
    for (int s = 0; s < static_cast<int>(lua_set_e::COUNT); ++s) {
        const lua_set_names_s& names = lua_set_table[s];
        const std::vector<const luaL_Reg*>& bodies = g_bodies[static_cast<std::size_t>(s)];
        std::vector<luaL_Reg> entries;
        // One entry at most per listed name, plus the terminator.
        entries.reserve(names.count + 1);
        std::string missing;
        std::size_t missing_count = 0;
        for (std::size_t i = 0; i < names.count; ++i) {
            const char* name = names.functions[i];
            // Installed bodies are asked first, so an owner that supplies Boxgen's "unit" replaces
            // the built-in one below.
            if (const luaL_Reg* body = find_set_body(bodies, name)) {
                entries.push_back({name, body->func});
            } else if (static_cast<lua_set_e>(s) == lua_set_e::BOXGEN && std::strcmp(name, "unit") == 0) {
                entries.push_back({name, &boxgen_unit});
            } else {
                // The separator goes before each name except the first: two missing names "A" and
                // "B" give "A, B" with a count of 2.
                missing += missing.empty() ? "" : ", ";
                missing += name;
                ++missing_count;
            }
        }
        // The null pair marks the end of the list for OpenLib. A set without bodies is still
        // passed on, with this entry alone.
        entries.push_back({nullptr, nullptr});
        OpenLib(names.name, entries.data());
        if (missing_count > 0) log_missing(names.name, missing, missing_count);
    }
}

void lua_funcset_c::init() {
    // Scripts read the data folder and read and write the player's folder.
    LuaStateMachine_c::SetScriptFolders(std::string(), personal_folder());
    OpenStdLibs();
    // The scripts run before the sets exist: their top level cannot call a
    // set function, only define functions that do.
    run_scripts();
    register_sets();
    // Set last, so the flag is not yet visible to code that scripts reach while init is running.
    flags_ |= kInitialized;
}

// ---- stacks -------------------------------------------------------------------------------

bool lua_funcset_c::pop_underflow(bool empty, const char* stack) {
    if (!empty) return false;
    // Pushes and pops are paired by their callers; an empty pop is their fault.
    assert(!"lua_funcset_c: pop on an empty context stack");
    Warning("lua_funcset_c: pop on the empty %s stack", stack);
    return true;
}

void lua_funcset_c::push_param_block(void* owner, const lua_param_block_s* block, std::int32_t value) {
    // Made in place: the record is large, and most pushes are of an empty block.
    lua_param_record_s& record = param_blocks_.emplace_back();
    record.owner = owner;
    // emplace_back without arguments zeroes this record, so a null block reads as no targets:
    // target_count is 0 and the pointers are null.
    if (block != nullptr) record.block = *block;
    record.value = value;
}

void lua_funcset_c::pop_param_block() {
    if (pop_underflow(param_blocks_.empty(), "parameter-block")) return;
    param_blocks_.pop_back();
}

// The atom is borrowed; only the temporary object, empty at first, belongs to the record.
void lua_funcset_c::push_atom_context(atom_c* atom) { atoms_.push_back({atom, nullptr}); }

void lua_funcset_c::pop_atom_context() {
    if (pop_underflow(atoms_.empty(), "Atom")) return;
    atoms_.pop_back();  // destroys its temporary object
}

void lua_funcset_c::push_au_context(void* unit, std::uint8_t flag) { aus_.push_back({unit, flag}); }

void lua_funcset_c::push_logic_context(logic_unit_c* current) { push_logic_context_pair(current, nullptr); }

void lua_funcset_c::push_logic_context_pair(logic_unit_c* current, logic_unit_c* source) {
    lua_logic_record_s record;
    record.current = current;
    record.source = source;
    // The record is copied as plain pointers, which is harmless here because it owns no item or
    // results yet.
    logic_.push_back(record);
}

// The record has no destructor, so its item and nodes are freed only through this call. That also
// lets the vector move records when it grows without freeing anything.
void lua_funcset_c::release(lua_logic_record_s& record) {
    if (record.item != nullptr) {
        // The context was pushed on the Obj stack by set_logic_item.
        if (!objs_.empty()) objs_.pop_back();
        if (g_item_templates != nullptr) g_item_templates->free_use_context(record.item);
        record.item = nullptr;
    }
    for (lua_result_node_s* node = record.first; node != nullptr;) {
        // The link is read before the node is deleted; deleting the node also destroys its results
        // object.
        lua_result_node_s* next = node->next;
        delete node;
        node = next;
    }
    // Cleared pointers make a second release of the same record do nothing.
    record.first = record.last = nullptr;
}

void lua_funcset_c::pop_logic_context() {
    if (pop_underflow(logic_.empty(), "Logic")) return;
    // Release comes first, because pop_back would discard the only pointers to the item and the
    // nodes.
    release(logic_.back());
    logic_.pop_back();
}

std::vector<void*>* lua_funcset_c::pointer_stack(lua_context_e stack) {
    // Casting const away is sound because this overload runs on a non-const object.
    return const_cast<std::vector<void*>*>(static_cast<const lua_funcset_c*>(this)->pointer_stack(stack));
}

const std::vector<void*>* lua_funcset_c::pointer_stack(lua_context_e stack) const {
    switch (stack) {
    case lua_context_e::ATTACK:
        return &attacks_;
    case lua_context_e::BONUS:
        return &bonuses_;
    case lua_context_e::LEVELUP:
        return &levelups_;
    case lua_context_e::CUTSCENE:
        return &cutscenes_;
    case lua_context_e::OBJ:
        return &objs_;
    case lua_context_e::MESSAGE:
        return &messages_;
    default:
        // Stacks with their own record type have no pointer vector; callers must expect null for
        // them.
        return nullptr;
    }
}

void lua_funcset_c::push_context_ptr(lua_context_e stack, void* record) {
    std::vector<void*>* pointers = pointer_stack(stack);
    assert(pointers != nullptr && "push_context_ptr takes a pointer stack");
    // The pointer is borrowed and popping does not delete it. A null record still counts as an
    // entry: the set's guard passes while top_ptr answers null.
    if (pointers != nullptr) pointers->push_back(record);
}

void lua_funcset_c::push_context_pair(std::uint32_t first, std::uint32_t second) { boxgens_.push_back({first, second}); }

void lua_funcset_c::pop_context(lua_context_e stack) {
    if (stack == lua_context_e::AU) {
        if (!pop_underflow(aus_.empty(), "AU")) aus_.pop_back();
        return;
    }
    if (stack == lua_context_e::BOXGEN) {
        if (!pop_underflow(boxgens_.empty(), "Boxgen")) boxgens_.pop_back();
        return;
    }
    // PARAM_BLOCK, ATOM and LOGIC yield null here and nothing is popped; pop sends them to their
    // own methods.
    std::vector<void*>* pointers = pointer_stack(stack);
    assert(pointers != nullptr && "pop_context takes a pointer, AU or Boxgen stack");
    if (pointers != nullptr && !pop_underflow(pointers->empty(), "pointer")) pointers->pop_back();
}

void lua_funcset_c::pop(lua_context_e stack) {
    switch (stack) {
    case lua_context_e::PARAM_BLOCK:
        pop_param_block();
        break;
    case lua_context_e::ATOM:
        pop_atom_context();
        break;
    case lua_context_e::LOGIC:
        pop_logic_context();
        break;
    default:
        pop_context(stack);
        break;
    }
}

void lua_funcset_c::set_logic_item(void* item, logic_unit_c* owner, std::uint32_t value) {
    lua_logic_record_s* record = top_logic();
    if (record == nullptr) return;
    if (g_item_templates == nullptr) {
        // One flag for the whole process, so a second script state does not report again.
        static bool reported = false;
        if (!reported) Warning("%s", "lua_funcset_c::set_logic_item: no item templates installed, no item context");
        reported = true;
        return;
    }
    // The old context leaves the Obj stack before it is freed, so no set function can find a freed
    // item there. The pop takes the top entry, so anything pushed on Obj since must already be
    // gone.
    if (record->item != nullptr) {
        if (!objs_.empty()) objs_.pop_back();
        g_item_templates->free_use_context(record->item);
        record->item = nullptr;
    }
    record->item = g_item_templates->make_use_context(item, owner, value);
    // A context is pushed only when one was made, which keeps the rule release relies on: a
    // non-null item stands for exactly one Obj entry.
    if (record->item != nullptr) objs_.push_back(record->item);
}

// After adding 5 and then 7, first holds 5, last holds 7, and each links to the other. The node
// stays at its address when the Logic stack grows, and is valid until its record is released.
lua_result_node_s* lua_funcset_c::add_logic_result(std::uint32_t value) {
    lua_logic_record_s* record = top_logic();
    if (record == nullptr) return nullptr;
    auto* node = new lua_result_node_s;  // owned by the record's list
    node->value = value;
    node->previous = record->last;
    if (record->last != nullptr)
        record->last->next = node;
    else
        record->first = node;
    record->last = node;
    return node;
}

void lua_funcset_c::set_logic_context_param(void* param) {
    // Without a Logic record the value is dropped silently, and the getter answers null, the same
    // as for a parameter that was never set.
    if (lua_logic_record_s* record = top_logic()) record->param = param;
}

void* lua_funcset_c::get_logic_context_param() const {
    const lua_logic_record_s* record = top_logic();
    return record != nullptr ? record->param : nullptr;
}

// ---- guards ---------------------------------------------------------------------------------

namespace {

// Passes the test result through, so each guard is one expression and shows its box only on
// failure.
bool guard(bool present, const char* text) {
    if (!present) ScriptErrorBox(text);
    return present;
}

}  // namespace

bool lua_funcset_c::check_atom_set() { return guard(!atoms_.empty(), "Can't use \"Atom\" function set"); }
bool lua_funcset_c::check_au_set() { return guard(!aus_.empty(), "Can't use \"AU\" function set"); }
bool lua_funcset_c::check_logic_set() { return guard(!logic_.empty(), "Can't use \"Logic\" function set"); }
bool lua_funcset_c::check_bonus_set() { return guard(!bonuses_.empty(), "Can't use \"Bonus\" function set"); }
bool lua_funcset_c::check_levelup_set() { return guard(!levelups_.empty(), "Can't use \"Levelup\" function set"); }
bool lua_funcset_c::check_cutscene_set() { return guard(!cutscenes_.empty(), "Can't use \"CutScene\" function set"); }

bool lua_funcset_c::check_attack_set(bool quiet) {
    if (quiet) return !attacks_.empty();
    return guard(!attacks_.empty(), "Can't use \"Attack\" function set");
}

bool lua_funcset_c::check_obj_set() {
    if (!objs_.empty()) return true;
    ScriptErrorBox("Can't use \"Obj\" function set");
    std::this_thread::yield();
    return false;
}

// ---- tops -----------------------------------------------------------------------------------

lua_param_record_s* lua_funcset_c::top_param_block() { return param_blocks_.empty() ? nullptr : &param_blocks_.back(); }
// These pointers lead into vectors: a later push on the same stack may move the records and a pop
// ends them, so fetch the top again after either.
lua_atom_record_s* lua_funcset_c::top_atom() { return atoms_.empty() ? nullptr : &atoms_.back(); }
lua_au_record_s* lua_funcset_c::top_au() { return aus_.empty() ? nullptr : &aus_.back(); }
lua_logic_record_s* lua_funcset_c::top_logic() { return logic_.empty() ? nullptr : &logic_.back(); }
lua_boxgen_record_s* lua_funcset_c::top_boxgen() { return boxgens_.empty() ? nullptr : &boxgens_.back(); }

void* lua_funcset_c::top_ptr(lua_context_e stack) const {
    const std::vector<void*>* pointers = pointer_stack(stack);
    // Null can mean an empty stack, a stack without pointers or a null record; depth tells an
    // empty stack from a null record.
    return pointers != nullptr && !pointers->empty() ? pointers->back() : nullptr;
}

std::size_t lua_funcset_c::depth(lua_context_e stack) const {
    switch (stack) {
    case lua_context_e::PARAM_BLOCK:
        return param_blocks_.size();
    case lua_context_e::ATOM:
        return atoms_.size();
    case lua_context_e::AU:
        return aus_.size();
    case lua_context_e::LOGIC:
        return logic_.size();
    case lua_context_e::BOXGEN:
        return boxgens_.size();
    default: {
        const std::vector<void*>* pointers = pointer_stack(stack);
        return pointers != nullptr ? pointers->size() : 0;
    }
    }
}

std::optional<bool> lua_funcset_c::call_bool(const char* function, std::string_view argument) {
    // Empty until a boolean comes back, so a script's false stays distinct from a missing function
    // or a failed call.
    std::optional<bool> answer;
    LuaStack_c stack(GetLuaStateMachine());
    if (!stack.GetGlobalFunction(function)) return answer;
    // The copy adds the terminator that a string_view need not have. A 300-byte argument keeps its
    // first 255 bytes, and a shorter one passes whole. The cut counts bytes, not characters.
    const std::string text(argument.substr(0, kMaxTextArgument));
    stack.PushString(text.c_str());
    if (Call(1, 1)) {
        if (stack.IsBoolean(-1)) answer = stack.GetBoolean(-1);
        // The single result is popped whatever its type, but only after it has been read.
        Pop(1);
    }
    return answer;
}
