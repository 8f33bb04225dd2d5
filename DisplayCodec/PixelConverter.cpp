/*
 * Converts pictures between pixel formats by two routes. Same-size, even-sided BGRX into
 * video-range NV12 goes through hand-written row loops, which run the widest vector code available
 * first and finish the row with narrower code. Other conversions go through a libswscale context
 * that Impl::prepare builds on demand and keeps for the next call. That kept context is the state
 * a converter's calls share, so two threads must not use one converter at once.
 */
#include "DisplayCodec/PixelConverter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "DisplayCodec/FfmpegFrames.h"

namespace vellox::display {

namespace {

// Enough slices to keep a 1080p conversion well under a frame interval without taking the
// machine's every core.
int sliceThreads() {
    // hardware_concurrency may return 0 when the count is unknown, and the lower clamp turns that
    // into 1. Six hardware threads give 3 slices, sixteen give 4.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

bool isYuv(PixelFormat format) {
    return format != PixelFormat::bgra;
}

// BT.709 in video range from full-range 8-bit RGB, in 1/32768ths: luma per pixel, and the
// colour differences per sum of a 2 x 2 block (so a quarter of the weight each).
constexpr int16_t lumaR = 5983, lumaG = 20127, lumaB = 2032;
// The blue weights add up to 0 and the red ones to -1, so grey comes out at 128 in both. For a
// white block the red sum is -1020, far less than the half step of 65536 in the bias.
constexpr int16_t blueR = -3298, blueG = -11094, blueB = 14392;
constexpr int16_t redR = 14392, redG = -13073, redB = -1320;
// The offset 16 plus one half for rounding, both scaled by 2^15. Black gives 540672 >> 15 = 16,
// and white gives (28142 * 255 + 540672) >> 15 = 235.
constexpr int32_t lumaBias = (16 << 15) + (1 << 14);
// The offset 128 plus one half, scaled by 2^17: 15 bits for the weights and 2 more because four
// pixels are summed rather than averaged. A pure blue block gives Cb = (14392 * 1020 + 16842752)
// >> 17 = 240.
constexpr int32_t chromaBias = (128 << 17) + (1 << 16);

// Bytes lie in the order B, G, R, X. The result stays within 16 to 235, so the cast cuts nothing
// off.
uint8_t lumaOf(const uint8_t* p) {
    return static_cast<uint8_t>((lumaR * p[2] + lumaG * p[1] + lumaB * p[0] + lumaBias) >> 15);
}

// Cb and Cr of the 2 x 2 block at `a` (top row) and `c` (bottom row).
void chromaOf(const uint8_t* a, const uint8_t* c, uint8_t* cbcr) {
    const int32_t b = a[0] + a[4] + c[0] + c[4];
    const int32_t g = a[1] + a[5] + c[1] + c[5];
    const int32_t r = a[2] + a[6] + c[2] + c[6];
    cbcr[0] = static_cast<uint8_t>((blueR * r + blueG * g + blueB * b + chromaBias) >> 17);
    cbcr[1] = static_cast<uint8_t>((redR * r + redG * g + redB * b + chromaBias) >> 17);
}

#if defined(__SSE2__)
// Of two registers of int32 pairs (a0 a1 b0 b1 | c0 c1 d0 d1): a0+a1, b0+b1, c0+c1, d0+d1.
__m128i pairSums(__m128i first, __m128i second) {
    // The float shuffle is used because it picks lanes from two registers at once; the casts only
    // relabel the bits. The first shuffle gathers a0 b0 c0 d0 and the second a1 b1 c1 d1, ready
    // for one addition.
    const __m128 x = _mm_castsi128_ps(first), y = _mm_castsi128_ps(second);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of eight BGRX pixels as eight int16.
__m128i luma8(const uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    // _mm_set_epi16 takes the highest lane first, so from the lowest lane up the weights read B,
    // G, R, 0. The zero is what makes the fourth byte ignored.
    const __m128i weights = _mm_set_epi16(0, lumaR, lumaG, lumaB, 0, lumaR, lumaG, lumaB);
    const __m128i bias = _mm_set1_epi32(lumaBias);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // Interleaving with zero widens the bytes to 16 bits. The multiply-add then leaves two int32
    // per pixel, B + G and R + 0, and pairSums joins them into one luma sum per pixel.
    const __m128i y0 = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(first, zero), weights),
                                _mm_madd_epi16(_mm_unpackhi_epi8(first, zero), weights));
    const __m128i y1 = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(second, zero), weights),
                                _mm_madd_epi16(_mm_unpackhi_epi8(second, zero), weights));
    // The same bias and shift as lumaOf, so vector and scalar pixels agree exactly. Change one and
    // the other must follow, or a row shows a seam where the code hands over.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y0, bias), 15),
                           _mm_srai_epi32(_mm_add_epi32(y1, bias), 15));
}

// Cb, Cr interleaved of the four 2 x 2 blocks under eight pixels of two rows, as eight int16.
__m128i chroma8(const uint8_t* top, const uint8_t* bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i blue = _mm_set_epi16(0, blueR, blueG, blueB, 0, blueR, blueG, blueB);
    const __m128i red = _mm_set_epi16(0, redR, redG, redB, 0, redR, redG, redB);
    const __m128i bias = _mm_set1_epi32(chromaBias);
    __m128i blocks[2];
    // Each half covers four pixels of both rows, which is two blocks. A block's sum per channel is
    // at most 4 * 255 = 1020, so 16-bit additions cannot overflow.
    for (int half = 0; half < 2; ++half) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 16 * half));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 16 * half));
        // Pixels 0 1 and 2 3 of this half, each summed over the two rows.
        const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
        // Blocks (0 1) and (2 3): the sums of each block's B G R X.
        blocks[half] =
            _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
    }
    // Block sums are not divided by four first; the shift by 17 does that together with removing
    // the weights' scale, as in chromaOf.
    const __m128i cb = _mm_srai_epi32(
        _mm_add_epi32(pairSums(_mm_madd_epi16(blocks[0], blue), _mm_madd_epi16(blocks[1], blue)),
                      bias),
        17);
    const __m128i cr = _mm_srai_epi32(
        _mm_add_epi32(pairSums(_mm_madd_epi16(blocks[0], red), _mm_madd_epi16(blocks[1], red)),
                      bias),
        17);
    // Interleaving the 32-bit results gives Cb0 Cr0 Cb1 Cr1 and so on, the byte order of an NV12
    // chroma row once packed.
    return _mm_packs_epi32(_mm_unpacklo_epi32(cb, cr), _mm_unpackhi_epi32(cb, cr));
}
#endif

#if defined(__x86_64__)
// The same steps on 256-bit registers, for processors that have AVX2 (asked at run time): each
// 128-bit half works as above on its own pixels, and one permutation puts the halves' results
// back in pixel order.
#define VELLOX_AVX2 __attribute__((target("avx2")))

// The target attribute lets this function use AVX2 whatever instruction set the rest of the build
// assumes. Code marked this way may run only after hasAvx2 has been found true, otherwise the
// processor meets an illegal instruction.
VELLOX_AVX2 __m256i pairSums256(__m256i first, __m256i second) {
    const __m256 x = _mm256_castsi256_ps(first), y = _mm256_castsi256_ps(second);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of sixteen BGRX pixels as sixteen int16, in the lane order the packing leaves.
VELLOX_AVX2 __m256i luma16(const uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights =
        _mm256_broadcastsi128_si256(_mm_set_epi16(0, lumaR, lumaG, lumaB, 0, lumaR, lumaG, lumaB));
    const __m256i bias = _mm256_set1_epi32(lumaBias);
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i y0 = pairSums256(_mm256_madd_epi16(_mm256_unpacklo_epi8(first, zero), weights),
                                   _mm256_madd_epi16(_mm256_unpackhi_epi8(first, zero), weights));
    const __m256i y1 = pairSums256(_mm256_madd_epi16(_mm256_unpacklo_epi8(second, zero), weights),
                                   _mm256_madd_epi16(_mm256_unpackhi_epi8(second, zero), weights));
    // The 256-bit pack works within each 128-bit half, so the result holds pixels 0-3, 8-11, 4-7,
    // 12-15. storeInOrder undoes this.
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(y0, bias), 15),
                              _mm256_srai_epi32(_mm256_add_epi32(y1, bias), 15));
}

// Cb, Cr of the eight 2 x 2 blocks under sixteen pixels of two rows, in the lane order the
// packing leaves.
VELLOX_AVX2 __m256i chroma16(const uint8_t* top, const uint8_t* bottom) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blue =
        _mm256_broadcastsi128_si256(_mm_set_epi16(0, blueR, blueG, blueB, 0, blueR, blueG, blueB));
    const __m256i red =
        _mm256_broadcastsi128_si256(_mm_set_epi16(0, redR, redG, redB, 0, redR, redG, redB));
    const __m256i bias = _mm256_set1_epi32(chromaBias);
    __m256i blocks[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 32 * half));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 32 * half));
        const __m256i left =
            _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i right =
            _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
        // The 64-bit unpacks pair pixels 0 and 2 with 1 and 3 inside each half, so the addition
        // yields the sums of two neighbouring blocks per half.
        blocks[half] = _mm256_add_epi16(_mm256_unpacklo_epi64(left, right),
                                        _mm256_unpackhi_epi64(left, right));
    }
    const __m256i cb =
        _mm256_srai_epi32(_mm256_add_epi32(pairSums256(_mm256_madd_epi16(blocks[0], blue),
                                                       _mm256_madd_epi16(blocks[1], blue)),
                                           bias),
                          17);
    const __m256i cr =
        _mm256_srai_epi32(_mm256_add_epi32(pairSums256(_mm256_madd_epi16(blocks[0], red),
                                                       _mm256_madd_epi16(blocks[1], red)),
                                           bias),
                          17);
    // Leaves the same group order as luma16, because four pixels make four chroma bytes (two Cb,
    // Cr pairs). One permutation therefore serves both.
    return _mm256_packs_epi32(_mm256_unpacklo_epi32(cb, cr), _mm256_unpackhi_epi32(cb, cr));
}

// Packs two results of 32 pixels' worth to bytes and puts the halves' 4-byte groups in order.
VELLOX_AVX2 void storeInOrder(uint8_t* out, __m256i first, __m256i second) {
    // After the byte pack the groups of four pixels lie as 0, 2, 4, 6 in the low half and 1, 3, 5,
    // 7 in the high half. Taking lanes 0, 4, 1, 5, 2, 6, 3, 7 restores 0 to 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), order));
}

// The pixels done, a multiple of 32.
VELLOX_AVX2 int64_t lumaRowAvx2(const uint8_t* bgrx, uint8_t* luma, int64_t width) {
    int64_t x = 0;
    // One step reads 128 bytes of BGRX and writes 32 of luma. Stopping when fewer than 32 pixels
    // remain keeps loads and stores inside the row.
    for (; x + 32 <= width; x += 32)
        storeInOrder(luma + x, luma16(bgrx + 4 * x), luma16(bgrx + 4 * x + 64));
    return x;
}

VELLOX_AVX2 int64_t chromaRowAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* cbcr,
                                  int64_t width) {
    int64_t x = 0;
    // The output offset equals the pixel offset: every two pixels across give one Cb, Cr pair,
    // which is two bytes.
    for (; x + 32 <= width; x += 32)
        storeInOrder(cbcr + x, chroma16(top + 4 * x, bottom + 4 * x),
                     chroma16(top + 4 * x + 64, bottom + 4 * x + 64));
    return x;
}

const bool hasAvx2 = [] {
    __builtin_cpu_init();  // static initialisers may run before the library's own
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Each loop carries on at the x where the one before stopped. With AVX2 a width of 1366 is done as
// 1344 pixels, then 16, then 6 one by one.
void lumaRow(const uint8_t* bgrx, uint8_t* luma, int64_t width) {
    int64_t x = 0;
#if defined(__x86_64__)
    if (hasAvx2) x = lumaRowAvx2(bgrx, luma, width);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x),
                         _mm_packus_epi16(luma8(bgrx + 4 * x), luma8(bgrx + 4 * x + 32)));
#endif
    for (; x < width; ++x)
        luma[x] = lumaOf(bgrx + 4 * x);
}

// Works down the widths as lumaRow does, but its last loop steps by whole blocks, so the width
// must be even for the row to be completed.
void chromaRow(const uint8_t* top, const uint8_t* bottom, uint8_t* cbcr, int64_t width) {
    int64_t x = 0;
#if defined(__x86_64__)
    if (hasAvx2) x = chromaRowAvx2(top, bottom, cbcr, width);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cbcr + x),
                         _mm_packus_epi16(chroma8(top + 4 * x, bottom + 4 * x),
                                          chroma8(top + 4 * x + 32, bottom + 4 * x + 32)));
#endif
    for (; x + 2 <= width; x += 2)
        chromaOf(top + 4 * x, bottom + 4 * x, cbcr + x);
}

// Straight into NV12 of the same (even) size, a row pair at a time while it is still in cache:
// the common screen-grab case, and several times cheaper than the general scaler.
void bgrxToNv12(const uint8_t* pixels, int64_t bytesPerRow, PixelBuffer& into) {
    // Both sides must be even: with an odd height the last pass would read and write a row past
    // the end. convertBgrx checks this before calling.
    const int64_t width = into.size.width;
    for (int64_t y = 0; y < into.size.height; y += 2) {
        const uint8_t* top = pixels + y * bytesPerRow;
        const uint8_t* bottom = top + bytesPerRow;
        lumaRow(top, into.row(0, y), width);
        lumaRow(bottom, into.row(0, y + 1), width);
        chromaRow(top, bottom, into.row(1, y / 2), width);
    }
}

}  // namespace

struct PixelConverter::Impl {
    SwsContext* context = nullptr;
    PixelFormat to = PixelFormat::bgra;
    PixelSize fromSize;
    PixelSize toSize;

    ~Impl() { sws_freeContext(context); }

    AVPixelFormat fromFormat = AV_PIX_FMT_NONE;
    int fromRange = 0;

    bool prepare(const PixelBuffer& source, const PixelBuffer& target) {
        return prepare(ffmpeg::pixelFormat(source.format), source.size,
                       isYuv(source.format) ? (source.fullRange ? 1 : 0) : 1, target);
    }

    bool prepare(AVPixelFormat sourceFormat, PixelSize sourceSize, int sourceRange,
                 const PixelBuffer& target) {
        // Building a context is costly next to converting one picture, so a run of like pictures
        // pays for it once.
        if (context != nullptr && fromFormat == sourceFormat && fromRange == sourceRange &&
            to == target.format && fromSize == sourceSize && toSize == target.size)
            return true;
        // Freeing a null context does nothing, so the first call takes this path too.
        sws_freeContext(context);
        context = sws_alloc_context();
        if (context == nullptr) return false;
        // Bicubic filtering is chosen only when the size changes.
        const bool scaled = sourceSize != target.size;
        av_opt_set_int(context, "srcw", sourceSize.width, 0);
        av_opt_set_int(context, "srch", sourceSize.height, 0);
        av_opt_set_int(context, "src_format", sourceFormat, 0);
        av_opt_set_int(context, "dstw", target.size.width, 0);
        av_opt_set_int(context, "dsth", target.size.height, 0);
        av_opt_set_int(context, "dst_format", ffmpeg::pixelFormat(target.format), 0);
        av_opt_set_int(context, "sws_flags", scaled ? SWS_BICUBIC : SWS_BILINEAR, 0);
        av_opt_set_int(context, "threads", sliceThreads(), 0);
        if (sws_init_context(context, nullptr, nullptr) < 0) {
            sws_freeContext(context);
            // Cleared so that neither the next call nor the destructor touches the freed context.
            context = nullptr;
            return false;
        }
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // RGB counts as full range whatever the picture's flag says; only YUV formats have the
        // flag consulted.
        const int targetRange = isYuv(target.format) ? (target.fullRange ? 1 : 0) : 1;
        // Both sides use the BT.709 matrix. Brightness 0 and contrast and saturation of 1 << 16,
        // which is 1.0 in 16.16 fixed point, leave the picture otherwise unaltered.
        sws_setColorspaceDetails(context, bt709, sourceRange, bt709, targetRange, 0, 1 << 16,
                                 1 << 16);
        // Noted only after the setup has succeeded, so these fields describe a context that
        // exists.
        fromFormat = sourceFormat;
        fromRange = sourceRange;
        to = target.format;
        fromSize = sourceSize;
        toSize = target.size;
        return true;
    }
};

PixelConverter::PixelConverter(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PixelConverter::~PixelConverter() = default;

std::unique_ptr<PixelConverter> PixelConverter::make() {
    // The constructor is private, so make_unique cannot reach it. No libswscale context exists
    // until a conversion needs one.
    return std::unique_ptr<PixelConverter>(new PixelConverter(std::make_unique<Impl>()));
}

std::optional<PixelBuffer> PixelConverter::convert(const PixelBuffer& source, PixelFormat format) {
    return convert(source, format, source.size);
}

std::optional<PixelBuffer> PixelConverter::convert(const PixelBuffer& source, PixelFormat format,
                                                   PixelSize size) {
    auto target = PixelBuffer::make(format, size);
    if (!target || !convert(source, *target)) return std::nullopt;
    return target;
}

bool PixelConverter::convert(const PixelBuffer& source, PixelBuffer& into) {
    if (source.planes.empty() || into.planes.empty()) return false;
    if (source.format == into.format && source.size == into.size) {
        // Nothing to convert, so the whole buffer is assigned and no context is built.
        into = source;
        return true;
    }
    if (!impl->prepare(source, into)) return false;
    ffmpeg::FramePtr in = ffmpeg::wrap(source);
    ffmpeg::FramePtr out = ffmpeg::wrap(into);
    if (!in || !out) return false;
    return sws_scale_frame(impl->context, out.get(), in.get()) >= 0;
}

bool PixelConverter::convertBgrx(const uint8_t* pixels, int64_t bytesPerRow, PixelSize size,
                                 PixelBuffer& into) {
    if (pixels == nullptr || into.planes.empty() || size.width < 1 || size.height < 1) return false;
    // The direct route needs equal, even sizes, video range and rows that hold all their pixels.
    // Whatever fails one of these goes to the scaler below.
    if (into.format == PixelFormat::nv12 && !into.fullRange && into.size == size &&
        size.width % 2 == 0 && size.height % 2 == 0 && bytesPerRow >= size.width * 4) {
        bgrxToNv12(pixels, bytesPerRow, into);
        return true;
    }
    if (!impl->prepare(AV_PIX_FMT_BGR0, size, 1, into)) return false;
    ffmpeg::FramePtr in(av_frame_alloc());
    ffmpeg::FramePtr out = ffmpeg::wrap(into);
    if (!in || !out) return false;
    in->format = AV_PIX_FMT_BGR0;
    in->width = static_cast<int>(size.width);
    in->height = static_cast<int>(size.height);
    // AVFrame has no const plane pointers. The frame serves only as the source, so the caller's
    // pixels are read and not written.
    in->data[0] = const_cast<uint8_t*>(pixels);
    in->linesize[0] = static_cast<int>(bytesPerRow);
    // A buffer reference makes the frame reference-counted, which lets FFmpeg take a reference
    // where it would otherwise copy the pixels. The empty release function leaves the memory with
    // the caller, who must keep it until this call returns.
    in->buf[0] = av_buffer_create(
        in->data[0], static_cast<std::size_t>(bytesPerRow * size.height), [](void*, uint8_t*) {},
        nullptr, 0);
    if (in->buf[0] == nullptr) return false;
    return sws_scale_frame(impl->context, out.get(), in.get()) >= 0;
}

}  // namespace vellox::display
