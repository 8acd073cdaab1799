// velmaron-preview: draws the members of a library file as PNG images, the maps in the grey
// ramp and the tables as the effects draw through them, shown at the screen's aspect.

#include "library.h"
#include "os/arguments.h"
#include "os/files.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velmaron::datagen;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMember = 65536;

struct Image {
    int width = 0;
    int height = 0;
    Bytes grey;
};

void usage(std::FILE* to) {
    std::fputs(
        "Usage: velmaron-preview LIBRARY OUTDIR\n"
        "Draws the members of LIBRARY (velmaron.001) as grey-ramp PNG images in OUTDIR:\n"
        "  voxel.mp.png   the height map            voxel.mt.png   the colour map\n"
        "  tunnel.tab.png the tunnel band, textured with voxel.mp and shaded, at 4:3\n"
        "  thing.tab.png  the object band, textured with voxel.mt, at the 256x256 mode's aspect\n"
        "  thing-wobble.png  the object band at four moments of its wobble\n",
        to);
}

// A member's first 65536 bytes, read from its offset as the demo reads them.
Bytes member(const Bytes& file, const std::string& name) {
    for (const LibraryEntry& e : read_directory(file)) {
        if (e.name != name) continue;
        if (e.offset < 0 || static_cast<std::size_t>(e.offset) + kMember > file.size()) {
            throw std::runtime_error(name + " does not have 65536 bytes in the library");
        }
        const auto begin = file.begin() + e.offset;
        return Bytes(begin, begin + static_cast<std::ptrdiff_t>(kMember));
    }
    throw std::runtime_error(name + " is not in the library");
}

void write_png(const std::filesystem::path& path, const Image& image) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::OpenStream(os::NameOf(path), "wb"),
                                                         &std::fclose);
    if (!file) throw std::runtime_error("cannot create " + os::NameOf(path));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("out of memory for " + os::NameOf(path));
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + os::NameOf(path));
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.grey.data() + static_cast<std::size_t>(y) * image.width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

// Bilinear resampling, to show non-square pixels at their shape.
Image resample(const Image& in, int width, int height) {
    Image out{width, height, Bytes(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        const double fy = std::clamp((y + 0.5) * in.height / height - 0.5, 0.0, in.height - 1.0);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, in.height - 1);
        for (int x = 0; x < width; ++x) {
            const double fx = std::clamp((x + 0.5) * in.width / width - 0.5, 0.0, in.width - 1.0);
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, in.width - 1);
            auto px = [&](int sx, int sy) {
                return in.grey[static_cast<std::size_t>(sy) * in.width + sx];
            };
            const double top = px(x0, y0) + (px(x1, y0) - px(x0, y0)) * (fx - x0);
            const double bottom = px(x0, y1) + (px(x1, y1) - px(x0, y1)) * (fx - x0);
            out.grey[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::lround(top + (bottom - top) * (fy - y0)));
        }
    }
    return out;
}

// Stacks images of one width on top of each other.
Image stack(const std::vector<Image>& parts) {
    Image out{parts.front().width, 0, {}};
    for (const Image& part : parts) {
        out.height += part.height;
        out.grey.insert(out.grey.end(), part.grey.begin(), part.grey.end());
    }
    return out;
}

// The tunnel band as the textured tunnel draws its first frame: texture voxel.mp, darkened by
// the column byte.
Image draw_tunnel(const Bytes& table, const Bytes& texture) {
    Image band{320, 100, Bytes(32000)};
    for (std::size_t p = 0; p < 32000; ++p) {
        const unsigned row = table[p];
        const unsigned col = table[32768 + p];
        const unsigned t = texture[(row * 256 + col) & 0xFFFF];
        band.grey[p] = static_cast<std::uint8_t>(t * (255 - col) / 256);
    }
    return band;
}

// The object band with its column bytes read at the wobble offset s, blanked as the effect
// blanks the pixels whose column bytes would come from outside the band.
Image draw_thing(const Bytes& table, const Bytes& texture, int s, unsigned scroll) {
    Image band{256, 128, Bytes(32768, 0)};
    const int a = std::abs(s);
    for (int p = s <= 0 ? a : 0; p < 32768 - (s >= 0 ? a : 0); ++p) {
        const unsigned row = table[static_cast<std::size_t>(p)];
        const unsigned col = table[static_cast<std::size_t>((p + s + 32768) & 0xFFFF)];
        band.grey[static_cast<std::size_t>(p)] = texture[(row * 256 + col + scroll) & 0xFFFF];
    }
    return band;
}

void preview(const std::filesystem::path& library, const std::filesystem::path& dir) {
    const Bytes file = read_file(library);
    const Bytes tunnel = member(file, "tunnel.tab");
    const Bytes heights = member(file, "voxel.mp");
    const Bytes colours = member(file, "voxel.mt");
    const Bytes thing = member(file, "thing.tab");
    std::filesystem::create_directories(dir);

    write_png(dir / "voxel.mp.png", {256, 256, heights});
    write_png(dir / "voxel.mt.png", {256, 256, colours});
    // The band is half the height of a 320x200 screen shown at 4:3.
    write_png(dir / "tunnel.tab.png", resample(draw_tunnel(tunnel, heights), 640, 240));
    // The 256x256 mode shows its square image 16/15 as wide as it is tall.
    write_png(dir / "thing.tab.png", resample(draw_thing(thing, colours, 0, 0), 546, 256));
    // Four wobble offsets the effect reaches (at song rows 768, 776, 806 and 880), with the
    // texture scrolled on a little each time.
    std::vector<Image> wobbles;
    unsigned scroll = 0;
    for (const int s : {2311, 5631, -4850, -2050}) {
        wobbles.push_back(resample(draw_thing(thing, colours, s, scroll), 546, 256));
        scroll += 40 * 258;
    }
    write_png(dir / "thing-wobble.png", stack(wobbles));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        usage(stdout);
        return 0;
    }
    if (args.size() != 3 || args[1].starts_with('-') || args[2].starts_with('-')) {
        usage(stderr);
        return 2;
    }
    try {
        preview(os::PathOf(args[1]), os::PathOf(args[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-preview: %s\n", e.what());
        return 1;
    }
    return 0;
}
