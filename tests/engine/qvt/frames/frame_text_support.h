// Text kinds on the null device: a bitmap font written with fontmake's
// writers, the scripted keyboard and mouse, and text objects whose every
// font layout call is kept (and marked in the device's call log, so font
// blocks and texts read in one order).
#pragma once

#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/font.h"
#include "tests/engine/qvt/frames/frames_render_support.h"
#include "tools/fontmake/fontmake_tool.h"

#include "platform/d3d9/null_device.h"

#include <cstdio>
#include <string>
#include <vector>

namespace frame_text_test {

namespace null = platform::d3d9null;

struct FontCall_s {
    std::string text;
    std::uint32_t colour;
    std::uint32_t flags;
    float rect[4];
};

inline std::vector<FontCall_s>& font_calls() {
    static std::vector<FontCall_s> calls;
    return calls;
}

inline std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
}
inline void keep_text_warning(const char* text) { warnings().emplace_back(text); }

// A text kind whose layout calls are kept.
template <class Base>
class Watched : public Base {
public:
    explicit Watched(std::int32_t kind) : FrameObject_c(kind) {}

protected:
    void font_draw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags) override {
        font_calls().push_back(FontCall_s{text, colour, flags, {rect[0], rect[1], rect[2], rect[3]}});
        null::call_log().push_back(std::string("FontDraw ") + text);
        Base::font_draw(rect, colour, text, flags);
    }
};

inline FrameObject_c* watched_factory(const char* kind) {
    const std::string k = kind;
    if (k == "simple_text") return new Watched<FrameText_c>(FRAME_KIND_SIMPLE_TEXT);
    if (k == "menu_text") return new Watched<FrameMenuText_c>(FRAME_KIND_MENU_TEXT);
    if (k == "trigger_text") return new Watched<FrameTextTrigger_c>(FRAME_KIND_TRIGGER_TEXT);
    if (k == "list_text") return new Watched<FrameTextList_c>(FRAME_KIND_LIST_TEXT);
    if (k == "text_input") return new Watched<FrameTextInput_c>(FRAME_KIND_TEXT_INPUT);
    return default_object_factory(kind);
}

// Printable glyphs 6 pixels wide with one pixel before and after; the space
// advances 4 pixels. `wide` doubles the cells (a second face).
inline fontmake::Variant text_variant(bool wide) {
    fontmake::Variant v;
    v.lineHeight = 10;
    v.designWidth = 1024;
    v.designHeight = 768;
    v.pageWidth = 256;
    v.pageHeight = 256;
    v.page.assign(256 * 256, 0xFFFFFFFFu);
    const int cell = wide ? 12 : 6;
    for (int code = 33; code < 256; ++code) {
        if (code >= 127 && code < 0xC0) continue;
        fontmake::Glyph& g = v.glyphs[code];
        g.x = static_cast<std::uint16_t>((code % 16) * (cell + 2));
        g.y = static_cast<std::uint16_t>((code / 16) * 10 % 240);
        g.a = 1;
        g.b = static_cast<std::uint8_t>(cell);
        g.c = 1;
    }
    v.glyphs[static_cast<unsigned char>(' ')].c = 4;
    return v;
}

class FrameTextTest : public frames_render_test::FramesRenderTest {
protected:
    void SetUp() override {
        FramesRenderTest::SetUp();
        // The render fixture's input has a mouse only: add the keyboard.
        ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().addKeyboard();
        platform::InputFeed::instance().setKeyboardLayout(0x0409);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        font_calls().clear();
        warnings().clear();
        WarningCallbacks().Add(&keep_text_warning);
        write_font("syn", false);
        write_font("wide", true);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&keep_text_warning);
        set_object_factory(nullptr);
        if (fonts_) ModuleFont_c::Instance()->Shutdown();
        FramesRenderTest::TearDown();
    }
    void write_font(const std::string& name, bool wide) {
        const fontmake::Variant v = text_variant(wide);
        write(name + ".fnt", fontmake::write_fnt({v}, 2));
        write(fontmake::page_name(name, v, 2), fontmake::write_dds(v.pageWidth, v.pageHeight, v.page));
    }
    // Device 1024 x 768, frames, fonts, the watching factory.
    void start() {
        start_device(1024, 768);
        ASSERT_TRUE(ModuleFont_c::Instance()->Initialize());
        fonts_ = true;
        set_object_factory(&watched_factory);
        poll();  // the devices' first read acquires them
    }
    static std::vector<std::string> log_lines(const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        for (const auto& l : null::call_log())
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
    // One input poll after the scripted events.
    static void poll() { InputUpdate(); }
    static void tap(unsigned dik) {
        platform::InputFeed::instance().keyDown(dik);
        platform::InputFeed::instance().keyUp(dik);
    }
    static void feed_wheel(long delta) {
        platform::InputFeed::instance().mouseWheel(static_cast<platform::LONG>(delta));
        poll();
    }
    static std::string hex(std::uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", v);
        return b;
    }

    bool fonts_ = false;
};

}  // namespace frame_text_test
