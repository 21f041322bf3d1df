/*
 * Runs console scripts from memory and writes their binary form. The text runner cuts the data
 * into commands, copies each into a local buffer and passes it to the console or, for a record in
 * braces, to ExtConExec. The binary runner reads an id, finds the command and lets that command's
 * argument kinds decide how the following bytes are read. The writer must therefore emit the same
 * layout, and its Open has to precede the first Add so that the magic comes before the records.
 */
#include "engine/qvt/kernel/console/console_script.h"

#include "engine/qvt/kernel/data/extcon.h"

#include <cstring>

namespace {

// Spaces, control characters and bytes from 0x7F up do not start a command, so blank lines, line
// ends and a UTF-8 byte order mark are skipped.
bool IsGraph(std::uint8_t c) { return c > 0x20 && c < 0x7F; }

}  // namespace

void ConsoleRunText(const char* data, std::uint32_t size, const char* file_name,
                    void (*progress)(ConsoleCallbackData_s data)) {
    auto report = [&](std::uint32_t position) {
        if (progress != nullptr) progress(ConsoleCallbackData_s{file_name, position, size});
    };
    // The longest accepted command has 16381 bytes, so with its newline and terminator it takes
    // 16383 of these 16384. Sixteen nested text scripts need 256 KB of stack for this buffer
    // alone.
    char command[kConsoleMaxCommand + 2];  // the text, "\n" and a terminator
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);

    report(0);
    std::uint32_t pos = 0;
    for (;;) {
        while (pos < size && !IsGraph(bytes[pos])) ++pos;
        if (pos >= size) break;
        const std::uint32_t start = pos;

        // Find where the command ends: a line end outside a {{block}}, or the
        // first "{" outside quotes, which makes it a declarative record.
        bool in_quotes = false;
        bool in_block = false;
        bool extended = false;
        std::uint32_t j = start;
        while (j < size) {
            const std::uint8_t c = bytes[j];
            // Inside a block only "}}" counts; quotes and line ends are passed over, which lets
            // the block span lines.
            if (in_block) {
                if (c == '}' && j + 1 < size && bytes[j + 1] == '}') {
                    in_block = false;
                    j += 2;
                } else {
                    ++j;
                }
                continue;
            }
            // Tested before the quote state, so a quote left open still ends with its line.
            if (c == '\r' || c == '\n') break;
            if (in_quotes) {
                // Skips the escaped character too, so \" does not close the quotes. If the
                // backslash is the last byte, j passes the end and is pulled back to `size` after
                // the loop.
                if (c == '\\')
                    j += 2;
                else {
                    if (c == '"') in_quotes = false;
                    ++j;
                }
                continue;
            }
            if (c == '"') {
                in_quotes = true;
            } else if (c == '{' && j + 1 < size && bytes[j + 1] == '{') {
                in_block = true;
                j += 2;
                continue;
            } else if (c == '{') {
                extended = true;
                break;
            }
            ++j;
        }
        if (j > size) j = size;

        if (extended) {
            // Through the "}" that balances the first "{", across lines.
            int depth = 0;
            // Starts on the first "{", so depth becomes 1 at once. For "a { b { c } }" it goes 1,
            // 2, 1, 0 and k stops on the last brace.
            std::uint32_t k = j;
            for (; k < size; ++k) {
                if (bytes[k] == '{') ++depth;
                if (bytes[k] == '}' && --depth == 0) break;
            }
            // Without the closing brace there is no telling where the next command starts, so the
            // whole file stops.
            if (k >= size) {
                ConsolePrint("ConCmdExec_c::Execute : '}' expected (%s)", file_name);
                break;
            }
            // Counts from the text before the "{" through the closing "}": start 10 and k 25 give
            // 16 bytes.
            const std::uint32_t length = k + 1 - start;
            if (length >= kConsoleMaxCommand) {
                ConsolePrint("ConCmdExec_c::Execute : too long extended command (%s)", file_name);
                break;
            }
            std::memcpy(command, data + start, length);
            command[length] = 0;
            if (!ExtConExec(command, length))
                ConsolePrint("ConCmdExec_c::Execute : ::ConsoleParsedAndExec failed by\n\"%s\" (%s)", command,
                             file_name);
            // Anything after the brace on the same line is taken as a new command.
            pos = k + 1;
        } else {
            const std::uint32_t length = j - start;
            if (length >= kConsoleMaxCommand) {
                ConsolePrint("ConCmdExec_c::Execute : too long old-style command (%s)", file_name);
                break;
            }
            std::memcpy(command, data + start, length);
            command[length] = '\n';
            command[length + 1] = 0;
            if (!ConsoleParseAndExec(command))
                ConsolePrint("ConCmdExec_c::Execute : ::ConsoleParsedAndExec failed by\n\"%s\"(%s)", command,
                             file_name);
            // Stays on the line end, which the skip at the top of the loop then passes over.
            pos = j;
        }
        report(pos);
    }
}

// ---------------------------------------------------------------------------
// Binary scripts

bool ConsoleBinaryParser_c::IsBinary(const void* data, std::uint32_t size) {
    // Copied out with memcpy because the image need not be aligned for a 32-bit read.
    std::uint32_t version = 0;
    if (data == nullptr || size < 4) return false;
    std::memcpy(&version, data, 4);
    return version == kConsoleBinaryVersion;
}

bool ConsoleBinaryParser_c::ExecImage(const void* data, std::uint32_t size, const char* file_name) {
    // Rejected without a message, since exec tries every script as binary first.
    if (!IsBinary(data, size)) return false;
    Readable_c archive(data, size, file_name, kConsoleBinaryVersion);
    if (!archive.Open()) {
        ConsolePrint("ConsoleBinaryParser_c::Exec : can't open file %s by readable", file_name);
        return false;
    }
    char magic[4];
    if (!archive.Serialize(magic, 4) || std::memcmp(magic, "binf", 4) != 0) return false;

    bool result = true;
    ConsoleArgs_c args;
    char text[kConsoleStringSize];
    while (archive.Remaining() > 0) {
        std::uint32_t id = 0;
        std::uint16_t length = 0;
        bool ok = archive.Serialize(&id, 4) && archive.Serialize(&length, 2);
        ConsoleCommand_c* command = ok ? ConsoleFindCommandById(id) : nullptr;
        // An unknown command does not stop the script: `length` tells how many argument bytes to
        // step over to reach the next record. Known commands are read by their argument kinds
        // instead.
        if (ok && command == nullptr) {
            ConsolePrint("ConsoleBinaryParser_c::Exec : unknown command 0x%08x in %s", id, file_name);
            if (archive.Serialize(nullptr, length)) continue;
            ok = false;
        }
        args.Clear();
        // `command` is null when the record head could not be read; testing `ok` first keeps it
        // from being used.
        for (int i = 0; ok && i < command->GetArgCount(); ++i) {
            if (command->GetArgKind(i) == CONSOLE_ARG_NUMBER) {
                float value = 0.0f;
                ok = archive.Serialize(&value, 4);
                if (ok) args.AddNumber(value);
            } else {
                ok = archive.SerializeString(text, sizeof text);
                if (ok) args.AddString(text);
            }
        }
        if (!ok) {
            ConsolePrint("ConsoleBinaryParser_c::Exec : invalid command data in %s", file_name);
            result = false;
            break;
        }
        // Only damaged data makes the result false; how the command itself fares does not count.
        ConsoleExec(command, args);
    }
    archive.Close();
    return result;
}

ConsoleBinaryWriter_c::ConsoleBinaryWriter_c(const char* file_name) : archive_(file_name, kConsoleBinaryVersion) {}

bool ConsoleBinaryWriter_c::Open() {
    if (!archive_.Open()) return false;
    char magic[4] = {'b', 'i', 'n', 'f'};
    return archive_.Serialize(magic, 4);
}

bool ConsoleBinaryWriter_c::Add(const char* name, const ConsoleArgs_c& args) {
    char text[kConsoleNameSize + 1 + kConsoleMaxArgs + 1];
    std::size_t n = strnlen(name, kConsoleNameSize - 1);
    std::memcpy(text, name, n);
    text[n++] = '@';
    std::uint32_t bytes = 0;
    for (int i = 0; i < args.GetCount(); ++i) {
        const bool number = args.GetKind(i) == CONSOLE_ARG_NUMBER;
        text[n++] = number ? 'n' : 's';
        // A number takes 4 bytes, a string 4 plus its characters and terminator. For setf with
        // "~hp" and 5 that is 8 + 4 = 12, under the id text "setf@sn".
        bytes += number ? 4 : 4 + static_cast<std::uint32_t>(std::strlen(args.GetString(i))) + 1;
    }
    text[n] = 0;
    // The record's length field has 16 bits. Refusing here, before the first write, leaves no
    // partial record behind.
    if (bytes > 0xFFFF) return false;
    std::uint32_t id = ConsoleCommandId(text);
    std::uint16_t length = static_cast<std::uint16_t>(bytes);
    bool ok = archive_.Serialize(&id, 4) && archive_.Serialize(&length, 2);
    for (int i = 0; ok && i < args.GetCount(); ++i) {
        if (args.GetKind(i) == CONSOLE_ARG_NUMBER) {
            float value = args.GetFloat(i);
            ok = archive_.Serialize(&value, 4);
        } else {
            char copy[kConsoleStringSize];
            std::strcpy(copy, args.GetString(i));
            ok = archive_.SerializeString(copy, sizeof copy);
        }
    }
    return ok;
}

bool ConsoleBinaryWriter_c::AddLine(const char* line) {
    char name[1024];
    ConsoleArgs_c args;
    switch (ConsoleTokenizeLine(line, name, args, nullptr)) {
        case CONSOLE_LINE_EMPTY:
            return true;
        case CONSOLE_LINE_COMMAND:
            return Add(name, args);
        default:
            return false;
    }
}

bool ConsoleBinaryWriter_c::Close() { return archive_.Close(); }
