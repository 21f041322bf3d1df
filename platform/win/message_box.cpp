/*
 * Shows a message box as text and answers it without waiting for anyone. Scripted answers sit in a
 * queue guarded by a mutex and are used up in order, one for each box.
 */
#include "platform/win/message_box.h"

#include "platform/win/report.h"
#include "platform/win/system.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::mutex g_answers_mutex;
std::deque<int> g_answers;

}  // namespace

int HeadlessMessageBox(const char16_t* text, const char16_t* caption, UINT type) {
    const std::string t = toUtf8(text != nullptr ? text : u"");
    const std::string c = toUtf8(caption != nullptr ? caption : u"");
    std::fprintf(stderr, "%s%s%s\n", c.c_str(), c.empty() ? "" : ": ", t.c_str());
    std::fflush(stderr);
    // The icon is compared as a whole field: a test of the bit 0x10 alone would take
    // MB_ICONWARNING (0x30) for an error.
    const int level = (type & 0xF0) == MB_ICONERROR     ? 1
                      : (type & 0xF0) == MB_ICONWARNING ? 2
                                                        : 3;
    const std::string line = "message box: " + c + (c.empty() ? "" : ": ") + t;
    report(level, line.c_str(), __FILE__, __LINE__, "platform::MessageBoxW");
    {
        std::lock_guard<std::mutex> lock(g_answers_mutex);
        if (!g_answers.empty()) {
            // Given as queued, even if the box has no such button.
            const int answer = g_answers.front();
            g_answers.pop_front();
            return answer;
        }
    }
    return (type & 0xF) == MB_ABORTRETRYIGNORE ? IDRETRY : IDOK;
}

void ScriptMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> lock(g_answers_mutex);
    g_answers.push_back(answer);
}

}  // namespace platform
