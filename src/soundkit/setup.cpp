// The sound set-up screen, drawn straight into the text page as the kit's own text-mode
// interface: a framed window with three lists (sound device, mixing rate, output mode), a
// highlight bar in the list that has the focus, and a key line at the bottom.
#include "soundkit/kit_state.h"

#include "pc/bios.h"
#include "pc/console.h"
#include "pc/machine.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace soundkit {
namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;

// Attributes: background colour in the high nibble, text colour in the low one.
constexpr uint8_t kDesk = 0x19;       // light blue on blue
constexpr uint8_t kBar = 0x70;        // black on light grey
constexpr uint8_t kBarKey = 0x74;     // red on light grey
constexpr uint8_t kWindow = 0x1F;     // white on blue
constexpr uint8_t kWindowText = 0x17; // light grey on blue
constexpr uint8_t kTitle = 0x1E;      // yellow on blue
constexpr uint8_t kListFrame = 0x1B;  // light cyan on blue
constexpr uint8_t kChosen = 0x1E;     // the choice of a list without the focus
constexpr uint8_t kHighlight = 0x30;  // black on cyan: the choice of the list with the focus
constexpr uint8_t kShadow = 0x08;     // dark grey on black

// Code page 437 characters.
constexpr uint8_t kShade = 0xB0;
constexpr uint8_t kPointer = 0x10;
constexpr uint8_t kUpArrow = 0x18;
constexpr uint8_t kDownArrow = 0x19;
constexpr uint8_t kRightArrow = 0x1A;
constexpr uint8_t kLeftArrow = 0x1B;
constexpr uint8_t kUpTriangle = 0x1E;
constexpr uint8_t kDownTriangle = 0x1F;

struct Lines {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
    uint8_t title_left, title_right; // where a title breaks into the top line
};
constexpr Lines kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xB5, 0xC6};
constexpr Lines kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xB4, 0xC3};

// Keys: characters, and the scan codes that follow a 0 for extended keys.
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;

// Window and lists.
constexpr int kWinLeft = 5, kWinTop = 3, kWinRight = 74, kWinBottom = 21;
constexpr int kListLabelRow = 7, kListTop = 8, kListBottom = 17;
constexpr int kListRows = kListBottom - kListTop - 1;
constexpr int kHintRow = 19;

struct ListBox {
    int left, right;
    const char* label;
    const char* hint;
};
constexpr std::array<ListBox, 3> kLists = {{
    {8, 37, "Sound Device", "The sound output. With No Sound the music runs on unheard."},
    {40, 52, "Mixing Rate", "A higher mixing rate gives a cleaner sound."},
    {55, 72, "Output Mode", "Stereo or mono, with 16 or 8 bits a sample."},
}};

struct OutputMode {
    int channels;
    int bits;
    const char* name;
};
constexpr std::array<OutputMode, 4> kModes = {{
    {2, 16, "16-bit stereo"},
    {1, 16, "16-bit mono"},
    {2, 8, "8-bit stereo"},
    {1, 8, "8-bit mono"},
}};
constexpr std::array<int, 4> kRates = {11025, 22050, 44100, 48000};

struct Menu {
    std::vector<std::string> devices; // the host's output devices, then "No Sound"
    std::vector<int> rates;
    std::array<int, 3> choice{}; // chosen entry of each list
    int focus = 0;               // the list the arrow keys move in
    int device_top = 0;          // first device shown

    int count(int list) const {
        if (list == 0) return static_cast<int>(devices.size());
        if (list == 1) return static_cast<int>(rates.size());
        return static_cast<int>(kModes.size());
    }
};

void Put(int col, int row, uint8_t ch, uint8_t attr) {
    uint8_t* cell = pc::text_page() + (row * kCols + col) * 2;
    cell[0] = ch;
    cell[1] = attr;
}

void Text(int col, int row, std::string_view text, uint8_t attr) {
    for (char ch : text) Put(col++, row, static_cast<uint8_t>(ch), attr);
}

void Centre(int left, int right, int row, std::string_view text, uint8_t attr) {
    Text(left + (right - left + 1 - static_cast<int>(text.size())) / 2, row, text, attr);
}

void Fill(int left, int top, int right, int bottom, uint8_t ch, uint8_t attr) {
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) Put(col, row, ch, attr);
    }
}

// A shadow darkens what lies under it and keeps the characters.
void Shadow(int left, int top, int right, int bottom) {
    for (int row = top; row <= std::min(bottom, kRows - 1); ++row) {
        for (int col = left; col <= std::min(right, kCols - 1); ++col) {
            pc::text_page()[(row * kCols + col) * 2 + 1] = kShadow;
        }
    }
}

void Frame(int left, int top, int right, int bottom, const Lines& lines, uint8_t attr) {
    for (int col = left + 1; col < right; ++col) {
        Put(col, top, lines.horizontal, attr);
        Put(col, bottom, lines.horizontal, attr);
    }
    for (int row = top + 1; row < bottom; ++row) {
        Put(left, row, lines.vertical, attr);
        Put(right, row, lines.vertical, attr);
    }
    Put(left, top, lines.top_left, attr);
    Put(right, top, lines.top_right, attr);
    Put(left, bottom, lines.bottom_left, attr);
    Put(right, bottom, lines.bottom_right, attr);
}

// A device name as the text screen can show it: plain ASCII, other characters as '?', cut
// to `width` with "..." at the end when longer.
std::string ScreenText(const std::string& name, size_t width) {
    std::string out;
    for (unsigned char ch : name) {
        if ((ch & 0xC0) == 0x80) continue; // the rest of a multi-byte character
        out.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
    }
    if (out.size() > width) {
        out.resize(width - 3);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "...";
    }
    return out;
}

std::string RateName(int rate) {
    return std::to_string(rate) + " Hz";
}

std::string EntryName(const Menu& menu, int list, int entry) {
    if (list == 0) return menu.devices[static_cast<size_t>(entry)];
    if (list == 1) return RateName(menu.rates[static_cast<size_t>(entry)]);
    return kModes[static_cast<size_t>(entry)].name;
}

void DrawList(const Menu& menu, int list) {
    const ListBox& box = kLists[static_cast<size_t>(list)];
    const bool focused = menu.focus == list;
    Text(box.left + 1, kListLabelRow, box.label, focused ? kTitle : kWindowText);
    Frame(box.left, kListTop, box.right, kListBottom, kSingle, kListFrame);
    const int width = box.right - box.left - 1;
    const int top = list == 0 ? menu.device_top : 0;
    for (int i = 0; i < kListRows; ++i) {
        const int entry = top + i;
        const int row = kListTop + 1 + i;
        Fill(box.left + 1, row, box.right - 1, row, ' ', kWindowText);
        if (entry >= menu.count(list)) continue;
        const bool chosen = menu.choice[static_cast<size_t>(list)] == entry;
        const uint8_t attr = chosen ? (focused ? kHighlight : kChosen) : kWindowText;
        Fill(box.left + 1, row, box.right - 1, row, ' ', attr);
        if (chosen) Put(box.left + 1, row, kPointer, attr);
        Text(box.left + 3, row,
             ScreenText(EntryName(menu, list, entry), static_cast<size_t>(width - 3)), attr);
    }
    if (top > 0) Put(box.right - 2, kListTop, kUpTriangle, kListFrame);
    if (top + kListRows < menu.count(list))
        Put(box.right - 2, kListBottom, kDownTriangle, kListFrame);
}

void Draw(const Menu& menu) {
    Fill(0, 1, kCols - 1, kRows - 2, kShade, kDesk);

    Fill(0, 0, kCols - 1, 0, ' ', kBar);
    Centre(0, kCols - 1, 0, "MIDAS Sound System", kBar);

    Fill(kWinLeft, kWinTop, kWinRight, kWinBottom, ' ', kWindowText);
    Frame(kWinLeft, kWinTop, kWinRight, kWinBottom, kDouble, kWindow);
    const std::string_view title = " Sound Setup ";
    const int title_col =
        kWinLeft + (kWinRight - kWinLeft + 1 - static_cast<int>(title.size())) / 2;
    Put(title_col - 1, kWinTop, kDouble.title_left, kWindow);
    Text(title_col, kWinTop, title, kTitle);
    Put(title_col + static_cast<int>(title.size()), kWinTop, kDouble.title_right, kWindow);
    Shadow(kWinRight + 1, kWinTop + 1, kWinRight + 2, kWinBottom + 1);
    Shadow(kWinLeft + 2, kWinBottom + 1, kWinRight + 2, kWinBottom + 1);

    Centre(kWinLeft + 1, kWinRight - 1, kWinTop + 2, "Choose how the music is to be played.",
           kWindowText);
    for (int list = 0; list < 3; ++list) DrawList(menu, list);
    Centre(kWinLeft + 1, kWinRight - 1, kHintRow, kLists[static_cast<size_t>(menu.focus)].hint,
           kWindowText);

    Fill(0, kRows - 1, kCols - 1, kRows - 1, ' ', kBar);
    int col = 1;
    const auto item = [&col](std::string_view key, std::string_view what) {
        Text(col, kRows - 1, key, kBarKey);
        col += static_cast<int>(key.size());
        Text(col, kRows - 1, what, kBar);
        col += static_cast<int>(what.size());
    };
    const char updown[] = {static_cast<char>(kUpArrow), static_cast<char>(kDownArrow), 0};
    const char leftright[] = {static_cast<char>(kLeftArrow), static_cast<char>(kRightArrow), 0};
    item(updown, " Choose   ");
    item(leftright, " Next list   ");
    item("Enter", " Accept   ");
    item("Esc", " Cancel");

    // The cursor is parked below the last row, out of sight.
    pc::bios::set_cursor(kRows, 0);
}

Menu MakeMenu(const std::vector<std::string>& devices, const KitSettings& s) {
    Menu menu;
    menu.devices = devices;
    menu.devices.emplace_back("No Sound");
    const int no_sound = static_cast<int>(devices.size());
    menu.choice[0] = s.device >= 0 && s.device < no_sound ? s.device : no_sound;
    menu.rates.assign(kRates.begin(), kRates.end());
    if (std::find(menu.rates.begin(), menu.rates.end(), s.rate) == menu.rates.end()) {
        menu.rates.insert(std::upper_bound(menu.rates.begin(), menu.rates.end(), s.rate), s.rate);
    }
    menu.choice[1] = static_cast<int>(std::find(menu.rates.begin(), menu.rates.end(), s.rate) -
                                      menu.rates.begin());
    const auto mode = std::find_if(kModes.begin(), kModes.end(), [&s](const OutputMode& m) {
        return m.channels == s.channels && m.bits == s.bits;
    });
    menu.choice[2] = mode == kModes.end() ? 0 : static_cast<int>(mode - kModes.begin());
    return menu;
}

// The device list scrolls so that the chosen device is in sight.
void Scroll(Menu& menu) {
    const int chosen = menu.choice[0];
    if (chosen < menu.device_top) menu.device_top = chosen;
    if (chosen >= menu.device_top + kListRows) menu.device_top = chosen - kListRows + 1;
}

KitSettings Chosen(const Menu& menu) {
    KitSettings s;
    const int no_sound = static_cast<int>(menu.devices.size()) - 1;
    s.device = menu.choice[0] == no_sound ? kKitNoSound : menu.choice[0];
    s.rate = menu.rates[static_cast<size_t>(menu.choice[1])];
    s.channels = kModes[static_cast<size_t>(menu.choice[2])].channels;
    s.bits = kModes[static_cast<size_t>(menu.choice[2])].bits;
    return s;
}

void Move(Menu& menu, int step) {
    int& chosen = menu.choice[static_cast<size_t>(menu.focus)];
    chosen = std::clamp(chosen + step, 0, menu.count(menu.focus) - 1);
    Scroll(menu);
}

} // namespace
} // namespace soundkit

int KitSetupScreen() {
    using namespace soundkit;
    State& k = Kit();
    pc::Host& host = *pc::machine().host;
    const std::vector<std::string> devices = host.audio_devices();
    // A device the host does not offer is shown, and kept, as No Sound.
    if (k.settings.device < 0 || k.settings.device >= static_cast<int>(devices.size())) {
        k.settings.device = kKitNoSound;
    }
    Menu menu = MakeMenu(devices, k.settings);
    Scroll(menu);
    if (pc::bios::video_mode() != 3) pc::bios::set_video_mode(3);
    Draw(menu);
    if (host.virtual_time()) {
        k.settings = Chosen(menu);
        return 1;
    }
    for (;;) {
        const uint8_t ch = pc::console::read_key();
        if (ch == kEnter) {
            k.settings = Chosen(menu);
            return 1;
        }
        if (ch == kEsc) return 0;
        if (ch == kTab) menu.focus = (menu.focus + 1) % 3;
        if (ch == 0) {
            switch (pc::console::read_key()) {
            case kScanUp:
                Move(menu, -1);
                break;
            case kScanDown:
                Move(menu, 1);
                break;
            case kScanLeft:
                menu.focus = (menu.focus + 2) % 3;
                break;
            case kScanRight:
                menu.focus = (menu.focus + 1) % 3;
                break;
            default:
                break;
            }
        }
        Draw(menu);
    }
}
