/*
 * Turns text lines into command calls and keeps the tables that make this possible. One
 * process-wide state holds commands by name, the same commands by numeric id, and variable cells
 * by lower-cased name. A line is cut into a name and typed arguments, words that name a cell are
 * replaced by its value, and ConsoleExec compares the result with the command's signature before
 * Execute runs. The tables point into the commands and cells, so entries are taken out before the
 * objects are deleted. Nothing here takes a lock.
 */
#include "engine/qvt/kernel/console/console.h"

#include "engine/servlib/text/string_hash.h"
#include "engine/zv/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kLineSize = 1024;  // a line keeps 1023 characters

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Copies at most cap - 1 characters, lower-cased (A-Z only).
void CopyLower(char* dst, std::size_t cap, const char* src) {
    // A null source gives an empty string. The bound n + 1 < cap leaves room for the terminator,
    // so cap must be at least 1.
    std::size_t n = 0;
    if (src != nullptr)
        for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = ToLower(src[n]);
    dst[n] = 0;
}

// Cuts instead of failing: with cap 64 and len 70, 63 characters are kept and dst[63] becomes the
// terminator. Exactly len bytes may be read from src, which therefore needs no terminator of its
// own.
void CopyText(char* dst, std::size_t cap, const char* src, std::size_t len) {
    const std::size_t n = len < cap - 1 ? len : cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// A carriage return is not a separator, so it stays part of the token it touches.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// Binary-command table: open addressing by id. The home slot is id AND 0x8F,
// the step 117 modulo 4096, at most 2730 probes.
struct BinaryCommandTable {
    // The step 117 is odd and so shares no factor with 4096: a probe run meets no slot twice
    // within its 2730 steps. Id 0x90, for example, starts at slot 128 and goes on to 245 and 362.
    static constexpr std::uint32_t kSlots = 4096;
    static constexpr std::uint32_t kLimit = 2730;
    struct Slot {
        std::uint32_t id;
        ConsoleCommand_c* command;
        bool deleted;
        bool empty;
    };
    Slot slots[kSlots];

    BinaryCommandTable() { Clear(); }
    void Clear() {
        for (Slot& s : slots) s = Slot{0, nullptr, false, true};
    }
    // Remembers the first free slot but keeps probing until an empty one, because the same id may
    // sit behind a deleted slot. Taking the deleted slot at once could enter an id twice. If the
    // run finds no free slot, the command is left out without a message and can still be found by
    // name.
    void Insert(std::uint32_t id, ConsoleCommand_c* command) {
        std::uint32_t index = id & 0x8Fu;
        Slot* reusable = nullptr;
        for (std::uint32_t probes = 0; probes < kLimit; ++probes) {
            Slot& s = slots[index];
            if (s.deleted) {
                if (reusable == nullptr) reusable = &s;
            } else if (s.empty) {
                if (reusable == nullptr) reusable = &s;
                break;
            } else if (s.id == id) {
                return;  // the first command keeps the id
            }
            index = (index + 117) % kSlots;
        }
        if (reusable != nullptr) *reusable = Slot{id, command, false, false};
    }
    // Deleted slots are stepped over rather than ending the search, since entries placed while
    // they were occupied may lie further along the run. Only a never-used slot proves that the id
    // is absent.
    Slot* Find(std::uint32_t id) {
        std::uint32_t index = id & 0x8Fu;
        for (std::uint32_t probes = 0; probes < kLimit; ++probes) {
            Slot& s = slots[index];
            if (!s.deleted) {
                if (s.empty) return nullptr;
                if (s.id == id) return &s;
            }
            index = (index + 117) % kSlots;
        }
        return nullptr;
    }
    void Remove(std::uint32_t id, const ConsoleCommand_c* command) {
        Slot* s = Find(id);
        // The command is compared as well as the id: a second command with the same id was never
        // entered here, and unregistering it must not take out the first one.
        if (s != nullptr && s->command == command) {
            // `empty` stays false, so searches continue past this slot while Insert may use it
            // again.
            s->deleted = true;
            s->command = nullptr;
        }
    }
};

// The console's tables. Built on first use, so commands and cells can be made
// by code that runs before the console module starts.
struct ConsoleState {
    using CommandTable = StringHash_T<4096, ConsoleCommand_c*>;
    using VariableTable = StringHash_T<4096, ConsoleVariable_s*>;
    std::unique_ptr<CommandTable> commands = std::make_unique<CommandTable>();
    std::unique_ptr<VariableTable> variables = std::make_unique<VariableTable>();
    std::unique_ptr<BinaryCommandTable> binary = std::make_unique<BinaryCommandTable>();
    // Non-static commands given to the console, whether or not their name
    // could be entered (a duplicate is unreachable but still freed).
    std::vector<std::unique_ptr<ConsoleCommand_c>> owned;
    // Holds the cells by pointer, so growth of the vector moves no cell and the addresses in the
    // table and with callers stay valid.
    std::vector<std::unique_ptr<ConsoleVariable_s>> cells;
    ConsoleQuitHook quit = nullptr;

    static ConsoleState& Get() {
        static ConsoleState* state = new ConsoleState;  // lives for the process
        return *state;
    }
};

// ---------------------------------------------------------------------------

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Flushed after every message, so the text is out even if the process stops abruptly
    // afterwards.
    std::fflush(stdout);
}

std::uint32_t ConsoleCommandId(const char* text) { return servlib::string_hash(text); }

bool ConsoleArgs_c::AddNumber(float value) {
    if (count_ >= kConsoleMaxArgs) return false;
    Arg& a = args_[count_++];
    a.kind = CONSOLE_ARG_NUMBER;
    a.number = value;
    return true;
}

bool ConsoleArgs_c::AddString(const char* text) {
    if (count_ >= kConsoleMaxArgs) return false;
    Arg& a = args_[count_++];
    a.kind = CONSOLE_ARG_STRING;
    // `text` must not be null. Text beyond 1023 characters is cut, and the call still returns
    // true.
    CopyText(a.text, sizeof a.text, text, std::strlen(text));
    return true;
}

ConsoleCommand_c::ConsoleCommand_c(const char* name) : ConsoleCommand_c(name, "") {}

ConsoleCommand_c::ConsoleCommand_c(const char* name, const char* signature) {
    CopyLower(name_, sizeof name_, name);
    // A letter other than n or s is reported and skipped, not counted: "nxs" declares two
    // arguments, a number and a string. Valid letters after the 64th are dropped.
    for (const char* p = signature; p != nullptr && *p != 0; ++p) {
        std::int32_t kind;
        if (*p == 'n' || *p == 'N')
            kind = CONSOLE_ARG_NUMBER;
        else if (*p == 's' || *p == 'S')
            kind = CONSOLE_ARG_STRING;
        else {
            ConsolePrint("Invalid console argument %c", *p);
            continue;
        }
        if (arg_count_ < kConsoleMaxArgs) arg_kinds_[arg_count_++] = kind;
    }
    // Has to come last, because the id is built from the stored name and argument kinds.
    ComputeId();
}

void ConsoleCommand_c::ComputeId() {
    // Sized for the longest case: 63 name characters, '@', 64 kind letters and the terminator. A
    // command "Foo" with signature "NS" is hashed as "foo@ns", so the letter case of either makes
    // no difference to the id.
    char text[kConsoleNameSize + 1 + kConsoleMaxArgs + 1];
    std::size_t n = std::strlen(name_);
    std::memcpy(text, name_, n);
    text[n++] = '@';
    for (int i = 0; i < arg_count_; ++i) text[n++] = arg_kinds_[i] == CONSOLE_ARG_NUMBER ? 'n' : 's';
    text[n] = 0;
    id_ = ConsoleCommandId(text);
}

void ConsoleCommand_c::Register(ConsoleCommand_c* command, bool is_static) {
    if (command == nullptr) return;
    ConsoleState& state = ConsoleState::Get();
    command->static_ = is_static;
    // Ownership is taken before the table insert, so the command is freed later even if its name
    // is refused. Pass a non-static command only once, as each call adds another owner.
    if (!is_static) state.owned.emplace_back(command);
    // Only a full table is reported; a name that is already taken passes silently. The key is the
    // command's own name buffer, so the command must outlive its entry.
    if (state.commands->insert(command, command->name_) == ConsoleState::CommandTable::full)
        ConsolePrint("ConsoleCommand_c::Register: no room for command [%s]", command->name_);
    state.binary->Insert(command->id_, command);
}

void ConsoleCommand_c::Unregister(const char* name) {
    ConsoleState& state = ConsoleState::Get();
    auto* slot = state.commands->find(name);
    if (slot == nullptr || slot->value == nullptr) return;
    ConsoleCommand_c* command = slot->value;
    if (command->static_) return;
    // Both tables are cleared before the erase below, since the id is read from the command and
    // the name key lies inside it.
    state.binary->Remove(command->id_, command);
    state.commands->remove(name);
    for (auto it = state.owned.begin(); it != state.owned.end(); ++it) {
        if (it->get() == command) {
            state.owned.erase(it);  // deletes the command
            break;
        }
    }
}

ConsoleCommand_c* ConsoleFindCommand(const char* name) {
    auto* slot = ConsoleState::Get().commands->find(name);
    return slot != nullptr ? slot->value : nullptr;
}

ConsoleCommand_c* ConsoleFindCommandById(std::uint32_t id) {
    auto* slot = ConsoleState::Get().binary->Find(id);
    return slot != nullptr ? slot->command : nullptr;
}

// Walks the name table, so a command whose name was already taken is not visited although the
// console may own it.
void ConsoleForEachCommand(void (*visit)(ConsoleCommand_c*, void*), void* context) {
    auto& table = *ConsoleState::Get().commands;
    for (std::uint32_t i = 0; i < table.slot_count; ++i)
        if (table.slot(i).value != nullptr) visit(table.slot(i).value, context);
}

void ConsoleForEachVariable(void (*visit)(ConsoleVariable_s*, void*), void* context) {
    auto& table = *ConsoleState::Get().variables;
    for (std::uint32_t i = 0; i < table.slot_count; ++i)
        if (table.slot(i).value != nullptr) visit(table.slot(i).value, context);
}

namespace {
// Code that keeps a cell pointer can store this count beside it and look the cell up again when
// the two differ.
std::uint32_t g_cellsGeneration = 0;
}  // namespace

std::uint32_t ConsoleCellsGeneration() { return g_cellsGeneration; }

// Static commands leave the tables too but are not deleted, so they must be registered again to be
// found. The quit hook is kept.
void ConsoleResetTables() {
    ++g_cellsGeneration;
    ConsoleState& state = ConsoleState::Get();
    // Empty the tables before the objects their keys point into go away.
    state.commands = std::make_unique<ConsoleState::CommandTable>();
    state.variables = std::make_unique<ConsoleState::VariableTable>();
    state.binary->Clear();
    state.owned.clear();
    state.cells.clear();
}

void ConsoleSetQuitHook(ConsoleQuitHook hook) { ConsoleState::Get().quit = hook; }
ConsoleQuitHook ConsoleGetQuitHook() { return ConsoleState::Get().quit; }

// ---------------------------------------------------------------------------
// Variables

void ConsoleVariable_s::SetText(const char* value) { CopyText(text, sizeof text, value, std::strlen(value)); }

void ConsoleVariable_s::SetPath(const char16_t* value) {
    std::size_t n = 0;
    for (; n + 1 < kConsolePathSize && value[n] != 0; ++n) path[n] = value[n];
    path[n] = 0;
}

// Cell names keep 63 characters; lookups are cut the same way so that a long
// declared name is found again.
ConsoleVariable_s* ConsoleFindVariable(const char* name) {
    char key[kConsoleNameSize];
    CopyLower(key, sizeof key, name);
    auto* slot = ConsoleState::Get().variables->find(key);
    return slot != nullptr ? slot->value : nullptr;
}

ConsoleVariable_s* ConsoleDeclareVariable(const char* name, std::int32_t kind) {
    if (ConsoleFindVariable(name) != nullptr) return nullptr;
    ConsoleState& state = ConsoleState::Get();
    auto cell = std::make_unique<ConsoleVariable_s>();
    CopyLower(cell->name, sizeof cell->name, name);
    cell->kind = kind;
    std::memset(cell->path, 0, sizeof cell->path);
    // The text is the largest member of the union, so this zeroes all of it: a new cell reads as
    // 0, an empty text or an empty path, whichever its kind.
    std::memset(cell->text, 0, sizeof cell->text);
    // An empty name or a refused insert ends here, and the unique_ptr frees the cell.
    if (cell->name[0] == 0 || state.variables->insert(cell.get(), cell->name) != 0) return nullptr;
    state.cells.push_back(std::move(cell));
    return state.cells.back().get();
}

// ---------------------------------------------------------------------------
// Running commands

bool ConsoleExec(ConsoleCommand_c* command, const ConsoleArgs_c& args) {
    // Kinds are compared only when the counts agree, which keeps the loop within the signature.
    // `command` must not be null.
    bool valid = args.GetCount() == command->GetArgCount();
    for (int i = 0; valid && i < args.GetCount(); ++i) valid = args.GetKind(i) == command->GetArgKind(i);
    if (!valid) {
        ConsolePrint("ConsoleExec: validation failed [%s]", command->GetName());
        return false;
    }
    // Success is the default; a command reports failure by setting this to false.
    bool result = true;
    command->Execute(args, result);
    return result;
}

namespace {

// The string value of a cell named on a command line; a path is given in
// 8-bit text.
void CellText(const ConsoleVariable_s* cell, char* out, std::size_t cap) {
    if (cell->kind == CONSOLE_VAR_STRING)
        CopyText(out, cap, cell->text, std::strlen(cell->text));
    else
        zv::wideToAnsi(cell->path, out, static_cast<std::uint32_t>(cap));
}

}  // namespace

int ConsoleTokenizeLine(const char* line, char* name, ConsoleArgs_c& args, ConsoleCommand_c** command) {
    char buf[kLineSize];
    // Characters after the first 1023 are ignored. The terminator set below also lets the later
    // checks for "{{" and "}}" look one character ahead at the end of the line.
    const std::size_t len = strnlen(line, kLineSize - 1);
    std::memcpy(buf, line, len);
    buf[len] = 0;
    args.Clear();
    name[0] = 0;

    std::size_t i = 0;
    while (i < len && IsSeparator(buf[i])) ++i;
    if (i >= len) return CONSOLE_LINE_EMPTY;
    std::size_t start = i;
    while (i < len && !IsSeparator(buf[i])) ++i;
    // Only a '#' that opens the line marks a comment; in "foo #3" the second token becomes the
    // string "#3". `name` is still empty at this return.
    if (buf[start] == '#') return CONSOLE_LINE_EMPTY;

    CopyText(name, kLineSize, buf + start, i - start);
    // Without `command` the line is only split, and an unregistered name is no error.
    if (command != nullptr) {
        *command = ConsoleFindCommand(name);
        if (*command == nullptr) {
            ConsolePrint("ConsoleExec: unknown command [%s] in [%s]", name, buf);
            return CONSOLE_LINE_ERROR;
        }
    }

    char token[kLineSize];
    for (;;) {
        while (i < len && IsSeparator(buf[i])) ++i;
        if (i >= len) break;
        // Tested only once another token has been found, so 64 arguments followed by blanks pass
        // and a 65th token fails the line. It also means the Add calls below have room.
        if (args.GetCount() >= kConsoleMaxArgs) {
            ConsolePrint("ConsoleParseAndExec: too many arguments in [%s]", buf);
            return CONSOLE_LINE_ERROR;
        }
        start = i;
        while (i < len && !IsSeparator(buf[i])) ++i;
        const char c = buf[start];
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') {
            CopyText(token, sizeof token, buf + start, i - start);
            // The first character alone decides that this is a number. atof reads as far as it
            // can: "1.5abc" gives 1.5 and a lone "-" gives 0.
            args.AddNumber(static_cast<float>(std::atof(token)));
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            CopyText(token, sizeof token, buf + start, i - start);
            // A cell's current value replaces its name, so the argument kind follows the cell. An
            // unknown word is passed as a string with its letter case unchanged.
            const ConsoleVariable_s* cell = ConsoleFindVariable(token);
            if (cell == nullptr) {
                args.AddString(token);
            } else if (cell->kind == CONSOLE_VAR_NUMBER) {
                args.AddNumber(cell->number);
            } else {
                CellText(cell, token, sizeof token);
                args.AddString(token);
            }
        } else if (c == '"' || (c == '{' && buf[start + 1] == '{')) {
            // The value runs over the whole line to its closing mark; tokens
            // that began before the character after it are consumed.
            const bool block = c == '{';
            std::size_t j = start + (block ? 2 : 1);
            const std::size_t from = j;
            bool closed = false;
            while (j < len) {
                if (block) {
                    // The first "}}" ends the block: blocks do not nest, and quotes and
                    // backslashes have no special meaning inside.
                    if (buf[j] == '}' && buf[j + 1] == '}') {
                        closed = true;
                        break;
                    }
                    ++j;
                } else if (buf[j] == '\\') {
                    // Steps over the escaped character so that \" does not close the string. The
                    // backslash itself stays in the argument. A backslash at the end of the line
                    // moves j past len, which ends the loop unclosed.
                    j += 2;
                } else if (buf[j] == '"') {
                    closed = true;
                    break;
                } else {
                    ++j;
                }
            }
            if (!closed) {
                ConsolePrint("ConsoleParseAndExec: string constant exceeds line.");
                return CONSOLE_LINE_ERROR;
            }
            CopyText(token, sizeof token, buf + from, j - from);
            args.AddString(token);
            // Whatever touches the closing mark is dropped up to the next separator: "a b"c d
            // yields the strings a b and d.
            i = j + (block ? 2 : 1);
            while (i < len && !IsSeparator(buf[i])) ++i;
        } else {
            CopyText(token, sizeof token, buf + start, i - start);
            args.AddString(token);
        }
    }
    return CONSOLE_LINE_COMMAND;
}

bool ConsoleParseAndExec(const char* line) {
    char name[kLineSize];
    // The list takes 64 * 1028 bytes, about 64 KB of stack per call. Being local, it lets a
    // command run further lines from its Execute without disturbing its own arguments.
    ConsoleArgs_c args;
    ConsoleCommand_c* command = nullptr;
    switch (ConsoleTokenizeLine(line, name, args, &command)) {
        case CONSOLE_LINE_EMPTY:
            // Blank lines and comments count as success.
            return true;
        case CONSOLE_LINE_COMMAND:
            return ConsoleExec(command, args);
        default:
            return false;
    }
}

// An unknown name returns false without a message, unlike a parsed line.
bool ConsoleCallCommand(const char* name, ...) {
    ConsoleCommand_c* command = ConsoleFindCommand(name);
    if (command == nullptr) return false;
    ConsoleArgs_c args;
    va_list list;
    va_start(list, name);
    for (int i = 0; i < command->GetArgCount(); ++i) {
        // The signature decides what is read, so the caller must pass matching types. A float is
        // promoted to double by the language, but an int is not and needs a cast.
        if (command->GetArgKind(i) == CONSOLE_ARG_NUMBER)
            args.AddNumber(static_cast<float>(va_arg(list, double)));
        else
            args.AddString(va_arg(list, const char*));
    }
    va_end(list);
    return ConsoleExec(command, args);
}
