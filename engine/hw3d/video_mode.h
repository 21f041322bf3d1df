// The display modes the adapters can run full screen with a usable depth
// buffer, plus one windowed 1024 x 768 entry per adapter. Each entry is the
// first 28 bytes of the manager's initialisation record, so that a chosen
// entry can be handed to initRender or resetMode as it stands.
#pragma once

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <vector>

namespace hw3d {

// One mode, and the first 28 bytes of the manager's initialisation record
// (whose defaults these are).
struct VideoMode {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t width2 = 0;
    std::uint16_t height2 = 0;
    std::uint32_t colorFormat = 0;
    std::uint32_t depthFormat = 0;
    std::uint16_t refreshRate = 60;
    std::uint16_t reserved = 0;
    std::uint16_t adapter = 0;
    std::uint16_t multiSampleType = 0;
    std::uint8_t fullscreen = 0;
    std::uint8_t offscreen = 0;
    std::uint8_t reserved2[2] = {0, 0};

};
static_assert(sizeof(VideoMode) == 28);

// Depth format code of the initialisation record: D32 5, D24S8 4, D24X8 2,
// anything else 1 (D16).
std::uint32_t depthFormatCode(platform::D3DFORMAT format);

class VideoModeEnum {
public:
    virtual ~VideoModeEnum() = default;
    virtual std::uint32_t getModeCount() const = 0;
    // Callers pass an index below the count.
    virtual const VideoMode* getMode(std::uint32_t index) const = 0;
};

class VideoModeEnumD3D9 : public VideoModeEnum {
public:
    std::uint32_t getModeCount() const override { return static_cast<std::uint32_t>(modes_.size()); }
    const VideoMode* getMode(std::uint32_t index) const override { return &modes_[index]; }

    // Lists every adapter's X8R8G8B8 modes (each distinct display mode once,
    // with each usable depth format in the order D24S8, D32, D24X8, D16),
    // then the adapter's windowed entry at the desktop's refresh rate. False
    // ("no valid depth/stencil for window mode") when an adapter has no depth
    // format for its desktop; the entries listed so far stay.
    bool init(platform::IDirect3D9* d3d);
    // Appends a full-screen entry when the depth format works with the mode.
    void addMode(platform::IDirect3D9* d3d, std::uint32_t adapter, const platform::D3DDISPLAYMODE& mode,
                 platform::D3DFORMAT depth);

private:
    std::vector<VideoMode> modes_;
};

}  // namespace hw3d
