// Ogg files made by the tests with libtheoraenc and libvorbisenc: a Theora
// clip of known planes (frame f: luma (x * 3 + y * 2 + f * 8) & 0xFF, Cb
// 64 + x * 2 + f, Cr 192 - y * 3 - f, or the clip's own picture), 4:2:0,
// 4:2:2 or 4:4:4, optionally with a Vorbis tone, and a second decode of such
// a file with libtheoradec's th_* interface.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace ogg_fixture {

// One pixel's luma, Cb and Cr.
struct Ycbcr {
    std::uint8_t y, cb, cr;
};

// The defaults describe a silent 64 × 48 clip of ten frames. The sides need not be multiples of
// 16, since oggBytes pads the coded frame. The audio fields count only when audio is set, and
// audioSeconds is independent of the length of the video.
struct OggClip {
    int width = 64, height = 48;
    int frames = 10;
    th_pixel_fmt format = TH_PF_420;
    // The picture of frame f at a pixel; empty: the pattern above. A chroma
    // sample takes the value of the first pixel it covers.
    std::function<Ycbcr(int x, int y, int f)> picture;
    std::uint32_t fpsNumerator = 10, fpsDenominator = 1;
    bool audio = false;
    int rate = 22050, channels = 1;
    double audioSeconds = 1.0;
};

// libogg owns the memory a page points to and may reuse it on the next call on the stream, so
// header and body are copied at once.
inline void appendPage(std::vector<std::uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Without flush, libogg hands out a page only once enough data has gathered; with flush it also
// emits a part-filled one. Each page gets its own vector so that oggBytes can interleave the two
// streams page by page.
inline std::vector<std::vector<std::uint8_t>> drain(ogg_stream_state& s, bool flush) {
    std::vector<std::vector<std::uint8_t>> pages;
    ogg_page page;
    while (flush ? ogg_stream_flush(&s, &page) : ogg_stream_pageout(&s, &page)) {
        std::vector<std::uint8_t> one;
        appendPage(one, page);
        pages.push_back(std::move(one));
    }
    return pages;
}

// The sum wraps at 256: pixel (63, 47) of frame 9 gives 189 + 94 + 72 = 355, stored as 99.
inline std::uint8_t lumaAt(int x, int y, int f) { return static_cast<std::uint8_t>((x * 3 + y * 2 + f * 8) & 0xFF); }
// Here x, and y in crAt, count chroma samples and not pixels, so the same formula spans a smaller
// range on a subsampled plane.
inline std::uint8_t cbAt(int x, int, int f) { return static_cast<std::uint8_t>(64 + x * 2 + f); }
inline std::uint8_t crAt(int, int y, int f) { return static_cast<std::uint8_t>(192 - y * 3 - f); }

// Builds the file in the order Ogg demands: the first page of each stream, then the remaining
// header pages, then the data pages. Video and audio are encoded completely into separate page
// lists before they are merged.
inline std::vector<std::uint8_t> oggBytes(const OggClip& c) {
    std::vector<std::uint8_t> out;
    th_info ti;
    th_info_init(&ti);
    // Theora codes whole 16 × 16 macroblocks, so the frame is rounded up while pic_width and
    // pic_height keep the wanted size: 50 becomes 64, 48 stays 48. The picture offsets stay zero
    // from th_info_init, which puts the picture at the frame's top left.
    ti.frame_width = static_cast<ogg_uint32_t>((c.width + 15) & ~15);
    ti.frame_height = static_cast<ogg_uint32_t>((c.height + 15) & ~15);
    ti.pic_width = static_cast<ogg_uint32_t>(c.width);
    ti.pic_height = static_cast<ogg_uint32_t>(c.height);
    ti.fps_numerator = c.fpsNumerator;
    ti.fps_denominator = c.fpsDenominator;
    ti.aspect_numerator = ti.aspect_denominator = 1;
    ti.colorspace = TH_CS_UNSPECIFIED;
    ti.pixel_fmt = c.format;
    ti.quality = 48;
    th_enc_ctx* encoder = th_encode_alloc(&ti);
    ogg_stream_state video;
    // The serial number tells the streams apart once their pages are mixed, so it must differ from
    // the one given to the audio stream below.
    ogg_stream_init(&video, 0x1234);
    th_comment tc;
    th_comment_init(&tc);
    ogg_packet packet;
    // The opening page of every stream must precede all other pages, so these are kept in first,
    // apart from the later headers.
    std::vector<std::vector<std::uint8_t>> first, headers;
    bool bos = true;
    while (th_encode_flushheader(encoder, &tc, &packet) > 0) {
        ogg_stream_packetin(&video, &packet);
        // The first header packet has to sit alone on its page, hence the flush before the second
        // packet goes in.
        if (bos) first = drain(video, true), bos = false;
    }
    // Flushing here closes the header pages, so the first frame starts on a fresh page.
    headers = drain(video, true);

    ogg_stream_state audio;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    // The Vorbis structures are set up only under this condition; the encoding and clearing
    // further down test the same flag.
    if (c.audio) {
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, c.channels, c.rate, 0.3f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_stream_init(&audio, 0x5678);
        ogg_packet h, hc, hcode;
        vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
        ogg_stream_packetin(&audio, &h);
        for (auto& p : drain(audio, true)) first.push_back(p);
        ogg_stream_packetin(&audio, &hc);
        ogg_stream_packetin(&audio, &hcode);
        for (auto& p : drain(audio, true)) headers.push_back(p);
    }
    for (auto& p : first) out.insert(out.end(), p.begin(), p.end());
    for (auto& p : headers) out.insert(out.end(), p.begin(), p.end());

    // The frames.
    const int fw = static_cast<int>(ti.frame_width), fh = static_cast<int>(ti.frame_height);
    // Chroma is halved across for 4:2:0 and 4:2:2, but down only for 4:2:0. A 64 × 48 frame has
    // chroma planes of 32 × 24, 32 × 48 or, at 4:4:4, 64 × 48.
    const int sx = c.format == TH_PF_444 ? 1 : 2, sy = c.format == TH_PF_420 ? 2 : 1;
    const int cw = fw / sx, ch = fh / sy;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(fw * fh)), cb(static_cast<std::size_t>(cw * ch)),
        cr(static_cast<std::size_t>(cw * ch));
    std::vector<std::vector<std::uint8_t>> videoPages;
    for (int f = 0; f < c.frames; ++f) {
        // The loops fill the padded frame too, so a picture function must accept coordinates
        // beyond the clip's size: at width 50, i runs to 63.
        for (int j = 0; j < fh; ++j)
            for (int i = 0; i < fw; ++i)
                y[static_cast<std::size_t>(j * fw + i)] = c.picture ? c.picture(i, j, f).y : lumaAt(i, j, f);
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                // A picture is asked in pixels, so the sample index is scaled up; the built-in
                // pattern takes the sample index itself. The zero luma is a filler that is never
                // read.
                const Ycbcr p = c.picture ? c.picture(i * sx, j * sy, f) : Ycbcr{0, cbAt(i, j, f), crAt(i, j, f)};
                cb[static_cast<std::size_t>(j * cw + i)] = p.cb;
                cr[static_cast<std::size_t>(j * cw + i)] = p.cr;
            }
        th_ycbcr_buffer buffer;
        buffer[0] = {fw, fh, fw, y.data()};
        buffer[1] = {cw, ch, cw, cb.data()};
        buffer[2] = {cw, ch, cw, cr.data()};
        // All packets of a frame are taken before the next one goes in. The flag in the call below
        // is true only for the last frame, which lets the encoder mark the end of the stream.
        th_encode_ycbcr_in(encoder, buffer);
        while (th_encode_packetout(encoder, f == c.frames - 1, &packet) > 0) ogg_stream_packetin(&video, &packet);
        for (auto& p : drain(video, false)) videoPages.push_back(p);
    }
    for (auto& p : drain(video, true)) videoPages.push_back(p);

    std::vector<std::vector<std::uint8_t>> audioPages;
    if (c.audio) {
        const int samples = static_cast<int>(c.rate * c.audioSeconds);
        int done = 0;
        // The test is <= so that one extra pass runs with n = 0 to signal the end. For 22050
        // samples that is 21 blocks of 1024, one of 546, then the empty pass.
        while (done <= samples) {
            const int n = std::min(1024, samples - done);
            if (n > 0) {
                float** buffer = vorbis_analysis_buffer(&vd, n);
                // The phase comes from done + i, so the 440 Hz tone runs on without a jump between
                // blocks. All channels carry the same samples.
                for (int i = 0; i < n; ++i)
                    for (int ch = 0; ch < c.channels; ++ch)
                        buffer[ch][i] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * (done + i) / c.rate));
                vorbis_analysis_wrote(&vd, n);
            } else {
                // Writing zero samples tells libvorbis that the input is over, so it can release
                // the remaining blocks and mark the last packet.
                vorbis_analysis_wrote(&vd, 0);
            }
            // The empty pass adds 1 to push done past samples; adding 0 would loop for ever.
            done += n > 0 ? n : 1;
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                // No packet is requested here because the bitrate manager delivers the packets
                // through vorbis_bitrate_flushpacket.
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet ap;
                while (vorbis_bitrate_flushpacket(&vd, &ap)) ogg_stream_packetin(&audio, &ap);
            }
            for (auto& p : drain(audio, false)) audioPages.push_back(p);
        }
        for (auto& p : drain(audio, true)) audioPages.push_back(p);
        ogg_stream_clear(&audio);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    // Pages of the two streams taken in turn.
    for (std::size_t i = 0; i < std::max(videoPages.size(), audioPages.size()); ++i) {
        // Pages alternate by index, not by time. When one list runs out the rest of the other
        // follows: three video pages and one audio page give video, audio, video, video.
        if (i < videoPages.size()) out.insert(out.end(), videoPages[i].begin(), videoPages[i].end());
        if (i < audioPages.size()) out.insert(out.end(), audioPages[i].begin(), audioPages[i].end());
    }
    ogg_stream_clear(&video);
    th_comment_clear(&tc);
    th_encode_free(encoder);
    th_info_clear(&ti);
    return out;
}

// The planes of each frame as libtheoradec's th_* interface decodes them:
// rows from the planes' top left, luma width x height, chroma at the stream's
// sampling.
struct Planes {
    // u holds Cb and v holds Cr, with rows packed tightly and no stride padding.
    std::vector<std::uint8_t> y, u, v;
};
// The size comes from the caller, not from the stream's header, and must fit inside the coded
// frame. A file without a Theora stream gives an empty result.
inline std::vector<Planes> decodePlanes(const std::vector<std::uint8_t>& file, int width, int height) {
    std::vector<Planes> frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* into = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(into, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    th_info info;
    th_info_init(&info);
    th_comment tc;
    th_comment_init(&tc);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_stream_state stream;
    bool haveStream = false;
    ogg_page page;
    ogg_packet packet;
    // The whole file is already buffered, so a result of 0 means the end. A negative result, for
    // bytes skipped while seeking a page, ends the loop as well.
    while (ogg_sync_pageout(&sync, &page) > 0) {
        if (ogg_page_bos(&page) && !haveStream) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_stream_pagein(&stream, &page);
            ogg_stream_packetout(&stream, &packet);
            // Each opening page is tried in turn until one proves to be Theora; the stream state
            // of a rejected one is cleared so it can be set up again.
            if (th_decode_headerin(&info, &tc, &setup, &packet) > 0) {
                haveStream = true;
                continue;
            }
            ogg_stream_clear(&stream);
            continue;
        }
        if (!haveStream) continue;
        // Pages of other streams arrive here too, but libogg refuses them because their serial
        // number does not match.
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) > 0) {
            if (!decoder) {
                if (th_decode_headerin(&info, &tc, &setup, &packet) > 0) continue;
                // The first packet that is not a header brings us here. It is already a frame, so
                // it falls through and is decoded below rather than skipped.
                decoder = th_decode_alloc(&info, setup);
            }
            // Only errors are negative. A packet that repeats the previous frame returns a
            // positive code and still adds an entry, which keeps indices in step with frame
            // numbers.
            if (th_decode_packetin(decoder, &packet, nullptr) < 0) continue;
            // The buffer points into the decoder's own memory, so the rows are copied before the
            // next packet is decoded.
            th_ycbcr_buffer b;
            th_decode_ycbcr_out(decoder, b);
            Planes p;
            for (int r = 0; r < height; ++r)
                p.y.insert(p.y.end(), b[0].data + r * b[0].stride, b[0].data + r * b[0].stride + width);
            // Chroma at the stream's sampling; halved sides round up.
            const int cw = info.pixel_fmt == TH_PF_444 ? width : (width + 1) / 2;
            const int ch = info.pixel_fmt == TH_PF_420 ? (height + 1) / 2 : height;
            for (int r = 0; r < ch; ++r) {
                p.u.insert(p.u.end(), b[1].data + r * b[1].stride, b[1].data + r * b[1].stride + cw);
                p.v.insert(p.v.end(), b[2].data + r * b[2].stride, b[2].data + r * b[2].stride + cw);
            }
            frames.push_back(std::move(p));
        }
    }
    if (decoder) th_decode_free(decoder);
    if (setup) th_setup_free(setup);
    if (haveStream) ogg_stream_clear(&stream);
    th_comment_clear(&tc);
    th_info_clear(&info);
    ogg_sync_clear(&sync);
    return frames;
}

// Red, green and blue as a studio-range BT.601 encoder writes them.
constexpr Ycbcr kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110};
// Being a multiple of 16, this puts cell edges on macroblock borders and spares the clip any
// padding. Chroma samples never straddle two cells either.
constexpr int kGridCell = 32;
// Cells of 32 × 32 pixels in two rows of three: red, green, blue above;
// blue, red, green below (so a chroma plane cut to its top or left half
// shows the wrong colours).
inline Ycbcr gridCell(int column, int row) {
    // Positions outside the grid are clamped, so they repeat the nearest edge cell.
    constexpr Ycbcr grid[2][3] = {{kRed, kGreen, kBlue}, {kBlue, kRed, kGreen}};
    return grid[std::clamp(row, 0, 1)][std::clamp(column, 0, 2)];
}
// A clip of that grid, 96 × 64, every frame alike.
inline OggClip gridClip(th_pixel_fmt format, int frames) {
    OggClip clip;
    clip.width = 3 * kGridCell;
    clip.height = 2 * kGridCell;
    clip.frames = frames;
    clip.format = format;
    clip.picture = [](int x, int y, int) { return gridCell(x / kGridCell, y / kGridCell); };
    return clip;
}

// The colour the conversion program (psYUV2RGB) makes of one texel of each
// plane, as 0x00RRGGBB.
inline std::uint32_t expectedRgb(std::uint8_t y8, std::uint8_t u8, std::uint8_t v8) {
    // Chroma bytes map from 0..255 to -1..1. For kRed (81, 90, 240) this gives y 0.318, u -0.294,
    // v 0.882 and so red 0.937, green 0.053, blue 0.057.
    const float y = y8 / 255.0f, u = 2.0f * (u8 / 255.0f) - 1.0f, v = 2.0f * (v8 / 255.0f) - 1.0f;
    const float rgb[3] = {y + 0.7015f * v, y - 0.172f * u - 0.357f * v, y + 0.885f * u};
    std::uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        float k = std::clamp(rgb[c], 0.0f, 1.0f);
        // Removes the studio-range black offset, then the next line stretches the rest. Continuing
        // with kRed, red becomes 0.874, then 0.999, which rounds to 255; green and blue fall below
        // zero and clamp to 0, giving 0xFF0000.
        k = std::clamp(k - 0.0625f, 0.0f, 1.0f);
        k = std::clamp(k * 1.142875f, 0.0f, 1.0f);
        out = out << 8 | static_cast<std::uint32_t>(std::lround(k * 255.0f));
    }
    return out;
}

// The Vorbis samples of the file as 16-bit values, converted as the texture
// converts them (× 32767, truncated, clamped), channels interleaved.
inline std::vector<std::int16_t> decodeAudio(const std::vector<std::uint8_t>& file) {
    std::vector<std::int16_t> out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* into = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(into, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state stream;
    // Doubles as the state: 0 while no Vorbis stream is found, 1 or 2 while headers are due, 3
    // once vd and vb are set up. The cleanup relies on it too.
    int headers = 0;
    ogg_page page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) > 0) {
        if (ogg_page_bos(&page) && headers == 0) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_stream_pagein(&stream, &page);
            ogg_stream_packetout(&stream, &packet);
            if (vorbis_synthesis_headerin(&vi, &vc, &packet) == 0) headers = 1;
            else ogg_stream_clear(&stream);
            continue;
        }
        if (headers == 0) continue;
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) > 0) {
            if (headers < 3) {
                vorbis_synthesis_headerin(&vi, &vc, &packet);
                // The synthesis state needs the codebooks from the third header, so it cannot be
                // set up sooner.
                if (++headers == 3) {
                    vorbis_synthesis_init(&vd, &vi);
                    vorbis_block_init(&vd, &vb);
                }
                continue;
            }
            if (vorbis_synthesis(&vb, &packet) == 0) vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
                for (int i = 0; i < n; ++i)
                    for (int ch = 0; ch < vi.channels; ++ch) {
                        // Truncation goes towards zero: 0.5 gives 16383 and -0.5 gives -16383.
                        // Lossy coding can overshoot full scale, so the clamp must precede the
                        // cast, which is undefined for values out of range.
                        const float s = std::trunc(pcm[ch][i] * 32767.0f);
                        out.push_back(static_cast<std::int16_t>(s > 32767.f ? 32767.f : s < -32768.f ? -32768.f : s));
                    }
                // Marks the samples as consumed; without it vorbis_synthesis_pcmout would keep
                // returning the same ones.
                vorbis_synthesis_read(&vd, n);
            }
        }
    }
    if (headers >= 3) {
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    if (headers > 0) ogg_stream_clear(&stream);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ogg_sync_clear(&sync);
    return out;
}

}  // namespace ogg_fixture
