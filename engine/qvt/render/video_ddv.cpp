// The DDV texture: a text list of ordinary textures shown in turn at a frame
// rate, all DDVs of one rate on the same frame number at the same moment.
#include "engine/qvt/render/video_texture.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/texture_load.h"

#include <cmath>
#include <cstring>

using namespace platform;

namespace video_ddv_detail {

// A DDV naming itself (or a ring of DDVs) would load without end: lists
// nested deeper than this give no frame.
constexpr int kDdvMaxNesting = 4;
int g_ddvNesting = 0;

bool ddvBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace video_ddv_detail

using namespace video_ddv_detail;

RenderTextureObject_c* RenderCreateDDVTexture(File_c* file) {
    auto* texture = new RenderDDVTexture_c();
    if (!texture->LoadFile(file)) {
        RenderReleaseObject(texture);
        return nullptr;
    }
    return texture;
}

RenderDDVTexture_c::RenderDDVTexture_c() {
    m_iFormat = D3DFMT_X8R8G8B8;
    m_frames.reserve(32);
}

RenderDDVTexture_c::~RenderDDVTexture_c() { prepareRelease(); }

void RenderDDVTexture_c::prepareRelease() {
    for (RenderTextureObject_c* frame : m_frames) RenderReleaseObject(frame);
    m_frames.clear();
}

bool RenderDDVTexture_c::LoadFile(File_c* file) {
    if (!file) return false;
    // The texture holds this open for its life (the base closes it).
    m_pFile = file;
    FileOpen(file);
    const auto* text = static_cast<const char*>(file->GetData());
    const std::size_t size = text ? file->GetSize() : 0;
    if (g_ddvNesting >= kDdvMaxNesting) {
        Warning("RenderDDVTexture_c::LoadFile(): lists nested too deep (ddv=%s)", file->GetName());
        return false;
    }
    ++g_ddvNesting;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t start = at;
        while (at < size && text[at] != '\r' && text[at] != '\n') ++at;
        const std::size_t length = at - start;
        if (at < size) ++at;  // the line end
        if (length == 0) continue;
        if (size - start >= 5 && std::strncmp(text + start, "fps=", 4) == 0) {
            std::size_t p = start + 4;
            const std::size_t end = start + length;
            while (p < end && ddvBlank(text[p])) ++p;
            long long value = 0;
            for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p)
                if (value < 1000000) value = value * 10 + (text[p] - '0');
            if (value <= 0) {
                Warning("RenderDDVTexture_c::LoadFile(): bad fps (ddv=%s), setting 30.0", file->GetName());
                m_fFramesPerSecond = 30.0f;
            } else {
                m_fFramesPerSecond = static_cast<float>(value);
            }
            continue;
        }
        char name[256];
        const std::size_t kept = length < sizeof name ? length : sizeof name - 1;
        std::memcpy(name, text + start, kept);
        name[kept] = 0;
        if (RenderTextureObject_c* frame = RenderLoadTexture(name, D3DPOOL_MANAGED))
            m_frames.push_back(frame);
        else
            Warning("RenderDDVTexture_c::LoadFile(): failed to lock texture '%s' (ddv='%s')", name, file->GetName());
    }
    --g_ddvNesting;
    return !m_frames.empty();
}

void RenderDDVTexture_c::SetTexture(std::int32_t stage) {
    if (m_frames.empty()) return;
    const double frame = std::floor(RenderGetModuleTime() * static_cast<double>(m_fFramesPerSecond));
    double index = std::fmod(frame, static_cast<double>(m_frames.size()));
    if (index < 0) index += static_cast<double>(m_frames.size());
    if (!(index >= 0) || index >= static_cast<double>(m_frames.size())) index = 0;
    m_frames[static_cast<std::size_t>(index)]->SetTexture(stage);
}
