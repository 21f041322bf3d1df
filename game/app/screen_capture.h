// The render device's side of the core's screen tools (game/core's
// screen_port_c): the info texts' drawing, the screenshot file, the video
// writer and the save thumbnails. qx::startGame installs it.
#pragma once

#include "game/core/screen_port.h"

namespace qx {

class RenderScreenPort final : public screen_port_c {
public:
    void begin_helpers() override;
    void end_helpers() override;
    bool video_mode_size(std::int32_t* width, std::int32_t* height) override;
    bool change_video_mode(std::int32_t width, std::int32_t height, bool windowed) override;
    void set_active_camera_aspect(float aspect) override;
    screen_camera_ptr create_camera(const char* name, float aspect) override;
    void set_camera(const float view[16], const float projection[16]) override;
    void draw_info_line(float x, float y, std::uint32_t colour, const char* label, const char* text) override;
    bool save_screenshot_bmp(const char* path) override;
    // Uncompressed, 30 frames a second, the capture size from the screen.
    std::unique_ptr<video_writer_c> create_video_writer(const char* path) override;
    // capture_screen_thumbnails.
    void capture_thumbnails(std::int32_t width1, std::int32_t height1, std::vector<std::uint8_t>& png1,
                            std::int32_t width2, std::int32_t height2, std::vector<std::uint8_t>& png2) override;
};

// The finished frame (screen buffer 4) stretched onto a render target of
// the first size, that one stretched onto one of the second size, both
// saved as PNG into the buffers (each sized to its file). A target that
// cannot be made is reported by the render layer and its image left out;
// nothing happens without a device.
void capture_screen_thumbnails(std::int32_t width1, std::int32_t height1, std::vector<std::uint8_t>& png1,
                               std::int32_t width2, std::int32_t height2, std::vector<std::uint8_t>& png2);

RenderScreenPort& renderScreenPort();

}  // namespace qx
