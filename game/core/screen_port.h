// The port through which the core's screen tools reach the render device:
// the debug helpers' drawing pass, the screenshot file, the video writer and
// the save thumbnails. The program installs the render device's form at
// start-up; the headless default draws nothing, writes nothing and makes no
// writer, so the rule side and its tests run without a render library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Camera_c;
// A camera of the 3D layer, deleted by the library that made it (the core
// names the type only).
using screen_camera_ptr = std::unique_ptr<Camera_c, void (*)(Camera_c*)>;

// A running video recording: one frame per call, the file finished when the
// object is destroyed.
class video_writer_c {
public:
    virtual ~video_writer_c() = default;
    virtual void capture_frame() = 0;
};

class screen_port_c {
public:
    virtual ~screen_port_c() = default;

    // The helpers' pass: begin sets up immediate drawing (states reset, world
    // transform identity, depth test on); end closes the scene.
    virtual void begin_helpers() {}
    virtual void end_helpers() {}
    // The current video mode's width and height in pixels; false while no
    // render device has a mode.
    virtual bool video_mode_size(std::int32_t* width, std::int32_t* height) {
        (void)width;
        (void)height;
        return false;
    }
    // Sets the render device's video mode; false when it was refused (or
    // without a render device).
    virtual bool change_video_mode(std::int32_t width, std::int32_t height, bool windowed) {
        (void)width, (void)height, (void)windowed;
        return false;
    }
    // The active camera's aspect ratio (nothing without one).
    virtual void set_active_camera_aspect(float aspect) { (void)aspect; }
    // A new camera of the 3D layer with the name and, when aspect > 0, that
    // aspect ratio; null without a camera library (headless).
    virtual screen_camera_ptr create_camera(const char* name, float aspect) {
        (void)name, (void)aspect;
        return screen_camera_ptr(nullptr, nullptr);
    }
    // Puts the frame camera's view and projection (row-major 4 x 4) back on
    // the device after a helper changed them.
    virtual void set_camera(const float view[16], const float projection[16]) {
        (void)view;
        (void)projection;
    }
    // One info line: a black band from y - 5 to y + 25 across the screen,
    // the label at (x, y) and the value at (x + 200, y), pixels.
    virtual void draw_info_line(float x, float y, std::uint32_t colour, const char* label, const char* text) {
        (void)x;
        (void)y;
        (void)colour;
        (void)label;
        (void)text;
    }
    // The last presented frame as a 24-bit BMP file; false when it could not
    // be written.
    virtual bool save_screenshot_bmp(const char* path) {
        (void)path;
        return false;
    }
    // A writer recording the screen into the AVI file at `path`, or null.
    virtual std::unique_ptr<video_writer_c> create_video_writer(const char* path) {
        (void)path;
        return nullptr;
    }
    // The finished frame as two PNG images of the given sizes (the second
    // made from the first); an image that could not be made leaves its
    // buffer untouched.
    virtual void capture_thumbnails(std::int32_t width1, std::int32_t height1, std::vector<std::uint8_t>& png1,
                                    std::int32_t width2, std::int32_t height2, std::vector<std::uint8_t>& png2) {
        (void)width1;
        (void)height1;
        (void)png1;
        (void)width2;
        (void)height2;
        (void)png2;
    }
};

// The installed port (never null: the headless default until one is set);
// null restores the default. The caller keeps the object alive.
void set_screen_port(screen_port_c* port);
screen_port_c& screen_port();
