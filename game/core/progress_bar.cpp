/*
 * Turns steps within weighted stages into one fraction of the whole run. start adds up the
 * weights, set_stage finds how much weight lies before the named stage, and progress adds the
 * stage's finished share and scales the sum by the total. A non-null table_ marks a run in
 * progress; without it set_stage, progress and finish do nothing.
 */
#include "game/core/progress_bar.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cstring>

const progress_stage_s kProgressLocationStages[4] = {{"groom", 50}, {"atoms", 200}, {"levels", 100}, {"update", 50}};
const progress_stage_s kProgressNewGameStages[5] = {
    {"world", 50}, {"groom", 50}, {"atoms", 200}, {"levels", 100}, {"update", 50}};
const progress_stage_s kProgressSessionStages[4] = {{"groom", 50}, {"atoms", 200}, {"levels", 80}, {"update", 150}};

namespace {
ProgressBar::display_fn g_display = nullptr;
}

void ProgressBar::set_display(display_fn display) { g_display = display; }

void ProgressBar::send(float value, bool flag) const {
    if (g_display != nullptr) {
        g_display(value, flag);
        return;
    }
    if (g_core != nullptr && g_core->ui) g_core->ui->show_load_progress(value, flag);
}

void ProgressBar::start(const progress_stage_s* table, int count, int mode) {
    if (table_ != nullptr || table == nullptr || count <= 0) return;
    // The table is kept by pointer, not copied, so it must outlive the run.
    table_ = table;
    count_ = count;
    mode_ = mode;
    total_ = 0;
    for (int i = 0; i < count; ++i) total_ += table[i].weight;
    // A table of zero weights would divide by zero: it shows 0 throughout.
    scale_ = total_ != 0 ? 1.0f / static_cast<float>(total_) : 0.0f;
    stage_weight_ = 0;
    steps_ = 0;
    step_ = 0;
    base_ = 0;
    send(0.0f, false);
}

void ProgressBar::set_stage(const char* tag, int steps) {
    if (table_ == nullptr) return;
    int index = -1;
    for (int i = 0; i < count_; ++i)
        if (tag != nullptr && std::strcmp(table_[i].tag, tag) == 0) {
            index = i;
            break;
        }
    if (index < 0) {
        Warning("ProgressBar: tag %s not found!", tag != nullptr ? tag : "");
        table_ = nullptr;
        send(-1.0f, false);
        return;
    }
    int before = 0;
    for (int i = 0; i < index; ++i) before += table_[i].weight;
    const bool done = steps <= 0;
    if (done) {
        // base_ already includes the stage here, so progress gets step 0 and the weight is not
        // added twice: in the location table, "atoms" done at once gives 50 + 200 = 250 of 400,
        // sent as 0.625.
        base_ = before + table_[index].weight;
        steps = 1;
    } else {
        base_ = before;
    }
    stage_weight_ = std::max(table_[index].weight, 0);
    steps_ = steps;
    step_factor_ = 1.0f / static_cast<float>(steps);
    progress(0, done);
}

void ProgressBar::progress(int step, bool flag) {
    if (table_ == nullptr) return;
    if (step < 0) step = stage_weight_;
    step = std::clamp(step, 0, steps_);
    step_ = step;
    // For "atoms" in the location table with 10 steps, step 4 gives 50 + 200 * 4 / 10 = 130, sent
    // as 130 / 400 = 0.325.
    float value = static_cast<float>(base_) + static_cast<float>(stage_weight_) * static_cast<float>(step) * step_factor_;
    // std::clamp needs an upper bound no lower than 0, hence the max.
    value = std::clamp(value, 0.0f, static_cast<float>(std::max(total_, 0)));
    send(value * scale_, flag);
}

void ProgressBar::finish() {
    if (table_ == nullptr) return;
    table_ = nullptr;
    send(-1.0f, false);
}
