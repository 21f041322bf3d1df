// The console's built-in commands: setf, sets, setp (set variable cells),
// exec (run a script file), help, list, exit and debug_message.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"

#include "engine/zv/callbacker.h"

class ConCmdSetF_c : public ConsoleCommand_c {
public:
    ConCmdSetF_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConCmdSetS_c : public ConsoleCommand_c {
public:
    ConCmdSetS_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConsoleCommand_SetP : public ConsoleCommand_c {
public:
    ConsoleCommand_SetP();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

// Runs a script file of the virtual file system: the binary form when the
// file is one, else the text form. Fails only when the file cannot be opened
// or when scripts nest deeper than kConsoleMaxExecDepth.
class ConCmdExec_c : public ConsoleCommand_c {
public:
    ConCmdExec_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConCmdHelp_c : public ConsoleCommand_c {
public:
    ConCmdHelp_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConCmdList_c : public ConsoleCommand_c {
public:
    ConCmdList_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConCmdExit_c : public ConsoleCommand_c {
public:
    ConCmdExit_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

class ConCmdDebugMessage_c : public ConsoleCommand_c {
public:
    ConCmdDebugMessage_c();
    void Execute(const ConsoleArgs_c& args, bool& result) override;
};

// Registers the eight built-in commands (not static).
void ConsoleRegisterBuiltinCommands();

// Progress of `exec`; a report that arrives while the list runs is dropped.
Callbacker_T<ConsoleCallbackData_s>& ConsoleExecCallbacks();
