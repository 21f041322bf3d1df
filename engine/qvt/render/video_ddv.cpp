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

bool RenderDDVNextLine(const char* text, std::size_t size, std::size_t* at, RenderDDVLine_t* line) {
    if (!text || !at || !line) return false;
    while (*at < size) {
        const std::size_t start = *at;
        std::size_t end = start;
        while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
        *at = end < size ? end + 1 : end;  // past the line end
        if (end == start) continue;        // empty lines are skipped
        // A rate line needs five bytes from its start to the end of the file.
        if (size - start >= 5 && std::strncmp(text + start, "fps=", 4) == 0) {
            std::size_t p = start + 4;
            while (p < end && ddvBlank(text[p])) ++p;
            std::int32_t value = 0;
            for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p)
                if (value < 100000000) value = value * 10 + (text[p] - '0');
            line->fps = true;
            line->value = value;
            line->name[0] = 0;
            return true;
        }
        const std::size_t length = end - start;
        const std::size_t kept = length < sizeof line->name ? length : sizeof line->name - 1;
        std::memcpy(line->name, text + start, kept);
        line->name[kept] = 0;
        line->fps = false;
        line->value = 0;
        return true;
    }
    return false;
}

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

RenderDDVTexture_c::~RenderDDVTexture_c() { ReleaseFrames(); }

void RenderDDVTexture_c::prepareRelease() { ReleaseFrames(); }

void RenderDDVTexture_c::ReleaseFrames() {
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
    RenderDDVLine_t line;
    while (RenderDDVNextLine(text, size, &at, &line)) {
        if (line.fps) {
            if (line.value <= 0) {
                Warning("RenderDDVTexture_c::LoadFile(): bad fps (ddv=%s), setting 30.0", file->GetName());
                m_fFramesPerSecond = 30.0f;
            } else {
                m_fFramesPerSecond = static_cast<float>(line.value);
            }
        } else if (RenderTextureObject_c* frame = RenderLoadTexture(line.name, D3DPOOL_MANAGED)) {
            m_frames.push_back(frame);
        } else {
            Warning("RenderDDVTexture_c::LoadFile(): failed to lock texture '%s' (ddv='%s')", line.name,
                    file->GetName());
        }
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
