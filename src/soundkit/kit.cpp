// The sound kit's core: settings, the timer and the sound device, channels, memory and files,
// the error report and the shut-down.
#include "soundkit/kit_state.h"

#include "os/program.h"
#include "pc/bios.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

KitModule::KitModule() = default;
KitModule::~KitModule() = default;

namespace soundkit {
namespace {

State g_kit;
KitSettings g_defaults;

constexpr int kReadMode = 1;

bool ValidSettings(const KitSettings& s) {
    return s.device >= kKitNoSound && s.rate >= 4000 && s.rate <= 96000 &&
           (s.channels == 1 || s.channels == 2) && (s.bits == 8 || s.bits == 16);
}

// The name standard error's lines begin with.
const char* ProgramName() {
    return os::ProgramName("velmaron");
}

bool IsKitFile(const KitFile* file) {
    const auto& files = g_kit.files;
    return file != nullptr && std::any_of(files.begin(), files.end(),
                                          [file](const auto& f) { return f.get() == file; });
}

bool IsHeapBlock(const void* block) {
    const pc::heap::State& heap = pc::machine().heap;
    const auto* p = static_cast<const uint8_t*>(block);
    if (p < heap.arena.data() || p >= heap.arena.data() + heap.arena.size()) return false;
    const auto offset = static_cast<size_t>(p - heap.arena.data());
    return std::any_of(heap.used.begin(), heap.used.end(),
                       [offset](const pc::heap::Block& b) { return b.offset == offset; });
}

// The kit keeps its own error codes: a failed file operation takes the run time's pending
// code it caused and puts back the one pending before, so the program's own file-error
// bookkeeping is left as the kit found it.
class PendingCodeGuard {
  public:
    PendingCodeGuard() : before_(pc::IOResult()) {}
    ~PendingCodeGuard() { pc::SetInOutRes(before_); }
    PendingCodeGuard(const PendingCodeGuard&) = delete;
    PendingCodeGuard& operator=(const PendingCodeGuard&) = delete;
    // The code the operation left, taken.
    uint16_t take() { return pc::IOResult(); }

  private:
    uint16_t before_;
};

} // namespace

State& Kit() {
    return g_kit;
}
const KitSettings& DefaultSettings() {
    return g_defaults;
}

void CatchUp() {
    State& k = g_kit;
    if (!k.timer || k.player == nullptr) return;
    if (k.host_audio) {
        if (k.host->virtual_time()) k.host->audio_advance(pc::now());
        return;
    }
    const auto target =
        static_cast<int64_t>(std::floor(pc::now() * k.player->rate())) - k.start_frame;
    constexpr int kChunk = 4096;
    k.scratch.resize(static_cast<size_t>(kChunk) * k.player->channels());
    for (int64_t todo = target - k.player->rendered(); todo > 0; todo -= kChunk) {
        k.player->render(k.scratch.data(), static_cast<int>(std::min<int64_t>(todo, kChunk)));
    }
}

bool SongEnded() {
    const State& k = g_kit;
    return k.playing != nullptr && k.player != nullptr && k.player->song_ended();
}

} // namespace soundkit

using soundkit::Kit;
using soundkit::ProgramName;

const char* KitErrorText(int code) {
    static constexpr std::array<const char*, kKitErrorCount> kTexts = {
        "OK",
        "Undefined error",
        "Out of conventional memory",
        "Conventional memory heap corrupted",
        "Invalid conventional memory block",
        "Out of system resources",
        "Sound Device not available",
        "Undefined Sound Device",
        "Invalid Sound Device parameters",
        "Sound Device initialization failed",
        "Module is corrupted",
        "Unsupported module format",
        "Invalid channel number",
        "Invalid instrument",
        "Timer initialization failed",
        "Timer not initialized",
        "Sound system already initialized",
        "Sound system not initialized",
        "No Sound Device selected",
        "Sound Device channels already open",
        "Sound Device channels not open",
        "Unable to open file",
        "File is not open",
        "File does not exist",
        "Unable to read file",
        "Unable to write file",
        "Unable to seek in file",
        "Unable to close file",
        "File access denied",
        "Unexpected end of file",
    };
    if (code < 0 || code >= kKitErrorCount) return kTexts[kKitUndefined];
    return kTexts[static_cast<size_t>(code)];
}

void KitSetDefaults(const KitSettings& settings) {
    soundkit::g_defaults = settings;
}
KitSettings KitCurrentSettings() {
    return Kit().settings;
}

void KitStartup() {
    Kit().settings = soundkit::DefaultSettings();
}

void KitInit() {
    soundkit::State& k = Kit();
    if (k.device) KitError(kKitAlreadyInitialised);
    const KitSettings s = k.settings;
    if (!soundkit::ValidSettings(s)) KitError(kKitBadSdParameters);
    k.host = pc::machine().host;
    k.timer = true;
    if (s.device == kKitNoSound) {
        // Nothing is heard, so one channel is mixed; the player still runs by the clock.
        k.player = std::make_unique<soundkit::Player>(s.rate, 1);
        k.start_frame = static_cast<int64_t>(std::floor(pc::now() * s.rate));
        k.host_audio = false;
    } else {
        k.player = std::make_unique<soundkit::Player>(s.rate, s.channels);
        const pc::AudioFormat format{s.rate, s.channels, s.bits};
        std::string why;
        if (!k.host->open_audio(s.device, format, k.player.get(), why)) {
            KitError(kKitSdInitFailed);
        }
        k.host_audio = true;
    }
    k.device = true;
}

void KitOpenChannels(int count) {
    soundkit::State& k = Kit();
    if (!k.device) KitError(kKitNotInitialised);
    if (k.channels != 0) KitError(kKitChannelsAlreadyOpen);
    if (count < 1 || count > soundkit::kMaxChannels) KitError(kKitInvalidChannel);
    k.channels = count;
}

int KitAllocMem(uint32_t size, void** block) {
    if (block == nullptr) return kKitUndefined;
    *block = pc::heap::allocate(pc::machine().heap, size);
    return *block == nullptr ? kKitOutOfMemory : kKitOk;
}

int KitFreeMem(void* block) {
    if (!soundkit::IsHeapBlock(block)) return kKitInvalidBlock;
    pc::heap::release(pc::machine().heap, static_cast<uint8_t*>(block));
    return kKitOk;
}

int KitFileOpen(const char* name, int mode, KitFile** file) {
    if (file == nullptr || name == nullptr) return kKitUndefined;
    *file = nullptr;
    // A file error left pending by the program counts as this file not being there.
    if (pc::InOutRes() != 0) {
        pc::IOResult();
        return kKitFileNotFound;
    }
    if (mode != soundkit::kReadMode) return kKitFileOpen;
    auto opened = std::make_unique<KitFile>();
    {
        soundkit::PendingCodeGuard guard;
        pc::dos::Open(opened->file, name, pc::dos::Access::Read);
        if (guard.take() != 0 || !pc::dos::IsOpen(opened->file)) return kKitFileNotFound;
    }
    *file = opened.get();
    Kit().files.push_back(std::move(opened));
    return kKitOk;
}

int KitFileRead(KitFile* file, void* buffer, uint32_t count) {
    if (!soundkit::IsKitFile(file)) return kKitFileNotOpen;
    soundkit::PendingCodeGuard guard;
    const uint32_t got = pc::dos::BlockRead(file->file, buffer, count);
    const uint16_t code = guard.take();
    if (got == count && code == 0) return kKitOk;
    return code == pc::dos::kDiskReadError ? kKitUnexpectedEof : kKitFileRead;
}

int KitFileClose(KitFile* file) {
    if (!soundkit::IsKitFile(file)) return kKitFileNotOpen;
    uint16_t code = 0;
    {
        soundkit::PendingCodeGuard guard;
        pc::dos::Close(file->file);
        code = guard.take();
    }
    auto& files = Kit().files;
    files.erase(std::find_if(files.begin(), files.end(),
                             [file](const auto& f) { return f.get() == file; }));
    return code == 0 ? kKitOk : kKitFileClose;
}

void KitError(int code) {
    // The kit's texts name no file and no reason of the host's: those go beside it to
    // standard error, so the console stays as the kit writes it.
    std::string reason = std::move(Kit().reason);
    Kit().reason.clear();
    if (reason.empty() && code >= kKitFileOpen && code <= kKitUnexpectedEof) {
        const pc::dos::HostError& host = pc::dos::LastHostError();
        if (!host.reason.empty()) reason = "cannot read " + host.path + ": " + host.reason;
    }
    KitClose();
    pc::bios::set_video_mode(3);
    // The kit writes its report itself, so a file error pending in the run time does not
    // hold the line back.
    const uint16_t pending = pc::IOResult();
    pc::console::write_line(std::string("MIDAS Error: ") + KitErrorText(code));
    pc::SetInOutRes(pending);
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", ProgramName(), reason.c_str());
    pc::Halt(1);
}

void KitClose() {
    soundkit::State& k = Kit();
    if (k.playing != nullptr) {
        k.player->stop();
        k.playing = nullptr;
    }
    k.channels = 0;
    if (k.device) {
        if (k.host_audio) k.host->close_audio();
        k.device = false;
        k.host_audio = false;
    }
    k.timer = false;
    // Once the device is closed nothing pulls from the player any more.
    k.player.reset();
    k.modules.clear();
    for (auto& f : k.files) {
        if (pc::dos::IsOpen(f->file)) {
            soundkit::PendingCodeGuard guard;
            pc::dos::Close(f->file);
        }
    }
    k.files.clear();
}

void KitReset() {
    soundkit::State& k = Kit();
    // A run cut short may have left the device open on the machine's present host; one
    // that is gone is not touched.
    if (k.device && k.host_audio && pc::booted() && k.host == pc::machine().host) {
        k.host->close_audio();
    }
    if (pc::booted()) {
        for (auto& f : k.files) {
            if (!pc::dos::IsOpen(f->file)) continue;
            soundkit::PendingCodeGuard guard;
            pc::dos::Close(f->file);
        }
    }
    k = soundkit::State{};
    k.settings = soundkit::DefaultSettings();
}
