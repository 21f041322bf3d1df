/* The map screen's journal notice "ui_log_add.ogm": a 32 x 32 Theora clip
 * (4:2:0, 10 frames a second) of an amber ring on black that brightens over
 * four frames and fades over the next four, so that looping it pulses.
 * Built and run by make_log_notice.sh with libtheora and libogg; the
 * encoder has no randomness, so a run writes the same bytes again. */
#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

enum { W = 32, H = 32, FRAMES = 8 };

static int write_pages(ogg_stream_state* stream, FILE* out, int flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
        if (fwrite(page.header, 1, (size_t)page.header_len, out) != (size_t)page.header_len) return 0;
        if (fwrite(page.body, 1, (size_t)page.body_len, out) != (size_t)page.body_len) return 0;
    }
    return 1;
}

/* How much of the ring's colour a pixel of frame f takes (0..1). */
static double ring(int x, int y, int f) {
    const double d = sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5));
    const double glow = (f < 4 ? f + 1 : FRAMES - f) / 4.0;
    if (d < 9.0 || d > 14.0) return 0.0;
    return glow;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "ui_log_add.ogm";
    th_info info;
    th_info_init(&info);
    info.frame_width = W;
    info.frame_height = H;
    info.pic_width = W;
    info.pic_height = H;
    info.fps_numerator = 10;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    info.quality = 48;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    if (encoder == NULL) return 1;
    FILE* out = fopen(path, "wb");
    if (out == NULL) return 1;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x4c4f47);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    int first = 1;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
        /* The first header page stands alone, as an Ogg stream begins. */
        if (first && !write_pages(&stream, out, 1)) return 1;
        first = 0;
    }
    if (!write_pages(&stream, out, 1)) return 1;

    static unsigned char luma[W * H], cb[W * H / 4], cr[W * H / 4];
    for (int f = 0; f < FRAMES; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) luma[y * W + x] = (unsigned char)(16 + 168 * ring(x, y, f) + 0.5);
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                const double k = ring(x * 2, y * 2, f);
                cb[y * (W / 2) + x] = (unsigned char)(128 - 70 * k + 0.5);
                cr[y * (W / 2) + x] = (unsigned char)(128 + 40 * k + 0.5);
            }
        th_ycbcr_buffer planes;
        planes[0].width = W, planes[0].height = H, planes[0].stride = W, planes[0].data = luma;
        planes[1].width = W / 2, planes[1].height = H / 2, planes[1].stride = W / 2, planes[1].data = cb;
        planes[2].width = W / 2, planes[2].height = H / 2, planes[2].stride = W / 2, planes[2].data = cr;
        if (th_encode_ycbcr_in(encoder, planes) != 0) return 1;
        while (th_encode_packetout(encoder, f == FRAMES - 1, &packet) > 0) ogg_stream_packetin(&stream, &packet);
        if (!write_pages(&stream, out, 0)) return 1;
    }
    if (!write_pages(&stream, out, 1)) return 1;
    th_comment_clear(&comment);
    th_encode_free(encoder);
    ogg_stream_clear(&stream);
    return fclose(out) == 0 ? 0 : 1;
}
