/*
 * Streams the enlarged picture through one row buffer, so the scaled image is never held whole in
 * memory. Setup failures are tested directly; once encoding starts, libpng reports errors by
 * jumping back to the setjmp branch.
 */
#include "host/capture_png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace host {

bool WritePng(const std::string& path, const pc::Frame& frame, int scale, std::string& error) {
    if (scale < 1) scale = 1;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Also handles a failed info allocation: png is then released and the null info skipped.
        png_destroy_write_struct(&png, &info);
        error = "out of memory";
        return false;
    }
    const int w = frame.width * scale;
    const int h = frame.height * scale;
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    // The row buffer is constructed before this point, so a jump back here bypasses no destructor
    // and the return frees both buffer and file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        // Integer division repeats source rows: at scale 3, output rows 3 to 5 all read row 1.
        const uint32_t* src = &frame.pixels[static_cast<size_t>(y / scale) * frame.width];
        for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x / scale];
            // Red sits in bits 16-23: 0x00FF8000 is stored as FF, 80, 00.
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(p >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace host
