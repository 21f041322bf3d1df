// Ogg files the tests write with libvorbisenc and libtheoraenc: a Vorbis
// tone, a Theora picture stream (4:2:0 or 4:4:4) or both, interleaved page
// by page.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace avtest {

// The defaults give one second of stereo sound without a picture. With a picture, the length is
// rounded to whole frames of 1 / fps seconds.
struct OggSpec {
    double seconds = 1.0;
    bool vorbis = true;
    int rate = 22050;
    int channels = 2;
    bool theora = false;
    th_pixel_fmt format = TH_PF_420;
    int width = 64, height = 48;
    int fps = 10;
};

// A page only points at its header and body, which lie in buffers of the stream state. Both are
// copied at once, header first, because the next call on that stream may reuse them.
inline void oggAppendPage(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
}

// The luma value of a test picture at a pixel of a frame.
inline unsigned char oggLuma(int x, int y, int frame) { return static_cast<unsigned char>((x * 3 + y * 2 + frame * 5) & 0xFF); }

// Builds the file in memory in the order Ogg asks for: the first header page of each stream, the
// remaining headers, then the data. Only the states of the streams asked for are set up, so the
// cleanup tests the same flags.
inline std::string writeOgg(const OggSpec& spec) {
    std::string out;
    ogg_stream_state vs{}, ts{};
    ogg_page page{};
    ogg_packet op{};
    vorbis_info vi{};
    vorbis_comment vc{};
    vorbis_dsp_state vd{};
    vorbis_block vb{};
    th_info ti{};
    th_comment tc{};
    th_enc_ctx* enc = nullptr;
    if (spec.theora) {
        // The serial numbers, 2 here and 1 for Vorbis, must differ, since readers sort the
        // interleaved pages by them.
        ogg_stream_init(&ts, 2);
        th_info_init(&ti);
        // The coded frame must be a multiple of 16 each way, so the size is rounded up: 48 stays
        // 48, while 50 would become 64. The picture size keeps the exact numbers.
        ti.frame_width = static_cast<ogg_uint32_t>((spec.width + 15) & ~15);
        ti.frame_height = static_cast<ogg_uint32_t>((spec.height + 15) & ~15);
        ti.pic_width = static_cast<ogg_uint32_t>(spec.width);
        ti.pic_height = static_cast<ogg_uint32_t>(spec.height);
        ti.fps_numerator = static_cast<ogg_uint32_t>(spec.fps);
        ti.fps_denominator = 1;
        ti.aspect_numerator = 1;
        ti.aspect_denominator = 1;
        ti.colorspace = TH_CS_UNSPECIFIED;
        ti.pixel_fmt = spec.format;
        ti.quality = 48;
        ti.keyframe_granule_shift = 3;
        enc = th_encode_alloc(&ti);
        th_comment_init(&tc);
        // The first header alone on the first page (beginning of stream).
        th_encode_flushheader(enc, &tc, &op);
        // Flushing, unlike pageout, gives a page even when it is far from full, so the first
        // header gets a page to itself.
        ogg_stream_packetin(&ts, &op);
        while (ogg_stream_flush(&ts, &page) > 0) oggAppendPage(out, page);
    }
    if (spec.vorbis) {
        ogg_stream_init(&vs, 1);
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, spec.channels, spec.rate, 0.4f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet id{}, comment{}, code{};
        vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code);
        ogg_stream_packetin(&vs, &id);
        while (ogg_stream_flush(&vs, &page) > 0) oggAppendPage(out, page);
        // These two headers wait inside the stream until the Theora headers are written. Paging
        // them out now would still be legal, but the beginning page above must come before either.
        ogg_stream_packetin(&vs, &comment);
        ogg_stream_packetin(&vs, &code);
    }
    if (spec.theora) {
        while (th_encode_flushheader(enc, &tc, &op) > 0) ogg_stream_packetin(&ts, &op);
        while (ogg_stream_flush(&ts, &page) > 0) oggAppendPage(out, page);
    }
    // Ends the header pages here, so that the first sound packet starts on a fresh page, as Vorbis
    // requires.
    if (spec.vorbis)
        while (ogg_stream_flush(&vs, &page) > 0) oggAppendPage(out, page);

    // Sound alone is cut into 10 slices, whatever its length, so both cases share one loop.
    const int frames = spec.theora ? static_cast<int>(std::lround(spec.seconds * spec.fps)) : 10;
    const long totalSamples = std::lround(spec.seconds * spec.rate);
    long samplesDone = 0;
    for (int f = 0; f < frames; ++f) {
        if (spec.theora) {
            // Chroma size follows the format: for a 64x48 frame, 4:2:0 gives 32x24, 4:2:2 gives
            // 32x48 and 4:4:4 gives 64x48.
            const int cw = spec.format == TH_PF_444 ? static_cast<int>(ti.frame_width) : static_cast<int>(ti.frame_width) / 2;
            const int ch = spec.format == TH_PF_420 ? static_cast<int>(ti.frame_height) / 2 : static_cast<int>(ti.frame_height);
            std::vector<unsigned char> y(ti.frame_width * ti.frame_height), cb(static_cast<std::size_t>(cw * ch)),
                cr(static_cast<std::size_t>(cw * ch));
            // Fills the whole coded frame, including any padding outside the picture.
            for (int j = 0; j < static_cast<int>(ti.frame_height); ++j)
                for (int i = 0; i < static_cast<int>(ti.frame_width); ++i)
                    y[static_cast<std::size_t>(j) * ti.frame_width + i] = oggLuma(i, j, f);
            // Cb rises by 2 per column and Cr falls by 1 per row; at 32x24 that is 96 to 158 and
            // 160 to 137.
            for (int k = 0; k < cw * ch; ++k) {
                cb[static_cast<std::size_t>(k)] = static_cast<unsigned char>(96 + (k % cw) * 2);
                cr[static_cast<std::size_t>(k)] = static_cast<unsigned char>(160 - (k / cw));
            }
            th_ycbcr_buffer planes;
            planes[0] = {static_cast<int>(ti.frame_width), static_cast<int>(ti.frame_height),
                         static_cast<int>(ti.frame_width), y.data()};
            planes[1] = {cw, ch, cw, cb.data()};
            planes[2] = {cw, ch, cw, cr.data()};
            // The packets of this picture are drained before the next one goes in. The flag 1 on
            // the last frame marks the end of the stream.
            th_encode_ycbcr_in(enc, planes);
            while (th_encode_packetout(enc, f == frames - 1 ? 1 : 0, &op) > 0) ogg_stream_packetin(&ts, &op);
            while (ogg_stream_pageout(&ts, &page) > 0) oggAppendPage(out, page);
        }
        if (spec.vorbis) {
            // The end of the slice is computed from the total, so rounding never adds up: 10
            // samples in 3 frames would end at 3, 6 and 10, giving slices of 3, 3 and 4.
            const long upTo = totalSamples * (f + 1) / frames;
            const int n = static_cast<int>(upTo - samplesDone);
            float** buffer = vorbis_analysis_buffer(&vd, n);
            // Channel 0 gets 440 Hz and channel 1 gets 550 Hz. The phase counts from the start of
            // the file, so the tone does not jump between slices.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < spec.channels; ++c)
                    buffer[c][i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * (440.0 + 110.0 * c) *
                                                                     static_cast<double>(samplesDone + i) / spec.rate));
            vorbis_analysis_wrote(&vd, n);
            samplesDone = upTo;
            // Writing zero samples tells the encoder that the sound is over. It has to follow the
            // last real samples, and it makes the loop below release the blocks still held back.
            if (f == frames - 1) vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                // No packet is asked for here, because the bitrate stage hands the packets out
                // after the block is added.
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                while (vorbis_bitrate_flushpacket(&vd, &op) == 1) ogg_stream_packetin(&vs, &op);
            }
            while (ogg_stream_pageout(&vs, &page) > 0) oggAppendPage(out, page);
        }
    }
    // pageout leaves a partly filled page in the stream, so the tail must be flushed before the
    // state is cleared.
    if (spec.theora) {
        while (ogg_stream_flush(&ts, &page) > 0) oggAppendPage(out, page);
        ogg_stream_clear(&ts);
        th_encode_free(enc);
        th_comment_clear(&tc);
        th_info_clear(&ti);
    }
    if (spec.vorbis) {
        while (ogg_stream_flush(&vs, &page) > 0) oggAppendPage(out, page);
        ogg_stream_clear(&vs);
        // The block and the encoder state refer to the stream info, so the info is cleared last.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    return out;
}

}  // namespace avtest
