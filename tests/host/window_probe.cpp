// A real window of the SDL host showing one test picture, for screenshots under Xvfb: the
// program presents the even-pixels pattern and ends; the window then holds it until a key.
// Usage: window_probe WIDTH HEIGHT WIDTH_FRACTION
//        window_probe --check SCREENSHOT.png WIDTH HEIGHT WIDTH_FRACTION [TOLERANCE]
// The second form reads a screenshot of the window (960 x 720) and says whether it shows the
// pattern with every source pixel the same size, blended only at its edges.
#include "host/display_geometry.h"
#include "host/even_pixels.h"
#include "host/sdl_host.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

bool ReadPng(const char* path, int& w, int& h, std::vector<uint32_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    pixels.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint32_t>(rgb[i * 3]) << 16 |
                    static_cast<uint32_t>(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    }
    return true;
}

int Check(const char* path, int src_w, int src_h, double fraction, double tolerance) {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> screen;
    if (!ReadPng(path, w, h, screen)) {
        std::fprintf(stderr, "window_probe: cannot read %s\n", path);
        return 2;
    }
    const host::ViewRect r = host::DisplayRect(w, h, fraction);
    const pc::Frame src = testing_support::EvenPixelsPattern(src_w, src_h, fraction);
    const std::string faults =
        testing_support::CheckEvenPixels(screen, w, {r.x, r.y, r.w, r.h}, src, tolerance);
    if (!faults.empty()) {
        std::fprintf(stderr, "%s: %dx%d in a %dx%d box is not even:\n%s", path, src_w, src_h, r.w,
                     r.h, faults.c_str());
        return 1;
    }
    std::printf("%s: every pixel of the %dx%d picture the same size in its %dx%d box\n", path,
                src_w, src_h, r.w, r.h);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--check") {
        return Check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]),
                     argc >= 7 ? std::atof(argv[6]) : 0.25);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_probe WIDTH HEIGHT WIDTH_FRACTION\n"
                             "       window_probe --check SCREENSHOT.png WIDTH HEIGHT "
                             "WIDTH_FRACTION [TOLERANCE]\n");
        return 2;
    }
    const pc::Frame picture = testing_support::EvenPixelsPattern(
        std::atoi(argv[1]), std::atoi(argv[2]), std::atof(argv[3]));
    return host::RunWithSdl([&picture](pc::Host& h) {
        h.present(picture);
        std::printf("presented\n");
        std::fflush(stdout);
        return 0;
    });
}
