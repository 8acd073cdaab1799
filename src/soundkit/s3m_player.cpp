// The Scream Tracker 3 module player: identify, load, play and the information record.
#include "soundkit/kit_state.h"

#include "pc/machine.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

int S3MIdentify(const uint8_t* header, int16_t* answer) {
    if (header == nullptr || answer == nullptr) return kKitUndefined;
    *answer = std::memcmp(header + 44, "SCRM", 4) == 0 ? 1 : 0;
    return kKitOk;
}

int S3MLoadModule(const char* name, void (*instrument)(), KitModule** module) {
    if (module == nullptr) return kKitUndefined;
    *module = nullptr;
    soundkit::State& k = soundkit::Kit();
    if (!k.device) return kKitNotInitialised;

    KitFile* file = nullptr;
    if (const int error = KitFileOpen(name, 1, &file); error != kKitOk) return error;
    // A module is read whole; a file larger than any module, or one there is no memory for,
    // is refused from its size before anything is read.
    const int64_t size = std::max<int64_t>(file->file.size, 0);
    std::vector<uint8_t> bytes;
    if (size > kKitModuleSizeMax) {
        KitFileClose(file);
        return kKitOutOfMemory;
    }
    // The host's memory running out is no shortage of the machine's conventional memory.
    const auto no_memory = [&k, name] {
        k.reason = std::string("not enough memory to load ") + name + ": " + std::strerror(ENOMEM);
        return kKitOutOfResources;
    };
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        KitFileClose(file);
        return no_memory();
    }
    const int read = KitFileRead(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const int closed = KitFileClose(file);
    if (read != kKitOk) return read;
    if (closed != kKitOk) return closed;

    auto loaded = std::make_unique<KitModule>();
    try {
        loaded->song = std::make_unique<openmpt::module>(bytes, loaded->log);
    } catch (const openmpt::exception&) {
        return kKitModuleCorrupted;
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
    openmpt::module& song = *loaded->song;
    if (song.get_metadata("type") != "s3m") return kKitUnsupportedModule;
    // The song plays once: at its end the sound stops and the place stays where it ended.
    song.set_repeat_count(0);
    song.ctl_set_text("play.at_end", "stop");
    // No dither: the same run renders the same sound.
    song.ctl_set_integer("dither", 0);
    loaded->channels = static_cast<uint16_t>(std::clamp(song.get_num_channels(), 0, 0xFFFF));
    for (int i = 0; i < song.get_num_orders(); ++i) {
        loaded->patterns.push_back(static_cast<uint16_t>(std::max(song.get_order_pattern(i), 0)));
    }
    if (instrument != nullptr) {
        for (int i = 0; i < song.get_num_samples(); ++i) instrument();
    }
    *module = loaded.get();
    k.modules.push_back(std::move(loaded));
    return kKitOk;
}

void KitPlayModule(KitModule* module, int extraChannels) {
    soundkit::State& k = soundkit::Kit();
    const bool known = std::any_of(k.modules.begin(), k.modules.end(),
                                   [module](const auto& m) { return m.get() == module; });
    if (!known) KitError(kKitUndefined);
    if (k.channels == 0) KitError(kKitChannelsNotOpen);
    const int used = module->channels + std::max(extraChannels, 0);
    if (used > k.channels) KitError(kKitChannelsNotOpen);
    if (k.playing != nullptr) k.player->stop();

    // The module's channels are the last of those open.
    const int first = k.channels - module->channels;
    k.channel_info.clear();
    for (int i = 0; i < module->channels; ++i) {
        k.channel_info.push_back({static_cast<uint16_t>(first + i)});
    }
    k.info = KitModuleInfo{};
    k.info.numChannels = module->channels;
    const soundkit::SongPlace start = soundkit::PlaceOf(*module->song);
    k.info.speed = start.speed;
    k.info.tempo = start.tempo;
    k.info.channels = k.channel_info.data();
    k.reported = false;

    // Sound up to this moment is silence; the module starts now.
    soundkit::CatchUp();
    k.player->play(module->song.get());
    k.playing = module;
}

int S3MGetInformation(KitModuleInfo** info) {
    soundkit::State& k = soundkit::Kit();
    if (info != nullptr) *info = &k.info;
    if (!k.device) return kKitNotInitialised;
    if (k.playing == nullptr) return kKitOk;

    soundkit::CatchUp();
    int64_t heard = k.player->rendered();
    if (k.host_audio && !k.host->virtual_time()) {
        // What is rendered but still queued in the device has not been heard yet.
        heard -= std::llround(k.host->audio_latency() * k.player->rate());
    }
    const std::optional<soundkit::SongPlace> place = k.player->at(heard);
    if (!place) {
        k.info.newRow = 0;
        return kKitOk;
    }
    const bool new_row = !k.reported || place->pos != k.info.songPos || place->row != k.info.row;
    k.info.newRow = new_row ? 1 : 0;
    k.info.speed = place->speed;
    k.info.tempo = place->tempo;
    k.info.songPos = place->pos;
    k.info.pattern = place->pos < k.playing->patterns.size() ? k.playing->patterns[place->pos] : 0;
    k.info.row = place->row;
    k.reported = true;
    return kKitOk;
}
