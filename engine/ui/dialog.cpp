/*
 * Keeps the open dialogs in one list, moves the keyboard focus among a dialog's children, and
 * turns description chunks into dialogs with controls. Each constructor enlists its dialog and the
 * destructor takes it off; both call updateActive, which compares findActive with g_active and
 * tells the two dialogs concerned. Parsed descriptions go into a second list, where the name
 * constructor looks one up and passes its items to callOnCreateControl. Visibility is read from
 * the windows when asked, so g_active changes only when updateActive runs or its dialog is
 * destroyed.
 */
#include "engine/ui/dialog.h"

#include "engine/input/bind.h"
#include "engine/ui/manager.h"
#include "engine/ui/ui_log.h"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

std::vector<Dialog*>& dialogs() {
    static std::vector<Dialog*> list;
    return list;
}

Dialog* g_active = nullptr;

std::vector<std::shared_ptr<const DialogDescription>>& descriptions() {
    static std::vector<std::shared_ptr<const DialogDescription>> list;
    return list;
}

bool usable(const Window* w) { return w->isVisible() && !w->isDisabled(); }

bool isTabStop(const Window* w) { return (w->getFlags() & Window::TAB_STOP) && usable(w); }

}  // namespace

// ---- dialogs ----

Dialog::Dialog(std::uint32_t kind) : Window(nullptr, VISIBLE | POINTER), kind_(kind) { enlist(); }

Dialog::Dialog(Window* parent, std::uint32_t kind) : Window(parent, VISIBLE | POINTER), kind_(kind) { enlist(); }

Dialog::Dialog(Window* parent, std::uint32_t flags, std::uint32_t kind) : Window(parent, flags), kind_(kind) {
    enlist();
}

Dialog::Dialog(Window* parent, const char16_t* descriptionName, std::uint32_t kind)
    : Window(parent, std::uint32_t{0}), kind_(kind) {
    if (const DialogDescription* d = _findDialogByName(descriptionName)) {
        applyDescription(d->dialog);
        if (getFlags() & VISIBLE) show();
        // Enlisting comes before the controls are made because enlist clears focus_; after them it
        // would undo the focus that addChild gives the first tab stop.
        enlist();
        for (const auto& item : d->items) IControlCreator::callOnCreateControl(this, item);
        return;
    }
    enlist();
}

// During construction a virtual call stays in Dialog, so the new dialog's onActivate(true) reaches
// the empty base version, while the dialog it replaces is told through its own override.
void Dialog::enlist() {
    type_ = TYPE_DIALOG;
    focus_ = nullptr;
    dialogs().push_back(this);
    updateActive();
}

Dialog::~Dialog() {
    // Set before anything else so that findActive passes over this dialog while later ones are
    // being closed. With visible screens Z, A, B and C, deleting A deletes B, which deletes C; C's
    // updateActive already finds Z, so Z is activated once and neither A nor B is.
    dying_ = true;
    auto& list = dialogs();
    auto self = std::find(list.begin(), list.end(), this);
    if (self == list.end()) {
        logWarning(u"ui::Dialog::~Dialog", u"Can't find dialog window");
    } else if (kind_ != KIND_TOP) {
        auto next = std::find_if(self + 1, list.end(), [](const Dialog* d) { return d->kind_ != KIND_TOP; });
        if (next != list.end()) delete *next;  // closes every later dialog of kinds 0 and 1
    }
    updateActive();
    std::erase(dialogs(), this);
    if (g_active == this) g_active = nullptr;
}

const std::vector<Dialog*>& Dialog::all() { return dialogs(); }

Dialog* Dialog::findActive() {
    const auto& list = dialogs();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->isVisible() && (*it)->kind_ != KIND_TOP && !(*it)->dying_) return *it;
    return nullptr;
}

Dialog* Dialog::getActive() { return g_active; }

void Dialog::updateActive() {
    Dialog* now = findActive();
    if (now == g_active) return;
    Dialog* old = g_active;
    g_active = now;
    if (old && !old->dying_) old->onActivate(false);
    if (now) now->onActivate(true);
}

void Dialog::onActivate(bool) {}
void Dialog::onConsoleKey() {}

// The focused control has first refusal: if it returns true for Tab or Escape, the dialog does not
// navigate. Otherwise navigate runs, and the input counts as handled even if no action was
// pressed.
bool Dialog::onKey(const input::State& state) {
    if (focus_ && !focus_->isDisabled() && focus_->onKey(state)) return true;
    navigate();
    return true;
}

void Dialog::navigate() {
    const input::Bind& bind = Manager::getBind();
    if (bind.wasPressed(ACTION_NEXT))
        setFocus(nextTabStop());
    else if (bind.wasPressed(ACTION_PREVIOUS))
        setFocus(previousTabStop());
    else if (bind.wasPressed(ACTION_ESCAPE)) {
        if (getParent()) getParent()->onChildEscape(0, this);
    } else if (bind.wasPressed(ACTION_CONSOLE))
        onConsoleKey();
}

void Dialog::onChar(char16_t character) {
    if (focus_) focus_->onChar(character);
}

void Dialog::addChild(Window* child) {
    Window::addChild(child);
    // Runs after the base call because the child's parent is tested. The first enabled tab stop
    // gets the focus directly, not through setFocus, so onFocusGained is not called for it.
    if (!focus_ && child && child->getParent() == this && (child->getFlags() & TAB_STOP) && !child->isDisabled()) {
        focus_ = child;
        child->setFlags(child->getFlags() | FOCUSED);
    }
}

void Dialog::removeChild(Window* child) {
    if (child && child == focus_) {
        focus_->setFlags(focus_->getFlags() & ~FOCUSED);
        focus_ = nullptr;
    }
    Window::removeChild(child);
}

// Null clears the focus, which is what Tab does when no tab stop is left. focus_ changes before
// either handler runs, and FOCUSED is clear in both: it is removed before onFocusLost and set only
// after onFocusGained.
void Dialog::setFocus(Window* window) {
    if (window && (window->getParent() != this || window->isDisabled())) return;
    if (window == focus_) return;
    Window* old = focus_;
    focus_ = window;
    if (old) {
        old->setFlags(old->getFlags() & ~FOCUSED);
        old->onFocusLost();
    }
    if (window) {
        window->onFocusGained();
        window->setFlags(window->getFlags() | FOCUSED);
    }
}

// Searches after the focused child, then wraps to the first. With tab stops A, B and C and B
// disabled, Tab goes from A to C and from C to A; a lone tab stop finds itself, which setFocus
// ignores.
Window* Dialog::nextTabStop() const {
    if (focus_)
        for (Window* w = focus_->nextSibling(); w; w = w->nextSibling())
            if (isTabStop(w)) return w;
    for (Window* w = firstChild(); w; w = w->nextSibling())
        if (isTabStop(w)) return w;
    return nullptr;
}

Window* Dialog::previousTabStop() const {
    if (focus_)
        for (Window* w = focus_->previousSibling(); w; w = w->previousSibling())
            if (isTabStop(w)) return w;
    for (Window* w = lastChild(); w; w = w->previousSibling())
        if (isTabStop(w)) return w;
    return nullptr;
}

// ---- descriptions ----

void registerDialogDescription(std::shared_ptr<const DialogDescription> description) {
    if (description) descriptions().push_back(std::move(description));
}

void unregisterDialogDescription(const DialogDescription* description) {
    std::erase_if(descriptions(), [&](const auto& d) { return d.get() == description; });
}

const DialogDescription* _findDialogByName(const char16_t* name) {
    if (name)
        for (const auto& d : descriptions())
            if (d->name == name) return d.get();
    logError(u"ui::_findDialogByName",
             u"Can't find dialog description with name: '" + std::u16string(name ? name : u"") + u"'");
    return nullptr;
}

namespace {

// Bounds-checked little-endian reads from a chunk.
struct ChunkReader {
    std::span<const std::uint8_t> bytes;

    // The size is compared with what is left after the offset, so a huge offset cannot wrap a sum.
    // In 100 bytes, 4 at offset 98 fail because only 2 are left. The readers below do not check;
    // their callers ask first.
    bool fits(std::size_t offset, std::size_t size) const {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
    std::uint32_t u32(std::size_t offset) const {
        return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
    }
    float f32(std::size_t offset) const {
        const std::uint32_t bits = u32(offset);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    std::u16string text(std::size_t offset, std::uint32_t units) const {
        std::u16string s;
        for (std::uint32_t i = 0; i < units; ++i)
            s.push_back(static_cast<char16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8));
        return s;
    }
};

constexpr std::size_t kItemSize = 696;
constexpr std::size_t kDescriptionSize = 32;  // four reserved words, item, count, array, name
constexpr std::uint32_t kNameUnits = 32;

bool parseItem(const ChunkReader& r, std::uint32_t offset, ItemDescription& out) {
    if (offset == 0 || !r.fits(offset, kItemSize)) return false;
    // The name has 64 bytes and its length follows at 64, so the stored length is cut to 32 units;
    // a length of 40 would otherwise read on into the length and the id.
    out.className = r.text(offset, std::min(r.u32(offset + 64), kNameUnits));
    out.id = static_cast<std::int32_t>(r.u32(offset + 68));
    out.fontName = r.text(offset + 588, std::min(r.u32(offset + 652), kNameUnits));
    out.rect = {r.f32(offset + 664), r.f32(offset + 668), r.f32(offset + 672), r.f32(offset + 676)};
    out.flags = r.u32(offset + 680);
    out.texture = r.u32(offset + 692);
    return true;
}

}  // namespace

std::shared_ptr<DialogDescription> parseDialogChunk(std::span<const std::uint8_t> chunk, std::size_t position) {
    const ChunkReader r{chunk};
    if (!r.fits(position, 4)) return nullptr;
    const std::uint32_t at = r.u32(position);
    if (at == 0 || !r.fits(at, kDescriptionSize)) return nullptr;
    auto d = std::make_shared<DialogDescription>();
    const std::uint32_t itemOffset = r.u32(at + 16);
    if (itemOffset != 0 && !parseItem(r, itemOffset, d->dialog)) return nullptr;
    const auto count = static_cast<std::int32_t>(r.u32(at + 20));
    const std::uint32_t array = r.u32(at + 24);
    if (count > 0) {
        if (array == 0 || !r.fits(array, static_cast<std::size_t>(count) * 4)) return nullptr;
        d->items.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            if (!parseItem(r, r.u32(array + 4 * static_cast<std::size_t>(i)), d->items[static_cast<std::size_t>(i)]))
                return nullptr;
    }
    if (const std::uint32_t name = r.u32(at + 28); name != 0) {
        // Steps over two-byte units to the first zero one. A name at 100 with its terminator at
        // 106 has (106 - 100) / 2 = 3 units.
        std::size_t end = name;
        while (r.fits(end, 2) && (chunk[end] | chunk[end + 1])) end += 2;
        if (!r.fits(end, 2)) return nullptr;  // no terminator inside the chunk
        d->name = r.text(name, static_cast<std::uint32_t>((end - name) / 2));
    }
    return d;
}

// ---- control creators ----

Window* IControlCreator::callOnCreateControl(Window* parent, const ItemDescription& item) {
    IControlCreator* found = nullptr;
    int yes = 0;
    forEach([&](IControlCreator* c) {
        if (c->canCreate(item)) {
            ++yes;
            if (!found) found = c;
        }
    });
    if (yes == 1) return found->create(parent, item);
    if (yes > 1)
        logError(u"ui::IControlCreator::callOnCreateControl", u"Multiple class creator found");
    else
        logWarning(u"ui::IControlCreator::callOnCreateControl",
                   u"Can't find creator for class '" + item.className + u"'");
    return nullptr;
}

}  // namespace ui
