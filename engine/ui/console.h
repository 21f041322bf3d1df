// The drop-down console. Its manager, ConsoleManager, lives from the UI
// manager's start to its end: as a log sink it keeps the newest 200 log lines
// coloured by level, and as a command handler the last 20 command lines. The
// window, Console, is a ui::Window of the control class "console": it fills
// its rectangle with black, shows the kept lines from the newest upward and
// edits one command line with a blinking caret, cursor keys, history recall
// and page scrolling. Enter notifies the parent (child event 3); running the
// line is the parent's business.
#pragma once

#include "engine/input/bind.h"
#include "engine/ui/window.h"
#include "engine/zv/application.h"
#include "engine/zv/log.h"
#include "engine/zv/sync.h"

#include <cstdint>
#include <memory>

namespace ui {

constexpr std::uint32_t CONSOLE_TEXT_COLOUR = 0xFFFFFFFFu;
constexpr std::uint32_t CONSOLE_BACKGROUND_COLOUR = 0xFF000000u;
// The child event the console sends its parent on Enter.
constexpr std::uint32_t CONSOLE_EVENT_ENTER = 3;

struct ConsoleLine {
    std::uint32_t colour = 0;
    char16_t text[256] = {};
    std::uint32_t length = 0;
};

// A ring of lines under its own lock: log records arrive on any thread.
class ConsoleLineQueue {
public:
    explicit ConsoleLineQueue(std::uint32_t capacity);
    // False when full.
    bool push(const ConsoleLine& line);
    bool popOldest();
    bool popNewest();
    bool takeOldest(ConsoleLine& out);
    bool takeNewest(ConsoleLine& out);
    void clear();
    std::uint32_t count() const;
    bool full() const;
    // Line i (0 the oldest) copied out; false when there is no such line.
    bool line(std::uint32_t i, ConsoleLine& out) const;
    // Drops the oldest line when full, then adds the line: never fails.
    void add(std::uint32_t colour, const char16_t* text);

private:
    mutable zv::CriticalSection lock_;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_;
    std::unique_ptr<ConsoleLine[]> buffer_;
    std::uint32_t head_ = 0xFFFFFFFFu;
};

class CommandHistory {
public:
    static constexpr std::uint32_t CAPACITY = 20;
    struct Entry {
        char16_t text[256] = {};
        std::uint32_t length = 0;
    };
    void add(const char16_t* text);
    // Null when there is none.
    const Entry* older();
    const Entry* newer();
    std::uint32_t count() const { return count_; }
    const Entry& entry(std::uint32_t i) const { return entries_[i]; }

private:
    Entry entries_[CAPACITY];
    std::uint32_t count_ = 0;
    std::uint8_t current_ = 0;
};

class ConsoleManager : public zv::ILogTracer, public zv::ICommandHandler {
public:
    static constexpr std::uint32_t LINES = 200;

    static bool init();
    static void shutdown();
    static ConsoleManager* get();

    void write(const zv::LogRecord& record) override;
    void writeNested(const zv::LogRecord&) override {}
    void flush() override {}
    // Joins the arguments into one line for the history; always false, so
    // other handlers still see the command.
    bool command(const zv::ArgList& args) override;
    void reserved2() override {}

    void addLine(std::uint32_t colour, const char16_t* text) { lines_.add(colour, text); }
    ConsoleLineQueue& lines() { return lines_; }
    CommandHistory& history() { return history_; }

    // Joins arguments, each followed by a blank, those with white space in
    // double quotes; stops with a warning at the first that does not fit in
    // 256 units.
    static void _restoreCommandLine(const zv::ArgList& args, char16_t* out);
    static std::uint32_t colourOfLevel(std::int32_t level);

private:
    ConsoleManager() : lines_(LINES) {}
    ConsoleLineQueue lines_;
    CommandHistory history_;
};

class Console : public Window {
public:
    // Actions of the console's binding.
    enum : std::uint32_t {
        KEY_BACK = 0, KEY_DELETE = 1, KEY_ENTER = 2, KEY_LEFT = 3, KEY_RIGHT = 4,
        KEY_NEWER = 5, KEY_OLDER = 6, KEY_PAGE_UP = 7, KEY_PAGE_DOWN = 8, KEY_CLEAR = 9,
    };

    Console(Window* parent, std::uint32_t flags);
    Console(Window* parent, const ItemDescription* item);
    ~Console() override;

    bool onKey(const input::State& state) override;
    void onChar(char16_t character) override;
    void onUpdate(float elapsed, float timer) override;
    void onRender() override;
    void onRectChanged(const Rect& rect) override;

    void printLine(const char16_t* text);
    std::uint32_t lineCount() const;
    // The text of line i (0 the oldest); empty when there is none.
    std::u16string lineText(std::uint32_t i) const;
    std::int32_t getScrollOffset() const { return scroll_; }
    std::int32_t getDrawnLines() const { return drawn_; }
    std::int32_t getLineSpacing() const { return spacing_; }
    void setLineSpacing(std::int32_t spacing) { spacing_ = spacing; }
    const char16_t* getCommandLine() const { return line_; }
    std::uint32_t getCommandLength() const { return length_; }
    std::int16_t getCursor() const { return cursor_; }
    bool isCaretVisible() const { return caret_; }
    const Rect& getInputRect() const { return inputRect_; }
    void clearCommandLine();

private:
    void setUp();
    void _setupKeyBinding();
    void scrollBy(std::int32_t d);
    void setLine(const char16_t* text, std::uint32_t length);

    std::int32_t scroll_ = 0;
    std::int32_t drawn_ = 0;
    std::int32_t spacing_ = 0;
    std::unique_ptr<input::Bind> bind_;
    Rect inputRect_{0, 0, 0, 0};
    char16_t line_[256] = {};
    std::uint32_t length_ = 0;
    std::int16_t cursor_ = 0;
    bool caret_ = false;
    float blink_ = 0;
};

}  // namespace ui
