// lua_funcset_c: the game's one Lua state for content scripts. It is a
// LuaStateMachine_c with one context stack per function set: a set's C
// functions take no object argument, they act on the top record of their
// set's stack, which native code pushes before it calls into Lua and pops
// afterwards (lua_context_scope_c pairs the two).
//
// The session owns one, builds it afresh at every session start and runs
// init: every registered ".lua" script of the data runs into it, then the
// twelve sets Game, Atom, AU, Logic, Scenario, Attack, Bonus, Levelup,
// CutScene, Obj, Action and Boxgen are registered. The sets' bodies belong
// to the code that owns each set; it installs them once at start-up with
// install_set (or add_set_bodies, where several owners share a set). A
// name without a body stays nil in its set table (a script calling it gets
// a Lua error) and init logs the missing names once per set.
//
// A set function first runs its set's guard (check_logic_set and kin): with
// the stack empty the guard shows the box "Can't use \"X\" function set" and
// answers false; the function then reads no record and returns no values.
//
// (Other places name check_attack_set's siblings check_au_set and so on, and
// the chunk runner used by init run_buffer. The flag "bit 1" of other places
// is the bit of value 2, kInitialized.)
#pragma once

#include "engine/qvt/lua/lua_state_machine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Buffer_c;
class atom_c;
class logic_unit_c;
class msg_inpool_c;
struct item_use_ctx_s;
struct la_execute_params_s;

enum class lua_set_e : int {
    GAME,
    ATOM,
    AU,
    LOGIC,
    SCENARIO,
    ATTACK,
    BONUS,
    LEVELUP,
    CUTSCENE,
    OBJ,
    ACTION,
    BOXGEN,
    COUNT
};

// A set's name and its function names in registration order.
struct lua_set_names_s {
    const char* name;
    const char* const* functions;
    std::size_t count;
};
extern const lua_set_names_s lua_set_table[static_cast<int>(lua_set_e::COUNT)];

// The context stacks.
enum class lua_context_e : int {
    PARAM_BLOCK,
    ATOM,
    AU,
    LOGIC,
    ATTACK,
    BONUS,
    LEVELUP,
    CUTSCENE,
    OBJ,
    MESSAGE,
    BOXGEN,
};

// An object a record owns and destroys with itself: the animation-sequence
// builder of an Atom record, the result array of a Logic result node.
class lua_context_object_c {
public:
    virtual ~lua_context_object_c() = default;
};

// The targets of an arena action: up to 19 pointers, their count, and one
// further word.
struct lua_param_block_s {
    void* targets[19];
    std::uint32_t target_count;
    std::uint32_t extra;
};
static_assert(sizeof(lua_param_block_s) == 19 * sizeof(void*) + 8);

struct lua_param_record_s {
    void* owner;  // the acting object
    lua_param_block_s block;
    std::int32_t value;
};

struct lua_atom_record_s {
    atom_c* atom;
    std::unique_ptr<lua_context_object_c> temporary;  // made on demand by the Atom set
};

struct lua_au_record_s {
    void* unit;  // an army unit here, the attack in use elsewhere: kept untyped
    std::uint8_t flag;
};

struct lua_result_node_s {
    lua_result_node_s* previous = nullptr;
    lua_result_node_s* next = nullptr;
    std::unique_ptr<lua_context_object_c> results;
    std::uint32_t value = 0;
};

struct lua_logic_record_s {
    logic_unit_c* current = nullptr;
    logic_unit_c* source = nullptr;
    item_use_ctx_s* item = nullptr;  // owned; also on the Obj stack
    lua_result_node_s* first = nullptr;  // owned list
    lua_result_node_s* last = nullptr;
    void* param = nullptr;  // set and read by the Logic set
};

struct lua_boxgen_record_s {
    std::uint32_t first;
    std::uint32_t second;
};

class lua_funcset_c final : public LuaStateMachine_c {
public:
    static constexpr std::uint32_t kInitialized = 2;  // flags bit set by init
    static constexpr std::size_t kScratchBytes = 1024;

    // An open Lua state without libraries, scripts or sets.
    lua_funcset_c();
    ~lua_funcset_c();

    // The script state a C function runs in (null for a plain machine).
    static lua_funcset_c* of(lua_State* state) {
        LuaStateMachine_c* machine = FromState(state);
        return machine != nullptr ? static_cast<lua_funcset_c*>(machine->GetUserObject()) : nullptr;
    }

    // Installs the bodies of a set ({name, function}, null-terminated; the
    // array must outlive every init) in place of all it had. Names the set
    // does not list are reported and ignored. Null removes the set's bodies.
    static void install_set(lua_set_e set, const luaL_Reg* bodies);
    // Adds a further owner's bodies to a set (the Logic set's bodies come
    // from several places). A name that already has a body keeps it, and the
    // second is reported; the same array given again adds nothing.
    static void add_set_bodies(lua_set_e set, const luaL_Reg* bodies);

    // Standard libraries, every ".lua" script of the file registry in slot
    // order (the extension test is exact on the file's own name), then the
    // twelve sets; sets kInitialized.
    void init();
    // Compiles and runs one script named "@" + name; failures are reported
    // as "LUA FILE %s LOAD ERROR!\n%s" or "LUA FILE %s EXECUTE ERROR!\n%s".
    // The stack is left as it was.
    bool run_buffer(const Buffer_c& buffer, const char* name);

    std::uint32_t flags() const { return flags_; }

    // Calls the global function with one text argument, cut to
    // kMaxTextArgument bytes, and answers the boolean it returns; nothing
    // when there is no such function, the call fails or its answer is no
    // boolean. The scripts' SCRIPT conditions and EXECUTE_SCRIPT actions
    // run through it.
    static constexpr std::size_t kMaxTextArgument = 255;
    std::optional<bool> call_bool(const char* function, std::string_view argument);

    // ---- pushes and pops (always paired; see lua_context_scope_c) ----------------------
    void push_param_block(void* owner, const lua_param_block_s* block, std::int32_t value);
    void pop_param_block();
    void push_atom_context(atom_c* atom);
    void pop_atom_context();
    void push_au_context(void* unit, std::uint8_t flag);
    void push_logic_context(logic_unit_c* current);
    void push_logic_context_pair(logic_unit_c* current, logic_unit_c* source);
    void pop_logic_context();
    // Attack, Bonus, Levelup, CutScene, Obj or Message.
    void push_context_ptr(lua_context_e stack, void* record);
    void push_context_pair(std::uint32_t first, std::uint32_t second);
    // Pointer, AU and Boxgen stacks.
    void pop_context(lua_context_e stack);
    // Any stack, through its own pop.
    void pop(lua_context_e stack);

    // Replaces the top Logic record's item context by a new one made by the
    // item templates (index from the value, flags 1) and pushes it on the
    // Obj stack. Without item templates installed: reported once, nothing
    // pushed.
    void set_logic_item(void* item, logic_unit_c* owner, std::uint32_t value);
    // A new node at the end of the top Logic record's result list.
    lua_result_node_s* add_logic_result(std::uint32_t value);
    void set_logic_context_param(void* param);
    void* get_logic_context_param() const;
    bool has_logic_context() const { return !logic_.empty(); }

    // ---- guards: true when the set's stack holds a record, else the box -----------------
    bool check_atom_set();  // the Scenario set's guard too
    bool check_au_set();
    bool check_logic_set();
    // Quiet: no box.
    bool check_attack_set(bool quiet = false);
    bool check_bonus_set();
    bool check_levelup_set();
    bool check_cutscene_set();
    // Yields the processor once after its box.
    bool check_obj_set();

    // ---- top records (null when the stack is empty) -------------------------------------
    lua_param_record_s* top_param_block();
    lua_atom_record_s* top_atom();
    lua_au_record_s* top_au();
    lua_logic_record_s* top_logic();
    const lua_logic_record_s* top_logic() const { return logic_.empty() ? nullptr : &logic_.back(); }
    void* top_ptr(lua_context_e stack) const;
    // top_ptr(ATTACK) inline: every "Attack" set call asks it first.
    void* top_attack() const { return attacks_.empty() ? nullptr : attacks_.back(); }
    lua_boxgen_record_s* top_boxgen();
    std::size_t depth(lua_context_e stack) const;

    // The scratch buffer of 32-bit words that Game.Mutate builds its keys in.
    std::vector<std::uint32_t>& scratch() { return scratch_; }

    // Pushes a unit name on the calling state's stack. The previous name's Lua
    // string is kept and pushed again when the bytes are the same: interning
    // hashes every byte of a short name, and scripts ask for the same unit's
    // name over and over.
    void push_unit_name(lua_State* state, std::string_view name);

private:
    std::vector<void*>* pointer_stack(lua_context_e stack);
    const std::vector<void*>* pointer_stack(lua_context_e stack) const;
    void run_scripts();
    void register_sets();
    void release(lua_logic_record_s& record);
    // An empty-stack pop: a pairing fault of the caller.
    static bool pop_underflow(bool empty, const char* stack);

    std::vector<std::uint32_t> scratch_;
    // A thread of the state whose stack holds the last name push_unit_name
    // pushed, and that name's bytes: copying a value from a stack slot costs
    // far less than interning or a table read. Scripts never reach the
    // thread (it is anchored in the registry only).
    lua_State* names_ = nullptr;
    std::string name_held_;
    bool name_ready_ = false;
    std::vector<lua_param_record_s> param_blocks_;
    std::vector<lua_atom_record_s> atoms_;
    std::vector<lua_au_record_s> aus_;
    std::vector<lua_logic_record_s> logic_;
    std::vector<void*> attacks_;
    std::vector<void*> bonuses_;
    std::vector<void*> levelups_;
    std::vector<void*> cutscenes_;
    std::vector<void*> objs_;
    std::vector<void*> messages_;
    std::vector<lua_boxgen_record_s> boxgens_;
    std::uint32_t flags_ = 0;
};

// Pops one stack when it goes out of scope, whether the call into Lua
// succeeded or not. Make it right after the push it pairs with.
class lua_context_scope_c {
public:
    lua_context_scope_c(lua_funcset_c& set, lua_context_e stack) : set_(set), stack_(stack) {}
    ~lua_context_scope_c() { set_.pop(stack_); }
    lua_context_scope_c(const lua_context_scope_c&) = delete;
    lua_context_scope_c& operator=(const lua_context_scope_c&) = delete;

private:
    lua_funcset_c& set_;
    lua_context_e stack_;
};
