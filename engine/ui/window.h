// Windows of the base engine's window layer: a tree of rectangles in
// normalised screen coordinates ((0, 0) the top-left corner of the render
// target, (1, 1) the bottom-right). A window owns its children: destroying it
// destroys them. Windows are made with new and end with delete (directly,
// through their parent, or through the manager's deletion pass).
#pragma once

#include "engine/input/state.h"

#include <cstdint>
#include <string>

namespace hw3d {
class Font;
}

namespace ui {

struct Rect {
    float left, top, right, bottom;
};

// One window of a dialog description, as read from an imported chunk.
struct ItemDescription {
    std::u16string className;
    std::int32_t id = -1;
    std::u16string fontName;  // empty: no font of its own
    Rect rect{0, 0, 1, 1};
    std::uint32_t flags = 0;
    std::uint32_t texture = 0;  // texture reference
};

class Window {
public:
    enum Flags : std::uint32_t {
        VISIBLE = 0x1,
        TAB_STOP = 0x20,
        DISABLED = 0x80,
        NO_POINTER = 0x100,  // the dialog does no pointer processing
        POINTER = 0x200,     // pointer processing enabled (dialogs)
        MOUSE_TRANSPARENT = 0x400,
        FOCUSED = 0x40000000,
        DELETE_PENDING = 0x80000000,
    };
    enum Type : std::uint32_t { TYPE_UNDEFINED = 0, TYPE_DIALOG = 1, TYPE_CONSOLE = 2 };

    // Both link the window into the parent's children (when given) and show
    // it when VISIBLE is among its flags. A null description logs an error
    // and leaves a default window that is not linked anywhere.
    Window(Window* parent, std::uint32_t flags);
    Window(Window* parent, const ItemDescription* item);
    // Hides the window, destroys its children, leaves its parent and stops
    // being the hover or capture window.
    virtual ~Window() = 0;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual bool isVisible() const { return flags_ & VISIBLE; }
    virtual bool hasParent() const { return parent_ != nullptr; }
    virtual bool isDisabled() const { return flags_ & DISABLED; }
    virtual bool isMouseTransparent() const { return flags_ & MOUSE_TRANSPARENT; }
    virtual bool onKey(const input::State& state);
    virtual void onChar(char16_t character);
    virtual void onUpdate(float elapsed, float timer);
    virtual void onRender();
    virtual void onPrepareRender();
    virtual void onRectChanged(const Rect& rect);
    virtual void onFocusGained();
    virtual void onFocusLost();
    virtual void onMouseLeave(float x, float y);
    virtual void onMouseEnter(float x, float y);
    virtual void onMouseMove(float x, float y);
    virtual void onMouseDown(int button, float x, float y);
    virtual void onMouseUp(int button, float x, float y);
    virtual bool hitTest(float x, float y) const;
    // The topmost direct child under the point that is visible and not
    // transparent to picking, or null.
    virtual Window* childAt(float x, float y) const;
    virtual void onChildEvent(std::uint32_t code, Window* child);
    virtual void onChildEscape(std::uint32_t code, Window* child);
    virtual void enable() { flags_ &= ~DISABLED; }
    virtual void disable() { flags_ |= DISABLED; }
    virtual void setMouseTransparent(bool transparent);
    virtual void enablePointer() { flags_ |= POINTER; }
    virtual void disablePointer() { flags_ &= ~POINTER; }
    virtual void destroyChildren();
    virtual void show() { flags_ |= VISIBLE; }
    virtual void hide() { flags_ &= ~VISIBLE; }
    virtual void addChild(Window* child);
    virtual void removeChild(Window* child);

    // The first direct child with the id (with a warning when its type is
    // undefined), or null.
    Window* getCtrlById(std::int32_t id) const;
    std::uint32_t getWindowType() const;  // warns when undefined
    void setWindowType(std::uint32_t type) { type_ = type; }
    // Its own font, else the nearest ancestor's, else null.
    hw3d::Font* getFont() const;
    void setFont(hw3d::Font* font) { font_ = font; }

    void setRect(const Rect& rect);
    void moveTo(float x, float y);
    void resizeTo(float width, float height);
    const Rect& getRect() const { return rect_; }
    float getLeft() const { return rect_.left; }
    float getTop() const { return rect_.top; }
    float getWidth() const { return rect_.right - rect_.left; }
    float getHeight() const { return rect_.bottom - rect_.top; }

    std::int32_t getId() const { return id_; }
    void setId(std::int32_t id) { id_ = id; }
    std::uint32_t getFlags() const { return flags_; }
    void setFlags(std::uint32_t flags) { flags_ = flags; }
    std::uint32_t getUserData() const { return userData_; }
    void setUserData(std::uint32_t data) { userData_ = data; }
    std::uint32_t getTexture() const { return texture_; }

    Window* getParent() const { return parent_; }
    Window* firstChild() const { return firstChild_; }
    Window* lastChild() const { return lastChild_; }
    Window* nextSibling() const { return next_; }
    Window* previousSibling() const { return prev_; }
    std::uint16_t childCount() const { return childCount_; }

protected:
    // Takes the font, rectangle, id, flags and texture of a description.
    void applyDescription(const ItemDescription& item);
    void link(Window* parent);

    std::uint32_t type_ = TYPE_UNDEFINED;

private:
    void unlinkChild(Window* child);

    Window* parent_ = nullptr;
    Window* prev_ = nullptr;
    Window* next_ = nullptr;
    Window* firstChild_ = nullptr;
    Window* lastChild_ = nullptr;
    std::uint16_t childCount_ = 0;
    Rect rect_{0, 0, 1, 1};
    std::int32_t id_ = -1;
    hw3d::Font* font_ = nullptr;
    std::uint32_t flags_ = 0;
    std::uint32_t userData_ = 0;
    std::uint32_t texture_ = 0;
};

// The layer's pointer state: the window under the pointer and the window
// that captures pointer movement (both may be null).
Window* getHoverWindow();
void setHoverWindow(Window* window);
Window* getCaptureWindow();
void setCaptureWindow(Window* window);

}  // namespace ui
