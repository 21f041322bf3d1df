// The frames world objects' attachments show: made through the attachment,
// stepped under the core's camera, marked when their lifetime runs out and
// deleted by the UI's deletion pass, and ended with the UI.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_frame.h"
#include "engine/qvt/frames/frame.h"
#include "game/atoms/attachment_kinds.h"
#include "game/ui/ui_game_spawn.h"

#include <array>
#include <string>

namespace uitest {

namespace {

// A floating object that keeps the camera of its last step.
class camera_probe_ffo_c final : public gui_floating_frameobject_c {
public:
    explicit camera_probe_ffo_c(gui_frame_c* owner) : gui_floating_frameobject_c(FFO_KIND_END, owner) {}
    void place(const float* camera, double dt) override {
        (void)dt;
        for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = camera[i];
        ++steps;
    }
    std::array<float, 48> seen{};
    int steps = 0;
};

std::vector<UI_Game_c::spawn_ui_c*> spawn_list() {
    std::vector<UI_Game_c::spawn_ui_c*> out;
    for (UI_Game_c::spawn_ui_c* f = UI_Game_c::spawn_ui_c::first(); f != nullptr; f = f->next_spawn()) out.push_back(f);
    return out;
}

}  // namespace

class SpawnFrameTest : public UiTest {
protected:
    // A description script of no objects, known to the file system.
    std::string description(const char* name) {
        const std::string file = std::string(name) + ".txt";
        root.write(file, "\n");
        EXPECT_TRUE(FileAddOneFile(root.at(file).c_str()));
        return root.at(file);
    }
};

TEST_F(SpawnFrameTest, TheAttachmentSpawnsAnActiveFrameInFrontThatIsMarkedWhenItsLifetimeEnds) {
    UI_Game_c& ui = start_ui();
    ASSERT_TRUE(ui.gui_module_exists());
    attachment_ui_spawner_c spawner;
    const std::string path = description("spawn_banner");
    spawner.ui_name = servlib::str_c(path.c_str());
    spawner.lifetime = 0.5f;
    EXPECT_TRUE(spawner.activate());
    EXPECT_TRUE(spawner.activate());  // active: no second frame
    const std::vector<UI_Game_c::spawn_ui_c*> spawned = spawn_list();
    ASSERT_EQ(spawned.size(), 1u);
    UI_Game_c::spawn_ui_c* frame = spawned[0];
    EXPECT_EQ(first_frame(), frame);
    EXPECT_EQ(find_frame("spawn_banner"), frame);
    EXPECT_NE(frame->flags(), 0u);
    EXPECT_FLOAT_EQ(frame->lifetime(), 0.5f);

    // Two steps of 0.2 s leave it; the third ends its lifetime: marked, off
    // the screen, still on the lists until the deletion pass.
    frame->update(0.2);
    frame->update(0.2);
    EXPECT_EQ(frame->spawn_flags, 0u);
    EXPECT_EQ(ui.flags() & UI_Game_c::kFramesMarked, 0u);
    frame->update(0.2);
    EXPECT_EQ(frame->spawn_flags & UI_Game_c::spawn_ui_c::kMarkedForDeletion,
              UI_Game_c::spawn_ui_c::kMarkedForDeletion);
    EXPECT_EQ(frame->flags(), 0u);
    EXPECT_NE(ui.flags() & UI_Game_c::kFramesMarked, 0u);
    EXPECT_EQ(find_frame("spawn_banner"), frame);
    EXPECT_EQ(spawn_list().size(), 1u);
    const float left = frame->lifetime();
    frame->update(0.2);  // a marked frame is not stepped again
    EXPECT_FLOAT_EQ(frame->lifetime(), left);

    ui.delete_marked_frames();
    EXPECT_EQ(find_frame("spawn_banner"), nullptr);
    EXPECT_TRUE(spawn_list().empty());
    EXPECT_EQ(ui.flags() & UI_Game_c::kFramesMarked, 0u);
}

TEST_F(SpawnFrameTest, TheDeletionPassTakesOnlyMarkedFramesAndTheUisEndTakesTheRest) {
    UI_Game_c& ui = start_ui();
    ui.spawn_attached_ui_frame(description("spawn_short").c_str(), 0.1f);
    ui.spawn_attached_ui_frame(description("spawn_long").c_str(), 10.0f);
    ui.spawn_attached_ui_frame(description("spawn_mid").c_str(), 0.1f);
    std::vector<UI_Game_c::spawn_ui_c*> spawned = spawn_list();
    ASSERT_EQ(spawned.size(), 3u);
    EXPECT_EQ(first_frame(), spawned[2]);  // the newest in front
    // Without the frames-marked bit the pass deletes nothing, marks or not.
    spawned[0]->update(0.2);
    ui.set_flag_bits(UI_Game_c::kFramesMarked, false);
    ui.delete_marked_frames();
    EXPECT_EQ(spawn_list().size(), 3u);
    spawned[2]->update(0.2);
    spawned[1]->update(0.2);
    ui.delete_marked_frames();
    EXPECT_EQ(spawn_list(), std::vector<UI_Game_c::spawn_ui_c*>{spawned[1]});
    EXPECT_EQ(find_frame("spawn_short"), nullptr);
    EXPECT_EQ(find_frame("spawn_mid"), nullptr);
    EXPECT_EQ(find_frame("spawn_long"), spawned[1]);

    // The UI's end (bit 4 set) deletes a frame still showing at once.
    core->Shutdown();
    EXPECT_TRUE(spawn_list().empty());
    EXPECT_EQ(find_frame("spawn_long"), nullptr);
}

TEST_F(SpawnFrameTest, FloatingObjectsStepUnderTheCoresCurrentCamera) {
    UI_Game_c& ui = start_ui();
    ui.spawn_attached_ui_frame(description("spawn_camera").c_str(), 5.0f);
    ASSERT_EQ(spawn_list().size(), 1u);
    UI_Game_c::spawn_ui_c& frame = *spawn_list()[0];
    auto* probe = new camera_probe_ffo_c(&frame);
    frame.add_object(probe, false);
    core->camera.view[12] = 7.0f;
    core->camera.world[13] = -2.0f;
    core->camera.projection[0] = 3.0f;
    frame.takt(0.1);
    ASSERT_EQ(probe->steps, 1);
    EXPECT_EQ(probe->seen[12], 7.0f);
    EXPECT_EQ(probe->seen[16 + 13], -2.0f);
    EXPECT_EQ(probe->seen[32], 3.0f);
    core->camera.view[12] = -4.0f;
    frame.takt(0.1);
    EXPECT_EQ(probe->seen[12], -4.0f);
    EXPECT_FLOAT_EQ(frame.lifetime(), 4.8f);
    // A frame asked to go while the UI runs is marked and steps no more.
    frame.destroy();
    EXPECT_EQ(frame.spawn_flags, UI_Game_c::spawn_ui_c::kMarkedForDeletion);
    frame.takt(0.1);
    EXPECT_EQ(probe->steps, 2);
    ui.delete_marked_frames();
    EXPECT_TRUE(spawn_list().empty());
}

}  // namespace uitest
