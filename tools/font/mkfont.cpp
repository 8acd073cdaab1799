// Builds the VGA character generator's ROM font: reads a PSF console font with a Unicode table
// (as Debian's console-setup fonts are) and writes the 256 glyphs of code page 437 as a C++
// table of 16 rows a glyph. Characters the font lacks are left blank and listed on stderr.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 437 in Unicode, code by code.
constexpr std::array<char32_t, 256> kCp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Look-alikes for the few characters some console fonts draw under another code point.
char32_t alternative(char32_t cp) {
    switch (cp) {
    case 0x25BA:
        return 0x25B6; // pointer right
    case 0x25C4:
        return 0x25C0; // pointer left
    case 0x2302:
        return 0x25B3; // house
    default:
        return 0;
    }
}

int usage(int code) {
    std::fprintf(code ? stderr : stdout,
                 "usage: velmaron-mkfont OUTPUT.cpp FONT.psf[.gz]...\n"
                 "Writes the 256 code page 437 glyphs as the C++ array pc::kRomFont8x16, each\n"
                 "taken from the first of the 8x16 PSF console fonts (with Unicode tables)\n"
                 "that has it.\n");
    return code;
}

struct Font {
    std::vector<uint8_t> glyphs;         // 16 bytes a glyph
    std::map<char32_t, size_t> glyph_of; // code point to glyph number
};

bool load(const char* path, Font& font) {
    gzFile in = gzopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "velmaron-mkfont: cannot open %s\n", path);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    gzclose(in);

    size_t glyphs = 0, height = 0, offset = 0, width_bytes = 1;
    bool psf2 = false;
    if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        glyphs = (data[2] & 1) ? 512 : 256;
        height = data[3];
        offset = 4;
        if (!(data[2] & 2)) {
            std::fprintf(stderr, "velmaron-mkfont: %s has no Unicode table\n", path);
            return false;
        }
    } else if (data.size() >= 32 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A &&
               data[3] == 0x86) {
        auto u32 = [&](size_t at) {
            return static_cast<size_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                       data[at + 3] << 24);
        };
        psf2 = true;
        offset = u32(8);
        glyphs = u32(16);
        height = u32(24);
        width_bytes = (u32(28) + 7) / 8;
    } else {
        std::fprintf(stderr, "velmaron-mkfont: %s is not a PSF font\n", path);
        return false;
    }
    const size_t glyph_bytes = height * width_bytes;
    if (height != 16 || width_bytes != 1 || data.size() < offset + glyphs * glyph_bytes) {
        std::fprintf(stderr, "velmaron-mkfont: %s is not an 8x16 font\n", path);
        return false;
    }
    // Unicode table: for each glyph its code points, then a terminator.
    size_t at = offset + glyphs * glyph_bytes;
    for (size_t g = 0; g < glyphs && at < data.size(); ++g) {
        bool sequence = false;
        while (at < data.size()) {
            char32_t cp;
            if (!psf2) {
                if (at + 1 >= data.size()) break;
                cp = static_cast<char32_t>(data[at] | data[at + 1] << 8);
                at += 2;
                if (cp == 0xFFFF) break;
                if (cp == 0xFFFE) sequence = true;
            } else {
                const uint8_t b = data[at++];
                if (b == 0xFF) break;
                if (b == 0xFE) {
                    sequence = true;
                    continue;
                }
                int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
                cp = b & (0x3F >> extra);
                while (extra-- > 0 && at < data.size()) cp = (cp << 6) | (data[at++] & 0x3F);
            }
            if (!sequence && !font.glyph_of.count(cp)) font.glyph_of[cp] = g;
        }
    }
    font.glyphs.assign(data.begin() + static_cast<long>(offset),
                       data.begin() + static_cast<long>(offset + glyphs * glyph_bytes));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") return usage(0);
    if (argc < 3) return usage(2);
    std::vector<Font> fonts(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i)
        if (!load(argv[i], fonts[static_cast<size_t>(i - 2)])) return 1;
    // Binary, so that the generated source is the same bytes on every platform.
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Generated by velmaron-mkfont from console fonts; do not edit.\n"
        << "#include \"pc/font_rom.h\"\n\nnamespace pc {\n\n"
        << "const std::array<uint8_t, 4096> kRomFont8x16 = {\n";
    int missing = 0;
    for (int code = 0; code < 256; ++code) {
        const char32_t cp = kCp437[code] == 0 ? U' ' : kCp437[code];
        const uint8_t* glyph = nullptr;
        for (char32_t want : {cp, alternative(cp)}) {
            for (const Font& f : fonts) {
                auto it = f.glyph_of.find(want);
                if (want != 0 && it != f.glyph_of.end() && !glyph)
                    glyph = &f.glyphs[it->second * 16];
            }
        }
        if (!glyph) {
            std::fprintf(stderr, "velmaron-mkfont: no glyph for code %02X (U+%04X)\n", code,
                         static_cast<unsigned>(cp));
            ++missing;
        }
        out << "   ";
        for (size_t row = 0; row < 16; ++row) {
            const unsigned v = (!glyph || code == 0) ? 0 : glyph[row];
            out << " 0x" << std::hex << (v < 16 ? "0" : "") << v << std::dec << ",";
        }
        out << "  // " << code << "\n";
    }
    out << "};\n\n} // namespace pc\n";
    if (!out) {
        std::fprintf(stderr, "velmaron-mkfont: cannot write %s\n", argv[1]);
        return 1;
    }
    return missing > 0 ? 1 : 0;
}
