// The spell book's spread, same run, over the sample's book layout on the
// null device: layout_page of a full spread (twelve spells of four schools
// at levels 1..3, out of battle; the previous spread's controls deleted
// first) against creating and deleting the same pictures, buttons and texts
// directly (aim: at most 1.3x). Measured by instruction counts (callgrind,
// each benchmark in its own run, the world's set-up subtracted; wall-clock
// on the loaded machine swung 0.6-1.6x): 12.34 M against 12.36 M a spread
// (1.0x).
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/core/session_port.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_book.h"
#include "game/ui/ui_text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace spell_book_bench {

// The direct benchmark's slot sums (six cards a page, two columns by three rows) fit exactly this
// count: a slot 12 would give (12 % 6) / 2 = 0 and land on top of slot 6.
constexpr int kSpells = 12;

// One spell of the sample: school is 1..4 and level 1..3, the ranges that the item text's three
// levels and the card pictures' names are built for.
struct spell_s {
    std::string name;
    int school;
    int level;
};

std::vector<spell_s> spells() {
    std::vector<spell_s> out;
    // As 4 and 3 share no factor, twelve spells meet each pair of school and level once: spell0 is
    // school 1 at level 1, spell5 school 2 at level 3. Four of them end at level 3, so eight cards
    // get a level-up button.
    for (int i = 0; i < kSpells; ++i) out.push_back({"spell" + std::to_string(i), 1 + i % 4, 1 + i % 3});
    return out;
}

// Sets up a hero who knows the twelve spells and opens the book form over him. Both benchmarks
// build their own and must test ok before they touch book or frame, which stay null when the
// set-up stops early.
class BookWorld {
    screen_bench::screen_base_c base_{false};
    screen_bench::core_folder_c core_{"spell_book_bench",
                                      {{"config.txt", "forms {\nbook {\nform=book\nui=book.txt\n}\n}\n"},
                                       {"book.txt", screen_bench::sample_interface_text("book.txt")}}};
    item_table_c table_;

public:
    BookWorld() {
        if (core_.ui() == nullptr || !base_.ok()) return;
        std::string items = "mana {\n}\ncrystals {\n}\nmoney {\n}\n";
        for (const spell_s& s : spells())
            items += s.name + " {\ncategory=s\nschool=" + std::to_string(s.school) +
                     "\nprofit=1\nprice=10\nimage=" + s.name + ".png\nlevels {\n1=10,3\n2=20,5\n3=30,8\n}\n}\n";
        servlib::block_par_c block;
        block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false);
        item_table_c::load_context_s context;
        table_.load(&block, context);
        // The global templates now point at this object's own table, so the destructor has to take
        // the pointer back before table_ is destroyed.
        army_item_templates().set_table(&table_);
        army_install_item_templates();
        auto made = std::make_unique<screen_bench::hero_session_s>();
        // Kept before the move below, which hands the session to the core; session_ only borrows
        // it from then on.
        session_ = made.get();
        core_.core()->session = std::move(made);
        session_->hero = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        session_->hero->items_var();
        {
            // The bound book writes its spells to the hero when it goes.
            ic_book_c book;
            session_->hero->bind_spell_book(&book);
            // This scope has to close before open_spell_book runs, since the hero gets his spells
            // only when the bound book is destroyed.
            for (const spell_s& s : spells()) book.add_spell(table_.find(s.name.c_str()), s.level, true);
        }
        // The tab and page are held by the UI, not by the form, so they are set before the book
        // opens.
        core_.ui()->book_school_tab = 0;
        core_.ui()->book_page = 0;
        open_spell_book(*core_.ui());
        auto* form = dynamic_cast<game_form_book_c*>(core_.ui()->find_form("book"));
        book = form != nullptr ? dynamic_cast<book_processing_c*>(core_.ui()->find_info_container("boo")) : nullptr;
        frame = form != nullptr ? form->frame : nullptr;
        // The direct benchmark makes 12 * 10 + 8 = 128 objects for these cards, so a count above
        // 60 shows that cards were really laid out and the timing is not of an empty spread. It
        // does not prove that all twelve are there.
        ok = book != nullptr && frame != nullptr && book->left_page().size() + book->right_page().size() > 60;
    }
    // Runs after a set-up that stopped early too, hence the null test. The form closes while the
    // UI still exists, then the core stops, and the global item pointers are cleared last, before
    // the members go.
    ~BookWorld() {
        if (core_.ui() != nullptr) core_.ui()->close_form("book");
        core_.stop();
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
    }
    BookWorld(const BookWorld&) = delete;
    BookWorld& operator=(const BookWorld&) = delete;

    const item_builder_c* item(const std::string& name) const { return table_.find(name.c_str()); }
    // Both belong to the open form and are valid only until the destructor closes it.
    book_processing_c* book = nullptr;
    gui_frame_c* frame = nullptr;
    bool ok = false;

private:
    screen_bench::hero_session_s* session_ = nullptr;
};

void BM_BookLayoutFullSpread(benchmark::State& state) {
    BookWorld world;
    if (!world.ok) return state.SkipWithError("the book did not open over its spells");
    // Each call replaces the spread that the one before it left, so the control count read after
    // the loop is that of one spread, however many iterations ran.
    for (auto _ : state) world.book->layout_page();
    state.counters["controls"] =
        static_cast<double>(world.book->left_page().size() + world.book->right_page().size());
}
BENCHMARK(BM_BookLayoutFullSpread)->Unit(benchmark::kMicrosecond);

// The same twelve cards made straight on the frame: per card its border,
// level-up button (below level 3), picture, card button, four corners, name,
// level picture and mana text; then all of them deleted.
void BM_BookCardsDirect(benchmark::State& state) {
    BookWorld world;
    if (!world.ok) return state.SkipWithError("the book did not open over its spells");
    gui_frameobject_c* bg = gui_frameobject_c::find_child(world.frame, "bg", true, nullptr);
    if (bg == nullptr) return state.SkipWithError("the layout has no bg");
    // Takes away the spread made when the book opened, so that the frame does not carry a second
    // set of cards while the direct ones are made and deleted.
    world.book->clear_page();
    const float bx = std::nearbyint(bg->x), by = std::nearbyint(bg->y);
    const std::vector<spell_s> list = spells();
    std::vector<gui_frameobject_c*> made;
    // Room for more than the 128 objects of one round; clear() keeps the capacity, so the list
    // never reallocates inside the timed loop.
    made.reserve(256);
    // Makes a picture on the frame, names it and notes it in made for the deletion that ends the
    // round. The pointer returned is good only until then.
    auto picture = [&](const std::string& name, float x, float y) {
        gui_picture_c* p = gui_picture_c::create(world.frame, name.c_str(), x, y, true, nullptr);
        p->set_name(book_view::object_name(name).c_str());
        made.push_back(p);
        return p;
    };
    auto button = [&](const char* base, const std::string& name, float x, float y, float w, float h) {
        gui_button_desc_s desc;
        desc.frame = world.frame;
        desc.x = x, desc.y = y, desc.w = w, desc.h = h;
        desc.name = base;
        gui_button_c* b = gui_button_c::create_from_base_name(desc, true, true);
        b->set_name(book_view::object_name(name).c_str());
        made.push_back(b);
        return b;
    };
    auto text = [&](const std::u16string& t, std::int32_t width, float x, float y) {
        made.push_back(gui_font_texture_c::create_draw_text({world.frame, t, width, x, y}, true, nullptr));
    };
    for (auto _ : state) {
        for (int slot = 0; slot < kSpells; ++slot) {
            const spell_s& s = list[static_cast<std::size_t>(slot)];
            const item_builder_c* item = world.item(s.name);
            const bool left = slot % 2 == 0;
            // Slots 0..5 go on the left page and 6..11 on the right; odd slots take the second
            // column. Slot 7 gives x = bx + 600 + 201 = bx + 801 and, in the next line, row (7 %
            // 6) / 2 = 0, so y = by + 189.
            const float x = (slot < 6 ? bx + 165.0f : bx + 600.0f) + static_cast<float>(slot % 2) * 201.0f;
            const float y = by + 189.0f + static_cast<float>((slot % 6) / 2) * 167.0f;
            // Offsets differ by column, so each part passes one x for the left card and one for
            // the right. For slot 0 the level-up button's (5, 164, 19) gives bx + 165 + 5 = bx +
            // 170 and by + 189 + 19 = by + 208.
            auto at = [&](float lx, float rx, float dy) { return std::pair<float, float>{x + (left ? lx : rx), y + dy}; };
            const std::string column = left ? "l" : "r", id = std::to_string(slot);
            picture(left ? "book_spell_border02.png" : "book_spell_border01.png", x, y);
            if (s.level < 3) {
                const auto [ux, uy] = at(5.0f, 164.0f, 19.0f);
                button("book_button_levelup", "book_button_levelup_" + column + id, ux, uy, 30.0f, 29.0f)->disable();
            }
            const auto [px, py] = at(49.0f, 31.0f, 40.0f);
            gui_picture_c* image = picture(item->image().c_str(), px, py);
            image->set_size(122.0f, 69.0f);
            // Replaces the name that the helper made from the image file with one made from the
            // spell, so this picture is named twice.
            image->set_name(book_view::object_name("spell_" + s.name).c_str());
            const auto [cx, cy] = at(39.0f, 21.0f, 37.0f);
            gui_button_c* card = button("book_spell_border03", "boo_spell_" + column + id, cx, cy, 141.0f, 75.0f);
            card->picture(gui_button_c::STATE_FOCUSED).SetTextureByName("book_spell_border03_normal.png", true, false);
            card->picture(gui_button_c::STATE_PRESSED).SetTextureByName("book_spell_border03_normal.png", true, false);
            const std::string corner = std::string("book_spell_border_") + book_view::school_picture_color(s.school) + ".png";
            // The corners are offset from the card button, not from the card's border: in slot 0
            // the button is at bx + 204, by + 226, so the first corner is at bx + 203, by + 236.
            for (const auto& [dx, dy] : {std::pair{-1.0f, 10.0f}, {-1.0f, 56.0f}, {132.0f, 10.0f}, {132.0f, 56.0f}})
                picture(corner, cx + dx, cy + dy)->gui_flags |= GUI_FRIGID;
            const auto [nx, ny] = at(24.0f, 3.0f, 14.0f);
            text(u"<font=ft1_12><align=center>" + book_view::school_color_tag(s.school, false) + item->label(), 178, nx, ny);
            const auto [lx, ly] = at(23.0f, 161.0f, 68.0f);
            picture(std::string("book_spell_level_") + book_view::school_picture_color(s.school) +
                        std::to_string(s.level) + ".png",
                    lx, ly);
            const auto [mx, my] = at(49.0f, 22.0f, 118.0f);
            text(u"<font=ft1_14><align=center><color=0,0,0><image=book_mana_icon.png> " +
                     ui_shell::widen(std::to_string(item->get_mana_cost(s.level)).c_str()),
                 128, mx, my);
        }
        // Deleting is part of the timed work, as layout_page also deletes a spread per call.
        // Emptying the list afterwards keeps the next round from deleting the same objects again.
        for (gui_frameobject_c* o : made) world.frame->delete_object(o);
        made.clear();
    }
}
BENCHMARK(BM_BookCardsDirect)->Unit(benchmark::kMicrosecond);

}  // namespace spell_book_bench
