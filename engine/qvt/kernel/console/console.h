// The 3D layer's command interpreter.
//
// A console script is a sequence of commands, one per line: a command name
// followed by arguments (numbers, names, "quoted strings", {{block strings}}).
// A line holding a brace block is a declarative record (see extcon.h). Every
// subsystem adds commands by deriving from ConsoleCommand_c and registering an
// instance; commands are found by their exact lower-case name, and binary
// scripts find them by an id made of the name and the argument signature.
// Named variable cells (ConsoleVariable_s) hold the values the configuration
// variables bind to.
//
// Diagnostics go to standard output; they never stop the process.
#pragma once

#include <cstdint>
#include <limits>

// Argument kinds of a signature and of an argument list.
enum ConsoleArgKind_e : std::int32_t {
    CONSOLE_ARG_NUMBER = 0,
    CONSOLE_ARG_STRING = 1,
};

// Kinds of variable cells.
enum ConsoleVariableKind_e : std::int32_t {
    CONSOLE_VAR_NUMBER = 0,
    CONSOLE_VAR_STRING = 1,
    CONSOLE_VAR_PATH = 2,
};

constexpr int kConsoleMaxArgs = 64;
constexpr int kConsoleStringSize = 1024;  // a string argument keeps 1023 characters
constexpr int kConsoleNameSize = 64;      // command and cell names keep 63
constexpr int kConsolePathSize = 260;     // a path cell keeps 259 units

struct ConsoleVector2_s {
    float x, y;
};
struct ConsoleVector4_s {
    float x, y, z, w;
};

// The arguments handed to a command. Reading is by index without a bounds
// check: ConsoleExec has checked the count and kinds against the signature.
class ConsoleArgs_c {
public:
    void Clear() { count_ = 0; }
    // False (nothing added) when the list is full.
    bool AddNumber(float value);
    bool AddString(const char* text);

    std::int32_t GetCount() const { return count_; }
    std::int32_t GetKind(int i) const { return args_[i].kind; }
    float GetFloat(int i) const { return args_[i].number; }
    // Numbers past the 32-bit range saturate and NaN reads 0: script text is
    // mod content, and the conversion of such a float is undefined.
    std::int32_t GetInt(int i) const {
        const float v = args_[i].number;
        if (!(v == v)) return 0;
        if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
        if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(v);
    }
    bool GetBool(int i) const { return GetInt(i) != 0; }
    const char* GetString(int i) const { return args_[i].text; }
    ConsoleVector2_s GetVector2(int i) const { return {GetFloat(i), GetFloat(i + 1)}; }
    // Numbers i..i+2 with a fourth component of 1.
    ConsoleVector4_s GetVector3(int i) const { return {GetFloat(i), GetFloat(i + 1), GetFloat(i + 2), 1.0f}; }
    ConsoleVector4_s GetVector4(int i) const {
        return {GetFloat(i), GetFloat(i + 1), GetFloat(i + 2), GetFloat(i + 3)};
    }

private:
    struct Arg {
        std::int32_t kind;
        union {
            float number;
            char text[kConsoleStringSize];
        };
    };
    static_assert(sizeof(Arg) == 1028, "an argument record is a kind and 1024 bytes");

    Arg args_[kConsoleMaxArgs];
    std::int32_t count_ = 0;
};

class ConsoleCommand_c {
public:
    explicit ConsoleCommand_c(const char* name);
    // `signature`: one letter per argument, "n"/"N" a number, "s"/"S" a string.
    ConsoleCommand_c(const char* name, const char* signature);
    virtual ~ConsoleCommand_c() = default;

    ConsoleCommand_c(const ConsoleCommand_c&) = delete;
    ConsoleCommand_c& operator=(const ConsoleCommand_c&) = delete;

    virtual void Execute(const ConsoleArgs_c& args, bool& result) = 0;

    // Enters the command under its name and its id; a name or id already
    // present keeps its first command. A non-static command belongs to the
    // console from here on (deleted by Unregister or the console's shutdown);
    // a static one stays its owner's.
    static void Register(ConsoleCommand_c* command, bool is_static);
    // Removes and deletes the command of that exact name, unless it is static.
    static void Unregister(const char* name);

    const char* GetName() const { return name_; }
    const char* GetDescription() const { return description_; }
    bool IsStatic() const { return static_; }
    std::uint32_t GetId() const { return id_; }
    std::int32_t GetArgCount() const { return arg_count_; }
    std::int32_t GetArgKind(int i) const { return arg_kinds_[i]; }

protected:
    const char* description_ = "";

private:
    friend struct ConsoleState;
    void ComputeId();

    char name_[kConsoleNameSize];
    bool static_ = false;
    std::int32_t arg_count_ = 0;
    std::int32_t arg_kinds_[kConsoleMaxArgs];
    std::uint32_t id_ = 0;
};

struct ConsoleVariable_s {
    std::int32_t GetKind() const { return kind; }
    const char* GetName() const { return name; }
    void SetFloat(float value) { number = value; }
    float GetFloat() const { return number; }
    // Copies up to 1023 characters.
    void SetText(const char* value);
    const char* GetText() const { return text; }
    // Copies up to 259 units.
    void SetPath(const char16_t* value);
    const char16_t* GetPath() const { return path; }

    char name[kConsoleNameSize];
    std::int32_t kind;
    union {
        float number;
        char text[1024];
        char16_t path[kConsolePathSize];
    };
};

// The id of a command text (name + "@" + one letter per argument): XOR of
// each sign-extended character rotated left by its position.
std::uint32_t ConsoleCommandId(const char* text);

// Command lookup by exact name; null when absent.
ConsoleCommand_c* ConsoleFindCommand(const char* name);
// Command lookup by binary id; null when absent.
ConsoleCommand_c* ConsoleFindCommandById(std::uint32_t id);

// Checks the arguments against the signature and runs the command.
bool ConsoleExec(ConsoleCommand_c* command, const ConsoleArgs_c& args);
// Tokenizes and runs one command line.
bool ConsoleParseAndExec(const char* line);

// Results of ConsoleTokenizeLine.
enum ConsoleLineResult_e : int {
    CONSOLE_LINE_EMPTY = 0,    // nothing to run: blank or a comment
    CONSOLE_LINE_COMMAND = 1,  // `name` and `args` hold the command
    CONSOLE_LINE_ERROR = 2,    // reported on standard output
};
// Splits one command line (at most 1023 characters are read) into the command
// name (`name`: 1024 bytes) and its arguments. With `command` given, the name
// must be a registered command, looked up before the arguments are read.
int ConsoleTokenizeLine(const char* line, char* name, ConsoleArgs_c& args, ConsoleCommand_c** command);
// Runs a registered command (exact name) with arguments in signature order:
// a double per number, a const char* per string.
bool ConsoleCallCommand(const char* name, ...);

// Creates a cell (null when one of that name exists).
ConsoleVariable_s* ConsoleDeclareVariable(const char* name, std::int32_t kind);
// Finds a cell ignoring case; null when absent.
ConsoleVariable_s* ConsoleFindVariable(const char* name);

// Visits every command / cell in table order.
void ConsoleForEachCommand(void (*visit)(ConsoleCommand_c* command, void* context), void* context);
void ConsoleForEachVariable(void (*visit)(ConsoleVariable_s* cell, void* context), void* context);

// Empties every table: cells and non-static commands are deleted.
void ConsoleResetTables();
// Counts the resets: a cell pointer taken under one count is gone once the
// count moves on.
std::uint32_t ConsoleCellsGeneration();

// The application's quit request, installed by the application (the console
// lies below it). Null: `exit` only prints that nothing can be quit.
using ConsoleQuitHook = void (*)();
void ConsoleSetQuitHook(ConsoleQuitHook hook);
ConsoleQuitHook ConsoleGetQuitHook();

// The console's diagnostics: formatted to standard output.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
