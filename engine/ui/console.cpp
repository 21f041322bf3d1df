/*
 * Keeps coloured text lines and past commands in one process-wide manager, and shows them in a
 * window with an editable input line. Log records given to write get a colour by level and are
 * added as lines, which onRender reads back by index, newest first. Typed text belongs to the
 * window: onChar and onKey edit it, and Enter merely notifies the parent. A command returns to the
 * manager as an argument list, from which its text is rebuilt for the history. Without a manager,
 * the window still edits and draws its input line.
 */
#include "engine/ui/console.h"

#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/input/state.h"
#include "engine/ui/ui_log.h"
#include "platform/dinput/dik.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <new>

namespace ui {

namespace {

ConsoleManager* g_consoleManager = nullptr;

// The console's lines: left-aligned from the top, wrapped at its width.
constexpr std::uint32_t kConsoleTextFlags = hw3d::TEXT_WORDWRAP;

// Copies at most 255 units of a zero-terminated text.
std::uint32_t copyText(char16_t* out, const char16_t* text) {
    std::uint32_t n = 0;
    if (text)
        for (; n < 255 && text[n]; ++n) out[n] = text[n];
    // n is at most 255 here, so out needs room for 256 units. A null text gives an empty string.
    out[n] = 0;
    return n;
}

std::uint32_t textLength(const char16_t* text) {
    std::uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

// ---- line queue ----

ConsoleLineQueue::ConsoleLineQueue(std::uint32_t capacity)
    : capacity_(capacity), buffer_(std::make_unique<ConsoleLine[]>(capacity)) {}

// The lines form a ring that starts at head_: with capacity 4, head_ 3 and count_ 2, the new line
// goes to slot (3 + 2) % 4 = 1. A full queue refuses the line, whereas add drops the oldest to
// make room.
bool ConsoleLineQueue::push(const ConsoleLine& line) {
    zv::CriticalSectionLock hold(&lock_);
    if (count_ >= capacity_) return false;
    // An emptied queue leaves head_ at 0xFFFFFFFF, which must be replaced before the slot is
    // computed.
    if (count_ == 0) head_ = 0;
    ConsoleLine& slot = buffer_[(head_ + count_) % capacity_];
    slot.colour = line.colour;
    slot.length = line.length;
    std::memcpy(slot.text, line.text, sizeof slot.text);
    slot.text[255] = 0;
    ++count_;
    return true;
}

bool ConsoleLineQueue::popOldest() {
    zv::CriticalSectionLock hold(&lock_);
    if (count_ == 0) return false;
    head_ = (head_ + 1) % capacity_;
    // Marks the queue as empty. The value does not serve as an index, because line checks count_
    // first and push and add restart at 0.
    if (--count_ == 0) head_ = 0xFFFFFFFFu;
    return true;
}

bool ConsoleLineQueue::popNewest() {
    zv::CriticalSectionLock hold(&lock_);
    if (count_ == 0) return false;
    if (--count_ == 0) head_ = 0xFFFFFFFFu;
    return true;
}

// The lock is held across both steps so that another thread cannot remove the line between the
// copy and the pop. line and popOldest lock again, so the lock must allow the same thread to enter
// it repeatedly.
bool ConsoleLineQueue::takeOldest(ConsoleLine& out) {
    zv::CriticalSectionLock hold(&lock_);
    return line(0, out) && popOldest();
}

bool ConsoleLineQueue::takeNewest(ConsoleLine& out) {
    zv::CriticalSectionLock hold(&lock_);
    return count_ > 0 && line(count_ - 1, out) && popNewest();
}

void ConsoleLineQueue::clear() {
    zv::CriticalSectionLock hold(&lock_);
    count_ = 0;
    head_ = 0xFFFFFFFFu;
}

std::uint32_t ConsoleLineQueue::count() const {
    zv::CriticalSectionLock hold(&lock_);
    return count_;
}

bool ConsoleLineQueue::full() const {
    zv::CriticalSectionLock hold(&lock_);
    return count_ == capacity_;
}

bool ConsoleLineQueue::line(std::uint32_t i, ConsoleLine& out) const {
    zv::CriticalSectionLock hold(&lock_);
    if (i >= count_) return false;
    const ConsoleLine& slot = buffer_[(head_ + i) % capacity_];
    out.colour = slot.colour;
    out.length = slot.length;
    // A line moves length + 1 units, at most the whole record.
    const std::uint32_t units = std::min<std::uint32_t>(slot.length + 1, 256);
    std::memcpy(out.text, slot.text, units * sizeof(char16_t));
    out.text[255] = 0;
    return true;
}

void ConsoleLineQueue::add(std::uint32_t colour, const char16_t* text) {
    zv::CriticalSectionLock hold(&lock_);
    if (count_ == capacity_) popOldest();
    // With capacity 3 and lines in slots 0 to 2, the pop moves head_ to 1 and the new line takes
    // (1 + 2) % 3 = 0. With capacity 1 the pop empties the queue and head_ holds the marker, hence
    // the separate case for slot 0.
    ConsoleLine& slot = buffer_[count_ == 0 ? 0 : (head_ + count_) % capacity_];
    if (count_ == 0) head_ = 0;
    slot.colour = colour;
    copyText(slot.text, text);
    // This is the full record length, not that of the text, so line copies all 256 units and
    // readers find the end by the terminator.
    slot.length = 255;
    ++count_;
}

// ---- history ----

void CommandHistory::add(const char16_t* text) {
    if (count_ == CAPACITY) {
        // A full history drops its oldest entry by shifting the others down one place, so index 0
        // stays the oldest.
        std::move(entries_ + 1, entries_ + CAPACITY, entries_);
        --count_;
    }
    Entry& e = entries_[count_];
    e.length = copyText(e.text, text);
    ++count_;
    // One past the newest entry, so the next older() returns the command just added. current_ is a
    // byte, which limits CAPACITY to 255.
    current_ = static_cast<std::uint8_t>(count_);
}

// With three entries and current_ at 3, repeated calls return entries 2, 1 and 0, then null with
// current_ left at 0.
const CommandHistory::Entry* CommandHistory::older() {
    if (count_ == 0 || current_ == 0) return nullptr;
    --current_;
    return &entries_[current_];
}

// Stops at the newest entry. Straight after add it returns null, since current_ is already past
// that entry.
const CommandHistory::Entry* CommandHistory::newer() {
    if (count_ == 0 || current_ >= count_ - 1) return nullptr;
    ++current_;
    return &entries_[current_];
}

// ---- manager ----

bool ConsoleManager::init() {
    // A second call keeps the existing manager, with its lines and history, and counts as success.
    if (g_consoleManager) {
        logWarning(u"ui::ConsoleManager::init", u"ConsoleManager already initialized");
        return true;
    }
    g_consoleManager = new (std::nothrow) ConsoleManager;
    if (!g_consoleManager) {
        logError(u"ui::ConsoleManager::init", u"ConsoleManager creation failed");
        return false;
    }
    return true;
}

void ConsoleManager::shutdown() {
    delete g_consoleManager;
    // Cleared so that get() returns null, which the window's methods test for, and so that init
    // can create a new manager.
    g_consoleManager = nullptr;
}

ConsoleManager* ConsoleManager::get() { return g_consoleManager; }

std::uint32_t ConsoleManager::colourOfLevel(std::int32_t level) {
    switch (level) {
    case zv::LOG_FATAL: return 0xFF2789E5u;
    case zv::LOG_ERROR: return 0xFF1B1BD8u;
    case zv::LOG_WARNING: return 0xFF73B4C7u;
    case zv::LOG_REPORT: return 0xFFEF9E82u;
    case zv::LOG_DEBUG: return 0xFF4AB05Bu;
    default: return CONSOLE_TEXT_COLOUR;
    }
}

void ConsoleManager::write(const zv::LogRecord& record) { addLine(colourOfLevel(record.level), record.text); }

// Records the command for recall and returns false whether or not anything was stored. Repeated
// commands are stored again.
bool ConsoleManager::command(const zv::ArgList& args) {
    if (args.count() == 0) return false;
    char16_t line[256];
    _restoreCommandLine(args, line);
    history_.add(line);
    return false;
}

// Joins the arguments with spaces and puts quotes around those containing a blank, so that load
// and my map become load "my map" followed by a trailing space.
void ConsoleManager::_restoreCommandLine(const zv::ArgList& args, char16_t* out) {
    std::uint32_t n = 0;
    out[0] = 0;
    for (std::int32_t i = 0; i < args.count(); ++i) {
        const char16_t* arg = args.get(i);
        const std::uint32_t length = textLength(arg);
        if (n + length + 3 > 256) {
            logWarning(u"ui::ConsoleManager::_restoreCommandLine", u"command line string is to long");
            break;
        }
        bool blank = false;
        // std::isspace is defined for unsigned char values and EOF, so larger units are excluded
        // first. A blank outside ASCII, such as U+00A0, therefore does not cause quoting.
        for (std::uint32_t k = 0; k < length && !blank; ++k)
            blank = arg[k] >= 1 && arg[k] <= 127 && std::isspace(static_cast<unsigned char>(arg[k]));
        if (blank) out[n++] = u'"';
        std::memcpy(out + n, arg, length * sizeof(char16_t));
        n += length;
        if (blank) out[n++] = u'"';
        out[n++] = u' ';
        out[n] = 0;
    }
}

// ---- window ----

Console::Console(Window* parent, std::uint32_t flags) : Window(parent, flags) { setUp(); }

Console::Console(Window* parent, const ItemDescription* item) : Window(parent, item) {
    if (!item) logError(u"ui::Console::Console", u"Parameter itemDescr can't be NULL");
    setUp();
}

Console::~Console() = default;

void Console::setUp() {
    type_ = TYPE_CONSOLE;
    _setupKeyBinding();
    // The input line's place is derived from the window's rectangle, so it is worked out once
    // here. Without a binding this is skipped, and onKey returns false from then on.
    if (bind_) onRectChanged(getRect());
}

void Console::_setupKeyBinding() {
    bind_.reset(new (std::nothrow) input::Bind(10));
    if (!bind_) {
        logError(u"ui::Console::_setupKeyBinding", u"Can't allocate memory for input::Bind");
        logError(u"ui::Console::_setupKeyBinding", u"Initialization of ui::Console stoped");
        return;
    }
    using namespace platform;
    // The position of a key in this array is its action number, so the order must agree with the
    // KEY_ constants that onKey tests.
    const unsigned keys[] = {DIK_BACK, DIK_DELETE, DIK_RETURN, DIK_LEFT,  DIK_RIGHT,
                             DIK_DOWN, DIK_UP,     DIK_PRIOR,  DIK_NEXT, DIK_ESCAPE};
    for (std::uint32_t action = 0; action < 10; ++action)
        bind_->assign(action, input::REACTION_PRESS, input::Sequence(input::keySlot(keys[action])));
}

// Coordinates are fractions of the screen. The input line takes the bottom 0.04: a window ending
// at 1.0 gets a strip from 0.96, which onRender rounds to 29 pixels on a screen 720 high. An empty
// or inverted rectangle is copied unchanged.
void Console::onRectChanged(const Rect& rect) {
    inputRect_ = rect;
    if (rect.left <= rect.right - 0.00001f && rect.top <= rect.bottom - 0.00001f) {
        inputRect_.top = rect.bottom - 0.04f;
        inputRect_.left += 0.008f;
        inputRect_.right -= 0.008f;
    }
}

void Console::printLine(const char16_t* text) {
    if (ConsoleManager* m = ConsoleManager::get()) m->addLine(CONSOLE_TEXT_COLOUR, text);
}

std::uint32_t Console::lineCount() const {
    ConsoleManager* m = ConsoleManager::get();
    return m ? m->lines().count() : 0;
}

std::u16string Console::lineText(std::uint32_t i) const {
    ConsoleManager* m = ConsoleManager::get();
    ConsoleLine line;
    if (!m || !m->lines().line(i, line)) return {};
    return line.text;
}

void Console::clearCommandLine() {
    length_ = 0;
    line_[0] = 0;
    cursor_ = 0;
}

// text must hold at least length units and must not overlap line_, because memcpy is used.
// Anything over 255 units is cut to leave room for the terminator, and the cursor goes to the end.
void Console::setLine(const char16_t* text, std::uint32_t length) {
    length_ = std::min<std::uint32_t>(length, 255);
    std::memcpy(line_, text, length_ * sizeof(char16_t));
    line_[length_] = 0;
    cursor_ = static_cast<std::int16_t>(length_);
}

// scroll_ is the number of newest lines hidden below the view, so a positive d moves towards older
// lines. With 100 lines, scroll_ 60 and 30 drawn, a step of 30 gives 90; once the next render has
// drawn the last 10, further steps up are ignored.
void Console::scrollBy(std::int32_t d) {
    const auto count = static_cast<std::int32_t>(lineCount());
    if (d >= 1 && drawn_ > 0 && scroll_ + drawn_ >= count) return;  // the oldest line is in view
    if (scroll_ + d >= count) d = count - scroll_;
    scroll_ = std::clamp(scroll_ + d, 0, count);
}

bool Console::onKey(const input::State& state) {
    if (!bind_) return false;
    // Runs before the visibility test so that the binding also sees the input state while the
    // console is hidden.
    bind_->process(state);
    if (!isVisible()) return false;
    // One action is handled per call, the first pressed one in this order, so Backspace wins over
    // Enter when both are pressed together.
    static constexpr std::uint32_t order[] = {KEY_BACK,  KEY_DELETE, KEY_ENTER,     KEY_LEFT,    KEY_RIGHT,
                                              KEY_NEWER, KEY_OLDER,  KEY_PAGE_DOWN, KEY_PAGE_UP, KEY_CLEAR};
    for (std::uint32_t action : order) {
        if (!bind_->wasPressed(action)) continue;
        ConsoleManager* manager = ConsoleManager::get();
        const auto count = static_cast<std::int32_t>(lineCount());
        switch (action) {
        case KEY_BACK:
            if (cursor_ > 0) {
                // The count includes the terminator: with abcd and the cursor at 2, three units
                // move from index 2 to 1, leaving acd and the cursor at 1.
                std::memmove(line_ + cursor_ - 1, line_ + cursor_, (length_ - cursor_ + 1) * sizeof(char16_t));
                --length_;
                --cursor_;
            }
            break;
        case KEY_DELETE:
            if (static_cast<std::uint32_t>(cursor_) < length_) {
                std::memmove(line_ + cursor_, line_ + cursor_ + 1, (length_ - cursor_) * sizeof(char16_t));
                --length_;
            }
            break;
        case KEY_ENTER:
            // The line is left as it is; clearing it takes a separate call to clearCommandLine.
            if (Window* parent = getParent()) parent->onChildEvent(CONSOLE_EVENT_ENTER, this);
            break;
        case KEY_LEFT:
            if (cursor_ > 0) --cursor_;
            break;
        case KEY_RIGHT:
            if (static_cast<std::uint32_t>(cursor_) < length_) ++cursor_;
            break;
        case KEY_NEWER:
        case KEY_OLDER:
            if (manager) {
                auto& history = manager->history();
                const CommandHistory::Entry* e = action == KEY_NEWER ? history.newer() : history.older();
                // At either end of the history the line stays untouched. Otherwise the entry
                // replaces whatever was being typed, which is not kept.
                if (e) setLine(e->text, e->length);
            }
            break;
        // A page is the number of lines last drawn while older ones remain above the view,
        // otherwise 20. At the top, where few lines may be showing, paging down thus still moves
        // by 20.
        case KEY_PAGE_UP: scrollBy(drawn_ > 0 && scroll_ + drawn_ < count ? drawn_ : 20); break;
        case KEY_PAGE_DOWN: scrollBy(drawn_ > 0 && scroll_ + drawn_ < count ? -drawn_ : -20); break;
        case KEY_CLEAR: clearCommandLine(); break;
        default: break;
        }
        return true;
    }
    return false;
}

void Console::onChar(char16_t character) {
    // Control characters such as Backspace and Enter may arrive here as text too; onKey handles
    // those keys. At 255 units the line is full, since the last place belongs to the terminator.
    if (character < 32 || length_ >= 255) return;
    std::memmove(line_ + cursor_ + 1, line_ + cursor_, (length_ - cursor_ + 1) * sizeof(char16_t));
    line_[cursor_] = character;
    ++length_;
    ++cursor_;
}

void Console::onUpdate(float elapsed, float) {
    blink_ += elapsed;
    if (blink_ >= 0.4f) {
        // Subtracting keeps the remainder, so the blink rate does not drift. A long step toggles
        // once per call: 1.0 leaves 0.6, which toggles again on the next update.
        blink_ -= 0.4f;
        caret_ = !caret_;
    }
}

void Console::onRender() {
    // Counted afresh on each render for scrollBy and the page keys. Without a font it stays 0, and
    // they fall back to steps of 20.
    drawn_ = 0;
    hw3d::Font* font = getFont();
    if (!font) return;
    const float width = hw3d::Manager::getWidth();
    const float height = hw3d::Manager::getHeight();
    const Rect& r = getRect();
    const float left = std::round(r.left * width);
    const float top = std::round(r.top * height);
    const float right = std::round(r.right * width);
    const float bottom = std::round(r.bottom * height);
    const hw3d::Texture* white = hw3d::Manager::getWhiteTexture();
    hw3d::Manager::drawSprite(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                              static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top), white,
                              CONSOLE_BACKGROUND_COLOUR, 0, 0, 0, 1, 1);

    const float inputHeight = std::round((inputRect_.bottom - inputRect_.top) * height);
    float y = bottom - inputHeight;
    if (ConsoleManager* manager = ConsoleManager::get()) {
        auto& lines = manager->lines();
        ConsoleLine line;
        // Starts at the newest line not scrolled away: 100 lines with scroll_ 30 start at index
        // 69. The index is signed so that scroll_ equal to the count gives -1 and draws nothing.
        for (std::int32_t i = static_cast<std::int32_t>(lines.count()) - scroll_ - 1; i >= 0; --i) {
            // The count and each line are read under separate locks, so the queue may shrink in
            // between; a failed read ends the drawing.
            if (!lines.line(static_cast<std::uint32_t>(i), line)) break;
            // Long lines wrap at the console's width: a line takes the
            // height of all its wrapped rows.
            std::uint32_t w = 0, h = 0;
            font->calculateTextWidthAndHeight(&w, &h, hw3d::Rect{left, 0, right, 0}, line.text, kConsoleTextFlags);
            y -= static_cast<float>(spacing_) + static_cast<float>(h);
            // y climbs from the input line, and a line that would pass the top edge is left out
            // whole, so drawn_ counts fully visible lines.
            if (y < top) break;
            font->drawStringInBounds(hw3d::Rect{left, y, right, y + static_cast<float>(spacing_) + static_cast<float>(h)},
                                     line.text, kConsoleTextFlags, &line.colour);
            ++drawn_;
        }
    }
    const float lineX = inputRect_.left * width;
    const float lineY = inputRect_.top * height;
    const std::uint32_t colour = CONSOLE_TEXT_COLOUR;
    font->drawString(lineX, lineY, line_, &colour);
    if (caret_) {
        // The caret's position is the width of the text before the cursor, measured on a
        // terminated copy. cursor_ is at most 255, so the copy fits.
        char16_t head[256];
        std::memcpy(head, line_, static_cast<std::size_t>(cursor_) * sizeof(char16_t));
        head[cursor_] = 0;
        std::uint32_t w = 0, h = 0;
        font->calculateTextWidthAndHeightDefault(&w, &h, head);
        // Three quarters of the input line's height: 720 * 0.04 * 0.75 is 21.6, rounded to 22
        // pixels.
        const float caretHeight = std::round(height * 0.04f * 0.75f);
        hw3d::Manager::drawSprite(static_cast<std::int32_t>(lineX + static_cast<float>(w) - 1), static_cast<std::int32_t>(lineY), 1,
                                  static_cast<std::int32_t>(caretHeight), white, colour, 0, 0, 0, 1, 1);
    }
}

}  // namespace ui
