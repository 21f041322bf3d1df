// The composite controls' hot paths: one redraw of a scrolling text pane of
// 20 blocks into a 512 x 512 canvas on the null device, against memcpy of
// the same rows between plain buffers (the goal: at most twice as slow
// without blending); and a combo box's set_style, which reads and parses
// "combo_styles.txt" through the file provider on every call, against
// parsing the same bytes once with block_par_c.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_space.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compares a text pane's redraw with copying rows, and a combo box's set_style with a bare parse.
// controls_bench_block() makes the pane's blocks before timing, so the loop holds redraw() alone.
// For the combo pair, controls_bench_files_c serves kControlsBenchStyles from memory through the
// global file provider, so both sides work on the same text and its reading touches no disk.
constexpr int kControlsBenchBlocks = 20;
constexpr int kControlsBenchSide = 512;
// 20 blocks of 26 rows fill the 512 rows of the pane (the last one cut).
constexpr int kControlsBenchBlockRows = 26;

std::unique_ptr<multitext_block_s> controls_bench_block() {
    auto b = std::make_unique<multitext_block_s>();
    b->texture = gui_font_texture_c::create(kControlsBenchSide, kControlsBenchBlockRows, nullptr);
    std::int32_t pitch = 0;
    // A failed lock gives null and leaves the texture unfilled. Otherwise pitch is the distance in
    // bytes between rows, and the loop fills each row over the whole pitch, padding included.
    if (std::uint8_t* bits = b->texture->lock_level0(pitch, false)) {
        for (int y = 0; y < b->texture->tex_height(); ++y)
            std::memset(bits + static_cast<std::ptrdiff_t>(y) * pitch, 0x7F, static_cast<std::size_t>(pitch));
        b->texture->unlock_level0();
    }
    b->lines = 2;
    b->text_width = kControlsBenchSide;
    b->text_height = kControlsBenchBlockRows;
    // The layout fields are set by hand because no text is laid out here; two lines of 13 rows
    // make up the block's 26.
    b->line_height = kControlsBenchBlockRows / 2;
    return b;
}

void BM_MultitextRedraw(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) return state.SkipWithError("no device");
    gui_set_virtual_resolution(800, 600);
    platform::d3d9null::set_call_log(false);  // the device's test log is no part of the redraw
    {
        // The inner scope destroys the pane and its blocks while the device still exists and the
        // call log is still off.
        gui_multitext_c pane;
        pane.set_size(kControlsBenchSide, kControlsBenchSide);
        pane.create_view(0, 0, kControlsBenchSide, kControlsBenchSide, 0);
        for (int i = 0; i < kControlsBenchBlocks; ++i) pane.append_block(controls_bench_block());
        for (auto _ : state) pane.redraw();
    }
    // The switch belongs to the null device as a whole, not to this benchmark, so it is put back
    // for those that run later.
    platform::d3d9null::set_call_log(true);
    // Counts the canvas once, 512 * 512 * 4 = 1,048,576 bytes, the same figure as BM_MemcpyRows.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kControlsBenchSide * kControlsBenchSide * 4);
}
BENCHMARK(BM_MultitextRedraw);

void BM_MemcpyRows(benchmark::State& state) {
    std::vector<std::vector<std::uint32_t>> blocks(
        kControlsBenchBlocks,
        std::vector<std::uint32_t>(static_cast<std::size_t>(kControlsBenchSide * kControlsBenchBlockRows), 0x7F7F7F7Fu));
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(kControlsBenchSide * kControlsBenchSide));
    for (auto _ : state) {
        // The clear is timed but not counted in the bytes processed.
        std::memset(canvas.data(), 0, canvas.size() * 4);
        int row = 0;
        // Stops at the canvas's last row: 19 blocks fill 494 rows, and the twentieth gives only 18
        // of its 26.
        for (const auto& b : blocks)
            for (int r = 0; r < kControlsBenchBlockRows && row < kControlsBenchSide; ++r, ++row)
                std::memcpy(canvas.data() + static_cast<std::size_t>(row) * kControlsBenchSide,
                            b.data() + static_cast<std::size_t>(r) * kControlsBenchSide, kControlsBenchSide * 4);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kControlsBenchSide * kControlsBenchSide * 4);
}
BENCHMARK(BM_MemcpyRows);

// One text with two named blocks; both benchmarks ask for "split", the second. Its length is taken
// with strlen, so it must hold no zero byte.
const char* const kControlsBenchStyles =
    "default {\ncombo_list_type=1\nlist_offset_x=4\nlist_offset_y=2\nlist_item_width=300\nlist_item_height=20\n"
    "list_item_label=row\nlist_item_header_label=head\nlist_items_highliter=btn_ok.png\nautoclose=1\n}\n"
    "split {\nlist_offset_x=0x10\nlist_items_highliter=none\nspecial_header=1\nlist_special_header_label=pick\n"
    "use_splitter=1\nlist_items_splitter=corner.png\nlist_items_splitter_clearance=3\n}\n";

class controls_bench_files_c : public servlib::servfile_c {
public:
    // Any name opens the same text. The object itself serves as the handle, so close has nothing
    // to free.
    void* open(const char*) override { return this; }
    void close(void*) override {}
    std::uint32_t size(void*) override { return static_cast<std::uint32_t>(std::strlen(kControlsBenchStyles)); }
    const void* buffer(void*) override { return kControlsBenchStyles; }
};

void BM_ComboSetStyle(benchmark::State& state) {
    servlib::set_file_provider(std::make_unique<controls_bench_files_c>());
    gui_combobox_c combo(0);
    combo.set_size(200, 30);
    for (auto _ : state) benchmark::DoNotOptimize(combo.set_style(u"split"));
    // Takes the provider out again; left in place, it would answer later file requests with the
    // style text.
    servlib::set_file_provider(nullptr);
}
BENCHMARK(BM_ComboSetStyle);

void BM_BlockParParseOnce(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(std::strlen(kControlsBenchStyles));
    for (auto _ : state) {
        // A new block for each pass, so nothing parsed earlier is left in it; its construction and
        // destruction are timed too.
        servlib::block_par_c block;
        benchmark::DoNotOptimize(block.load_from_buffer(kControlsBenchStyles, length, false));
        benchmark::DoNotOptimize(block.get_block(u"split"));
    }
}
BENCHMARK(BM_BlockParParseOnce);

}  // namespace
