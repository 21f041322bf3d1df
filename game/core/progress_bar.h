// The loading-progress bar: a run over a caller's table of weighted stages
// (location loading, new game, session loading), each stage split into
// steps. The progress goes to the game UI's loading-progress display as a
// fraction 0..1 with a flag, and -1 when the run ends.
#pragma once

#include <cstdint>

struct progress_stage_s {
    const char* tag;
    std::int32_t weight;
};

class ProgressBar {
public:
    // Starts a run unless one is active.
    void start(const progress_stage_s* table, int count, int mode);
    // Moves to the stage with that tag (exact). With steps <= 0 the stage
    // counts as done at once. An unknown tag warns and ends the run.
    void set_stage(const char* tag, int steps);
    // The step within the stage; a negative step means the stage's end.
    void progress(int step, bool flag);
    void finish();
    bool active() const { return table_ != nullptr; }
    int mode() const { return mode_; }

    // Where the values go; by default the core's game UI.
    using display_fn = void (*)(float value, bool flag);
    static void set_display(display_fn display);

private:
    void send(float value, bool flag) const;

    const progress_stage_s* table_ = nullptr;
    int count_ = 0;
    int total_ = 0;
    float scale_ = 0.0f;
    int stage_weight_ = 0;
    int steps_ = 1;
    float step_factor_ = 1.0f;
    int step_ = 0;
    int base_ = 0;
    int mode_ = 0;
};

// The callers' stage tables.
extern const progress_stage_s kProgressLocationStages[4];
extern const progress_stage_s kProgressNewGameStages[5];
extern const progress_stage_s kProgressSessionStages[4];
