/*
 * Turns a frame of 0xRRGGBB pixels into a PNG through libpng and an OutputFile. All the public
 * functions end in EncodePng, which opens the file, writes it row by row and closes it, still
 * under its temporary name. The functions that take a path then commit it themselves, while the
 * one given an OutputFile leaves that to its caller. A libpng error jumps back into EncodePng,
 * which returns false with the reason; the half-written file stays with the OutputFile, whose
 * discard or destructor removes it.
 */
#include "capture/png.h"

#include "capture/output.h"
#include "capture/scale.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace capture {
namespace {

// Where libpng's writes go, and why the first failed one failed: the reason is reported by
// the recorder in one line, not printed by the library.
struct PngSink {
    FILE* file = nullptr;
    int err = 0;
    std::string message;
};

void PngWrite(png_structp png, png_bytep data, size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, sink->file) != size) {
        // Saved before the jump, as the clean-up on the way out may change errno.
        sink->err = errno;
        png_error(png, "write error");
    }
}

// Given to libpng although empty: with a null flush function it would use its own, which takes the
// io pointer for a FILE*.
void PngFlush(png_structp) {}

void PngFail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->message.empty()) sink->message = message;
    // An error handler must not return to libpng, so control goes to the setjmp in EncodePng.
    png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// Into `file`, written and closed but not named yet.
bool EncodePng(OutputFile& file, const std::string& path, const pc::Frame& frame, int scale,
               std::string& error) {
    if (scale < 1) scale = 1;
    if (!file.open(path, error)) return false;
    PngSink sink;
    sink.file = file.file();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngFail, PngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "out of memory";
        return false;
    }
    const int w = frame.width * scale;
    const int h = frame.height * scale;
    // Made before setjmp, so that a jump back does not skip its destructor.
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    // Zero on the first pass; an error in the libpng calls below returns here a second time with
    // 1.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = sink.err != 0 ? WriteError(path, sink.err)
                              : "cannot write " + path + ": " + sink.message;
        return false;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        // Integer division repeats each source row and pixel: at scale 3, output rows 0 to 2 read
        // row 0 and row 3 reads row 1.
        const uint32_t* src = &frame.pixels[static_cast<size_t>(y / scale) * frame.width];
        for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x / scale];
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(p >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file.close(error);
}

} // namespace

bool WritePng(const std::string& path, const pc::Frame& frame, int scale, std::string& error) {
    OutputFile file;
    return EncodePng(file, path, frame, scale, error) && file.commit(error);
}

bool WriteScreenPng(const std::string& path, const pc::Frame& frame, int scale,
                    std::string& error) {
    OutputFile file;
    return WriteScreenPng(file, path, frame, scale, error) && file.commit(error);
}

bool WriteScreenPng(OutputFile& file, const std::string& path, const pc::Frame& frame, int scale,
                    std::string& error) {
    if (scale <= 0) return EncodePng(file, path, frame, 1, error);
    ScreenScaler scaler(scale);
    std::vector<uint8_t> rgb(static_cast<size_t>(scaler.width()) * scaler.height() * 3);
    scaler.draw(frame, rgb);
    pc::Frame screen;
    screen.width = scaler.width();
    screen.height = scaler.height();
    screen.pixels.resize(static_cast<size_t>(screen.width) * screen.height);
    // Packs the scaler's byte triples back into pixels, the form EncodePng reads: 255, 128, 64
    // becomes 0xFF8040.
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        screen.pixels[i] = static_cast<uint32_t>(rgb[i * 3]) << 16 |
                           static_cast<uint32_t>(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    }
    return EncodePng(file, path, screen, 1, error);
}

} // namespace capture
