// Dialogs: top-level windows kept in one global list in creation order. The
// newest visible dialog that is not a top layer is the active one; it gets
// the input of every timer tick (see manager.h). Dialog descriptions, read
// from imported "Dialog" chunks, describe a dialog and its controls, which
// registered control creators make by class name.
#pragma once

#include "engine/ui/window.h"
#include "engine/zv/auto_list.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ui {

class Dialog : public Window {
public:
    // Kinds: a screen that hides the dialogs before it when drawn; a dialog
    // drawn over the ones before it; a top layer, drawn after all others,
    // never active and not closed together with the dialogs before it.
    enum Kind : std::uint32_t { KIND_SCREEN = 0, KIND_OVERLAY = 1, KIND_TOP = 2 };

    explicit Dialog(std::uint32_t kind);                      // flags VISIBLE | POINTER
    Dialog(Window* parent, std::uint32_t kind);               // flags VISIBLE | POINTER
    Dialog(Window* parent, std::uint32_t flags, std::uint32_t kind);
    // Builds the dialog and its controls from the description of that name;
    // without one the dialog stays empty (logged).
    Dialog(Window* parent, const char16_t* descriptionName, std::uint32_t kind);
    // Unless it is a top layer, the next dialog of the list that is not a
    // top layer is destroyed first (and so every later one of kinds 0 and 1).
    ~Dialog() override;

    bool onKey(const input::State& state) override;
    void onChar(char16_t character) override;
    void addChild(Window* child) override;
    void removeChild(Window* child) override;
    virtual void onActivate(bool active);
    virtual void onConsoleKey();
    // Tab, Shift+Tab, Escape and the console key by the UI binding.
    virtual void navigate();

    // Ignores windows that are not direct children or are disabled.
    void setFocus(Window* window);
    Window* getFocus() const { return focus_; }
    std::uint32_t getKind() const { return kind_; }
    Window* nextTabStop() const;
    Window* previousTabStop() const;

    // The dialog list, oldest first.
    static const std::vector<Dialog*>& all();
    // The newest visible dialog that is not a top layer, or null.
    static Dialog* findActive();
    static Dialog* getActive();
    // Re-evaluates the active dialog and tells the old and the new one.
    static void updateActive();

private:
    void enlist();

    std::uint32_t kind_;
    Window* focus_ = nullptr;
    bool dying_ = false;
};

// A dialog without further behaviour; the manager makes one at start-up.
class DialogStub : public Dialog {
public:
    DialogStub() : Dialog(nullptr, VISIBLE, KIND_SCREEN) {}
    ~DialogStub() override = default;
};

// A dialog description: the dialog's own item, its controls and its name.
struct DialogDescription {
    std::u16string name;
    ItemDescription dialog;
    std::vector<ItemDescription> items;
};

// The description list. Registering appends; a description leaves the list
// when unregistered (its chunk unloaded).
void registerDialogDescription(std::shared_ptr<const DialogDescription> description);
void unregisterDialogDescription(const DialogDescription* description);
// The first description with exactly that name; null (logged) when none.
const DialogDescription* _findDialogByName(const char16_t* name);

// Reads a dialog description from the bytes of an imported "Dialog" chunk:
// at `position` stands the offset of the description record from the chunk's
// start. Every offset, count and string is checked against the chunk; a
// record that does not fit gives null. An offset of 0 means no description.
std::shared_ptr<DialogDescription> parseDialogChunk(std::span<const std::uint8_t> chunk, std::size_t position);

// Makes windows of one or more classes from item descriptions.
class IControlCreator : public zv::AutoListNodeOf<IControlCreator> {
public:
    ~IControlCreator() override = default;
    virtual bool canCreate(const ItemDescription& item) = 0;
    virtual Window* create(Window* parent, const ItemDescription& item) = 0;

    // Asks every creator; exactly one must answer yes.
    static Window* callOnCreateControl(Window* parent, const ItemDescription& item);
};

}  // namespace ui
