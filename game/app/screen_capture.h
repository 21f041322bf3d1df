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
    void set_camera(const float view[16], const float projection[16]) override;
    void draw_info_line(float x, float y, std::uint32_t colour, const char* label, const char* text) override;
    bool save_screenshot_bmp(const char* path) override;
    // Uncompressed, 30 frames a second, the capture size from the screen.
    std::unique_ptr<video_writer_c> create_video_writer(const char* path) override;
};

RenderScreenPort& renderScreenPort();

}  // namespace qx
