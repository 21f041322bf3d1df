// The UI manager: on every timer tick it runs the UI binding over the merged
// input state, hands pointer and keys to the active dialog, updates every
// window and destroys the dialogs marked for deletion; as a draw hook it
// clears the current render target and draws the dialogs. The game creates
// it at start-up right after the input manager and destroys it at shutdown.
#pragma once

#include "engine/hw3d/manager.h"
#include "engine/input/bind.h"
#include "engine/input/manager.h"
#include "engine/ui/dialog.h"
#include "engine/ui/dialog_importer.h"
#include "engine/zv/events.h"

#include <cstdint>
#include <memory>

namespace ui {

// Actions of the UI binding.
enum : std::uint32_t {
    ACTION_CONFIRM = 0,
    ACTION_ESCAPE = 1,
    ACTION_NEXT = 2,
    ACTION_PREVIOUS = 3,
    ACTION_LEFT = 4,
    ACTION_RIGHT = 5,
    ACTION_UP = 6,
    ACTION_DOWN = 7,
    ACTION_LEFT_BUTTON = 8,
    ACTION_RIGHT_BUTTON = 9,
    ACTION_MIDDLE_BUTTON = 10,
    ACTION_CONSOLE = 11,
    ACTION_POINTER_X = 14,
    ACTION_POINTER_Y = 15,
};

class ManagerImpl;

// Walks the dialogs in drawing order calling onPrepareRender.
class PrepareRender : public hw3d::IRender {
public:
    PrepareRender() : hw3d::IRender(u"ui::_PrepareRender") {}
    void render() override;
};

class ManagerImpl : public hw3d::IRender,
                    public zv::ITimer,
                    public input::IChar,
                    public zv::INewFrame,
                    public IControlCreator {
public:
    ManagerImpl();
    ~ManagerImpl() override;

    // The timer tick: binding, input step of the active dialog, updates,
    // deletion pass.
    void onTimer(float elapsed, float timer) override;
    // Clears the current render target and draws the dialogs.
    void render() override;
    void onChar(std::uint32_t character) override;
    void onNewFrame(std::uint32_t) override {}
    // The manager creates the controls of the class "console".
    bool canCreate(const ItemDescription& item) override;
    Window* create(Window* parent, const ItemDescription& item) override;

    input::Bind& bind() { return bind_; }
    void setBind(const input::Bind& bind) { bind_ = bind; }
    void setClearColor(std::uint32_t colour) { clearColour_ = colour; }
    void setClearDepth(float depth) { clearDepth_ = depth; }
    void setClearStencil(std::uint32_t stencil) { clearStencil_ = stencil; }
    void setClearFlags(std::uint32_t flags) { clearFlags_ = flags; }
    // Marks a window for deletion at the end of the tick (dialogs only are
    // destroyed by the mark); false with a warning for null.
    bool postDelete(Window* window);
    // The newest dialog's child under the point, else that dialog.
    Window* windowAt(float x, float y) const;

    DialogStub* stub() const { return stub_; }
    DialogImporter& importer() { return importer_; }

private:
    friend class Manager;
    void inputStep(Dialog& dialog, const input::State& state);

    input::Bind bind_{32};
    DialogStub* stub_ = nullptr;
    std::uint32_t clearColour_;
    float clearDepth_ = 1.0f;
    std::uint32_t clearStencil_ = 0;
    std::uint32_t clearFlags_ = hw3d::CLEAR_COLOUR | hw3d::CLEAR_DEPTH | hw3d::CLEAR_STENCIL;
    DialogImporter importer_;
    std::unique_ptr<PrepareRender> prepare_;
};

class Manager {
public:
    // Starts the console manager, then creates the manager with its stub
    // dialog and prepare-render hook; true at once when one exists.
    static bool init();
    // Deletes the stub dialog (and with it every later dialog of kinds 0
    // and 1), the prepare-render hook and the manager, then shuts the console
    // manager down.
    static void shutdown();
    static ManagerImpl* get();

    static const input::Bind& getBind();
    static void setBind(const input::Bind& bind);
    static Dialog* getActiveDialog() { return Dialog::getActive(); }
    static Window* getWindowAt(float x, float y);
    static Window* getHoverWindow() { return ui::getHoverWindow(); }
    static void setCapture(Window* window) { setCaptureWindow(window); }
    static void releaseCapture() { setCaptureWindow(nullptr); }
};

// Calls draw on a window and its visible children, depth first.
void drawWindow(Window& window);

}  // namespace ui
