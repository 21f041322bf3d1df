/*
 * Drives the user interface from a timer and a renderer. onTimer processes the binding, gives the
 * input to the active dialog, updates the listed dialogs and then deletes those marked by
 * postDelete; render clears the target and draws, while PrepareRender picks dialogs by the same
 * rule to prepare them. The static Manager functions work on one ManagerImpl, which init makes
 * together with a stub dialog and shutdown destroys. That object also creates the Console window
 * for items of class "console".
 */
#include "engine/ui/manager.h"

#include "engine/ui/console.h"
#include "engine/ui/ui_log.h"
#include "platform/dinput/dik.h"

#include <new>

namespace ui {

namespace {

ManagerImpl* g_manager = nullptr;

// The dialogs in drawing order: from the newest visible screen (or the first
// dialog) on, every visible dialog that is not a top layer, then the visible
// top layers.
template <typename F>
void forEachDrawn(F&& f) {
    const auto& list = Dialog::all();
    std::size_t start = 0;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty list
    // is skipped. For screen A, overlay B, screen C, top layer T and overlay D, all visible, start
    // is 2: C and D are visited, then T.
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i]->isVisible() && list[i]->getKind() == Dialog::KIND_SCREEN) {
            start = i;
            break;
        }
    for (std::size_t i = start; i < list.size(); ++i)
        if (list[i]->isVisible() && list[i]->getKind() != Dialog::KIND_TOP) f(*list[i]);
    for (Dialog* d : list)
        if (d->isVisible() && d->getKind() == Dialog::KIND_TOP) f(*d);
}

void prepareWindow(Window& window) {
    window.onPrepareRender();
    for (Window* c = window.firstChild(); c; c = c->nextSibling())
        if (c->isVisible()) prepareWindow(*c);
}

// Unlike drawing, updating reaches hidden windows too. The next sibling is read after the child's
// update, so onUpdate must not destroy its own window.
void updateWindow(Window& window, float elapsed, float timer) {
    window.onUpdate(elapsed, timer);
    for (Window* c = window.firstChild(); c; c = c->nextSibling()) updateWindow(*c, elapsed, timer);
}

void assignActions(input::Bind& bind) {
    using namespace platform;
    const int press = input::REACTION_PRESS;
    auto key = [](unsigned dik) { return input::Sequence(input::keySlot(dik)); };
    bind.assign(ACTION_CONFIRM, press, key(DIK_RETURN));
    bind.assign(ACTION_CONFIRM, press, key(DIK_NUMPADENTER));
    bind.assign(ACTION_CONFIRM, press, input::Sequence(input::SLOT_JOY_BUTTON0 + 1));
    bind.assign(ACTION_ESCAPE, press, key(DIK_ESCAPE));
    bind.assign(ACTION_ESCAPE, press, input::Sequence(input::SLOT_JOY_BUTTON0 + 2));
    bind.assign(ACTION_NEXT, press, key(DIK_TAB));
    bind.assign(ACTION_PREVIOUS, press, input::Sequence(input::keySlot(DIK_LSHIFT), input::keySlot(DIK_TAB), 0));
    bind.assign(ACTION_LEFT, press, key(DIK_LEFT));
    bind.assign(ACTION_LEFT, press, input::Sequence(input::SLOT_JOY_X_NEG));
    bind.assign(ACTION_RIGHT, press, key(DIK_RIGHT));
    bind.assign(ACTION_RIGHT, press, input::Sequence(input::SLOT_JOY_X_POS));
    bind.assign(ACTION_UP, press, key(DIK_UP));
    bind.assign(ACTION_UP, press, input::Sequence(input::SLOT_JOY_Y_POS));
    bind.assign(ACTION_DOWN, press, key(DIK_DOWN));
    bind.assign(ACTION_DOWN, press, input::Sequence(input::SLOT_JOY_Y_NEG));
    bind.assign(ACTION_LEFT_BUTTON, press, input::Sequence(input::SLOT_MOUSE_LEFT));
    bind.assign(ACTION_RIGHT_BUTTON, press, input::Sequence(input::SLOT_MOUSE_RIGHT));
    bind.assign(ACTION_MIDDLE_BUTTON, press, input::Sequence(input::SLOT_MOUSE_MIDDLE));
    bind.assign(ACTION_CONSOLE, press, key(DIK_GRAVE));
    bind.assign(ACTION_POINTER_X, input::REACTION_SCALED, input::Sequence(input::SLOT_MOUSE_X));
    bind.assign(ACTION_POINTER_Y, input::REACTION_SCALED, input::Sequence(input::SLOT_MOUSE_Y));
}

}  // namespace

// The parent is drawn before its children and earlier siblings before later ones, so later ones
// come out on top; a hidden child hides its whole subtree.
void drawWindow(Window& window) {
    window.onRender();
    for (Window* c = window.firstChild(); c; c = c->nextSibling())
        if (c->isVisible()) drawWindow(*c);
}

void PrepareRender::render() { forEachDrawn([](Dialog& d) { prepareWindow(d); }); }

ManagerImpl::ManagerImpl()
    : hw3d::IRender(u"ui::ManagerImpl"),
      zv::ITimer(u"ui::ManagerImpl"),
      clearColour_(hw3d::Manager::getDefaultClearColor()) {
    assignActions(bind_);
}

ManagerImpl::~ManagerImpl() = default;

void ManagerImpl::onTimer(float elapsed, float timer) {
    const input::State& state = input::Manager::getState();
    // Processed first because handlers read presses from this binding through Manager::getBind, as
    // Dialog::navigate does.
    bind_.process(state);
    if (Dialog* active = Dialog::findActive()) inputStep(*active, state);
    // A handler may create or destroy dialogs: walk by index.
    for (std::size_t i = 0; i < Dialog::all().size(); ++i) updateWindow(*Dialog::all()[i], elapsed, timer);
    // Deleting a dialog can delete later ones too, which breaks the loop over the list, so the
    // search restarts after each deletion and ends when a pass finds no mark.
    for (bool again = true; again;) {
        again = false;
        for (Dialog* d : Dialog::all())
            if (d->getFlags() & Window::DELETE_PENDING) {
                delete d;
                again = true;
                break;
            }
    }
}

void ManagerImpl::inputStep(Dialog& dialog, const input::State& state) {
    const std::uint32_t flags = dialog.getFlags();
    const float width = hw3d::Manager::getWidth(), height = hw3d::Manager::getHeight();
    // The size test keeps a zero divisor out of the divisions below, which make the pointer a
    // fraction of the screen: 400 of 800 pixels gives 0.5.
    if (!(flags & Window::NO_POINTER) && (flags & Window::POINTER) && width > 0 && height > 0) {
        const float x = bind_.getValue(ACTION_POINTER_X) / width;
        const float y = bind_.getValue(ACTION_POINTER_Y) / height;
        Window* target = getCaptureWindow() ? getCaptureWindow() : windowAt(x, y);
        Window* hover = getHoverWindow();
        if (target != hover) {
            if (hover && !hover->isDisabled()) hover->onMouseLeave(x, y);
            setHoverWindow(target);
            if (target && !target->isDisabled()) {
                target->onMouseEnter(x, y);
                target->onMouseMove(x, y);
            }
        } else if (hover && !hover->isDisabled()) {
            hover->onMouseMove(x, y);
        }
        int button = -1;
        bool pressed = false;
        // One button event is taken per tick: presses first, in action order, then releases only
        // if there was no press.
        for (std::uint32_t a = ACTION_LEFT_BUTTON; a <= ACTION_MIDDLE_BUTTON && button < 0; ++a)
            if (bind_.wasPressed(a)) {
                button = static_cast<int>(a);
                pressed = true;
            }
        for (std::uint32_t a = ACTION_LEFT_BUTTON; a <= ACTION_MIDDLE_BUTTON && button < 0; ++a)
            if (bind_.wasReleased(a)) button = static_cast<int>(a);
        // Read again because the enter, leave and move handlers may have changed it.
        hover = getHoverWindow();
        // A button event goes only to the active dialog or its direct child and then ends the
        // step, so onKey is not called. If the hover window belongs to another dialog, the
        // keyboard path still runs.
        if (button >= 0 && hover && !hover->isDisabled() && (hover == &dialog || hover->getParent() == &dialog)) {
            if (pressed) {
                if (hover->hasParent()) dialog.setFocus(hover);
                hover->onMouseDown(button, x, y);
            } else {
                hover->onMouseUp(button, x, y);
            }
            return;
        }
    }
    dialog.onKey(state);
}

// Asks only the newest dialog of the list, of whatever kind and even if hidden, which may not be
// the active one. It falls back to that dialog itself, so null means an empty list.
Window* ManagerImpl::windowAt(float x, float y) const {
    const auto& list = Dialog::all();
    if (list.empty()) return nullptr;
    Dialog* newest = list.back();
    Window* child = newest->childAt(x, y);
    return child ? child : newest;
}

void ManagerImpl::render() {
    if (hw3d::RenderTargetDx* target = hw3d::Manager::getRenderTarget()) {
        target->setClearColor(clearColour_);
        target->setClearDepth(clearDepth_);
        target->setClearStencil(clearStencil_);
        target->select(0, true);
        target->clear(clearFlags_);
    }
    forEachDrawn([](Dialog& d) { drawWindow(d); });
}

void ManagerImpl::onChar(std::uint32_t character) {
    if (Dialog* active = Dialog::findActive()) active->onChar(static_cast<char16_t>(character));
}

bool ManagerImpl::postDelete(Window* window) {
    if (!window) {
        logWarning(u"ui::ManagerImpl::postDelete", u"window can't be NULL");
        return false;
    }
    // Only a mark, so a handler can ask for its own dialog's removal while still running; onTimer
    // deletes marked dialogs at the end of the tick.
    window->setFlags(window->getFlags() | Window::DELETE_PENDING);
    return true;
}

// ---- facade ----

bool ManagerImpl::canCreate(const ItemDescription& item) { return item.className == u"console"; }

Window* ManagerImpl::create(Window* parent, const ItemDescription& item) {
    return new (std::nothrow) Console(parent, &item);
}

bool Manager::init() {
    if (g_manager) return true;
    ConsoleManager::init();
    auto* impl = new (std::nothrow) ManagerImpl;
    if (!impl) return false;
    g_manager = impl;
    impl->stub_ = new (std::nothrow) DialogStub;
    if (!impl->stub_) {
        logError(u"ui::Manager::init", u"Error initializing platform-dependend manager");
        delete impl;
        g_manager = nullptr;
        return false;
    }
    impl->prepare_ = std::make_unique<PrepareRender>();
    return true;
}

void Manager::shutdown() {
    if (!g_manager) return;
    // The stub goes first, while g_manager is still set. Since it is a screen, its destructor also
    // closes the dialogs of kinds 0 and 1 made after it.
    delete g_manager->stub_;
    g_manager->stub_ = nullptr;
    g_manager->prepare_.reset();
    delete g_manager;
    g_manager = nullptr;
    ConsoleManager::shutdown();
}

ManagerImpl* Manager::get() { return g_manager; }

const input::Bind& Manager::getBind() {
    // Returned when there is no manager, so callers get a valid reference before init and after
    // shutdown.
    static const input::Bind empty;
    return g_manager ? g_manager->bind() : empty;
}

void Manager::setBind(const input::Bind& bind) {
    if (g_manager) g_manager->setBind(bind);
}

Window* Manager::getWindowAt(float x, float y) { return g_manager ? g_manager->windowAt(x, y) : nullptr; }

}  // namespace ui
