/*
 * Resizes a 32-bit picture in two passes, first across each row into a temporary image of the new
 * width and old height, then down the columns into the destination. Before each pass it works out
 * which source pixels contribute to each output position and with what weight; the pass then forms
 * the weighted sums and divides them by the total weight. The temporary image holds bytes, so
 * truncation and clamping happen after both passes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/servlib/image/resample/resample.h"

namespace servlib {

double lanczos3_kernel(double x) {
    if (x == 0.0) return 1.0;
    const double ax = std::fabs(x);
    if (ax >= 3.0) return 0.0;
    const double pi = std::numbers::pi;
    return 3.0 * std::sin(pi * ax) * std::sin(pi * ax / 3.0) / (pi * x * pi * x);
}

namespace {

// The contributions of one output position: source indices and weights.
struct contributions_s {
    // Output x owns entries first[x] to first[x] + count[x] - 1 of index and weight, which run in
    // parallel.
    std::vector<std::int32_t> first;   // per output: index into taps
    std::vector<std::int32_t> count;
    std::vector<std::int32_t> index;
    std::vector<double> weight;
    std::vector<double> total;
};

// Weights for out outputs from in inputs: centre = x / scale, taps from
// trunc(centre + 0.5 - half) to trunc(left + 2 * half), those inside the
// source with a weight other than 0.
contributions_s contributions(std::int32_t in, std::int32_t out, double support) {
    contributions_s c;
    // When shrinking, the kernel is stretched by 1 / scale so that skipped pixels still count. For
    // 100 to 50 with support 3, scale and factor are 0.5 and half is 6; output 10 has centre 20
    // and a range of 14 to 26, whose two ends weigh 0, which leaves 15 to 25.
    const double scale = double(out) / double(in);
    const double factor = scale > 1.0 ? 1.0 : scale;
    const double half = scale > 1.0 ? support : support / scale;
    c.first.resize(std::size_t(out));
    c.count.resize(std::size_t(out));
    c.total.resize(std::size_t(out));
    for (std::int32_t x = 0; x < out; ++x) {
        const double centre = x / scale;
        const std::int64_t left = std::int64_t(centre + 0.5 - half);
        const std::int64_t right = std::int64_t(double(left) + 2.0 * half);
        c.first[std::size_t(x)] = std::int32_t(c.index.size());
        double total = 0.0;
        // Taps outside the source are dropped, not repeated from the edge. The total holds only
        // the weights kept, so dividing by it preserves the brightness near the borders.
        for (std::int64_t j = std::max<std::int64_t>(left, 0); j <= std::min<std::int64_t>(right, in - 1); ++j) {
            const double w = lanczos3_kernel((centre - double(j)) * factor);
            if (w == 0.0) continue;
            c.index.push_back(std::int32_t(j));
            c.weight.push_back(w);
            total += w;
        }
        if (total == 0.0) {
            // No weight reaches this output: take the nearest source pixel.
            c.index.push_back(std::int32_t(std::clamp<double>(std::floor(centre + 0.5), 0.0, in - 1.0)));
            c.weight.push_back(1.0);
            total = 1.0;
        }
        c.count[std::size_t(x)] = std::int32_t(c.index.size()) - c.first[std::size_t(x)];
        c.total[std::size_t(x)] = total;
    }
    return c;
}

inline std::uint8_t to_byte(double sum, double total) {
    // The kernel has negative lobes, so a sum next to a sharp edge can fall below 0 or rise above
    // 255, which a byte cannot hold.
    const double v = std::trunc(sum / total);
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

}  // namespace

int lanczos3_resize(const std::uint8_t* src, std::int32_t sw, std::int32_t sh, std::uint8_t* dst, std::int32_t dw,
                    std::int32_t dh, double support) {
    if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
    // Equal sizes bypass the filter and its truncation, so the bytes arrive unchanged.
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, std::size_t(sw) * std::size_t(sh) * 4);
        return 1;
    }
    try {
        // Horizontal pass into dw x sh bytes.
        const contributions_s hc = contributions(sw, dw, support);
        std::vector<std::uint8_t> temp(std::size_t(dw) * std::size_t(sh) * 4);
        for (std::int32_t y = 0; y < sh; ++y) {
            const std::uint8_t* row = src + std::size_t(y) * std::size_t(sw) * 4;
            std::uint8_t* out = &temp[std::size_t(y) * std::size_t(dw) * 4];
            for (std::int32_t x = 0; x < dw; ++x, out += 4) {
                double sum[4] = {0, 0, 0, 0};
                const std::int32_t first = hc.first[std::size_t(x)];
                for (std::int32_t t = 0; t < hc.count[std::size_t(x)]; ++t) {
                    const std::uint8_t* p = row + std::size_t(hc.index[std::size_t(first + t)]) * 4;
                    const double w = hc.weight[std::size_t(first + t)];
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += w * p[ch];
                }
                for (int ch = 0; ch < 4; ++ch) out[ch] = to_byte(sum[ch], hc.total[std::size_t(x)]);
            }
        }
        // Vertical pass from the temporary image into dst.
        const contributions_s vc = contributions(sh, dh, support);
        // Nothing is allocated from here on, so running out of memory returns 0 with dst still
        // untouched.
        const std::size_t pitch = std::size_t(dw) * 4;
        for (std::int32_t y = 0; y < dh; ++y) {
            std::uint8_t* out = dst + std::size_t(y) * pitch;
            const std::int32_t first = vc.first[std::size_t(y)];
            // The four channels are treated alike, so the column sums can step over bytes without
            // regard to pixels.
            for (std::size_t i = 0; i < pitch; ++i) {
                double sum = 0;
                for (std::int32_t t = 0; t < vc.count[std::size_t(y)]; ++t)
                    sum += vc.weight[std::size_t(first + t)] * temp[std::size_t(vc.index[std::size_t(first + t)]) * pitch + i];
                out[i] = to_byte(sum, vc.total[std::size_t(y)]);
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace servlib
