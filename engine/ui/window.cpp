/*
 * Implements the window tree: children hang on their parent in a doubly linked list, oldest first.
 * Construction sets the flags and then links the window; destruction hides it, deletes its
 * children and then leaves the parent. The event handlers here do nothing, so a derived class
 * overrides just those it needs. Hover and capture are two file-wide pointers that own nothing.
 */
#include "engine/ui/window.h"

#include "engine/hw3d/font.h"
#include "engine/ui/ui_log.h"

namespace ui {

namespace {
Window* g_hover = nullptr;
Window* g_capture = nullptr;
}  // namespace

Window* getHoverWindow() { return g_hover; }
void setHoverWindow(Window* window) { g_hover = window; }
Window* getCaptureWindow() { return g_capture; }
void setCaptureWindow(Window* window) { g_capture = window; }

Window::Window(Window* parent, std::uint32_t flags) : flags_(flags) { link(parent); }

Window::Window(Window* parent, const ItemDescription* item) {
    if (!item) {
        logError(u"ui::Window::Window", u"Paremeter 'itemDescr' can't be NULL. Window creation aborted");
        return;
    }
    // The flags must be in place before link, which reads VISIBLE from them. The rectangle is
    // assigned directly here, so onRectChanged is not called for it.
    applyDescription(*item);
    link(parent);
}

void Window::applyDescription(const ItemDescription& item) {
    if (!item.fontName.empty()) font_ = hw3d::Font::findFont(item.fontName.c_str());
    rect_ = item.rect;
    id_ = item.id;
    flags_ = item.flags;
    texture_ = item.texture;
}

void Window::link(Window* parent) {
    if (parent) parent->addChild(this);
    if (flags_ & VISIBLE) show();
}

Window::~Window() {
    // Virtual calls here reach this class's bodies, as the derived parts are gone.
    Window::hide();
    Window::destroyChildren();
    if (parent_) parent_->removeChild(this);
    if (parent_) parent_->unlinkChild(this);  // a removeChild that kept it
    // Without these two resets the globals would go on pointing at a destroyed window.
    if (g_hover == this) g_hover = nullptr;
    if (g_capture == this) g_capture = nullptr;
}

bool Window::onKey(const input::State&) { return false; }
void Window::onChar(char16_t) {}
void Window::onUpdate(float, float) {}
void Window::onRender() {}
void Window::onPrepareRender() {}
void Window::onRectChanged(const Rect&) {}
void Window::onFocusGained() {}
void Window::onFocusLost() {}
void Window::onMouseLeave(float, float) {}
void Window::onMouseEnter(float, float) {}
void Window::onMouseMove(float, float) {}
void Window::onMouseDown(int, float, float) {}
void Window::onMouseUp(int, float, float) {}
void Window::onChildEvent(std::uint32_t, Window*) {}
void Window::onChildEscape(std::uint32_t, Window*) {}

// All four edges count as inside, so neighbours that share an edge both match a point on it;
// childAt then returns the later sibling.
bool Window::hitTest(float x, float y) const {
    return rect_.left <= x && x <= rect_.left + getWidth() && rect_.top <= y && y <= rect_.top + getHeight();
}

Window* Window::childAt(float x, float y) const {
    for (Window* c = lastChild_; c; c = c->prev_)
        if (c->isVisible() && !c->isMouseTransparent() && c->hitTest(x, y)) return c;
    return nullptr;
}

void Window::setMouseTransparent(bool transparent) {
    if (transparent)
        flags_ |= MOUSE_TRANSPARENT;
    else
        flags_ &= ~MOUSE_TRANSPARENT;
}

// Each deleted child unlinks itself in its destructor, which moves firstChild_ on to the next
// sibling; that is what ends the loop.
void Window::destroyChildren() {
    while (firstChild_) delete firstChild_;
}

void Window::addChild(Window* child) {
    // A child that already has a parent is ignored, so moving one between parents takes a
    // removeChild first.
    if (!child || child->parent_) return;
    child->parent_ = this;
    child->prev_ = lastChild_;
    child->next_ = nullptr;
    if (lastChild_)
        lastChild_->next_ = child;
    else
        firstChild_ = child;
    lastChild_ = child;
    ++childCount_;
}

void Window::removeChild(Window* child) {
    if (child && child->parent_ == this) unlinkChild(child);
}

// The child must belong to this window, as nothing here checks it. A missing neighbour means the
// child stood at that end of the list, so firstChild_ or lastChild_ moves instead.
void Window::unlinkChild(Window* child) {
    if (child->prev_)
        child->prev_->next_ = child->next_;
    else
        firstChild_ = child->next_;
    if (child->next_)
        child->next_->prev_ = child->prev_;
    else
        lastChild_ = child->prev_;
    child->prev_ = child->next_ = nullptr;
    child->parent_ = nullptr;
    --childCount_;
}

Window* Window::getCtrlById(std::int32_t id) const {
    for (Window* c = firstChild_; c; c = c->next_)
        if (c->id_ == id) {
            if (c->type_ == TYPE_UNDEFINED)
                logWarning(u"ui::Window::getCtrlById", u"Window type is undefined. This can lead to wrong type casts");
            return c;
        }
    return nullptr;
}

std::uint32_t Window::getWindowType() const {
    if (type_ == TYPE_UNDEFINED)
        logWarning(u"ui::Window::getWindowType", u"Window type is undefined. This can lead to casting errors");
    return type_;
}

hw3d::Font* Window::getFont() const {
    for (const Window* w = this; w; w = w->parent_)
        if (w->font_) return w->font_;
    return nullptr;
}

void Window::setRect(const Rect& rect) {
    rect_ = rect;
    onRectChanged(rect);
}

// Keeps the size: {0.1, 0.2, 0.4, 0.6} moved to (0.5, 0.5) becomes {0.5, 0.5, 0.8, 0.9}. The
// children's rectangles are not shifted here.
void Window::moveTo(float x, float y) { setRect({x, y, x + getWidth(), y + getHeight()}); }

void Window::resizeTo(float width, float height) {
    setRect({rect_.left, rect_.top, rect_.left + width, rect_.top + height});
}

}  // namespace ui
