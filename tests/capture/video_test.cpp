// The video sink with the real ffmpeg: the container from the extension, the 4:3 picture, one
// frame every 1/fps seconds showing the screen at that moment, and sound exactly as long.
#include "capture/video.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using capture_test::RunProgram;
using capture_test::TempDir;

pc::Frame Solid(int w, int h, double fraction, uint32_t colour, double time) {
    pc::Frame f;
    f.width = w;
    f.height = h;
    f.width_fraction = fraction;
    f.time = time;
    f.pixels.assign(static_cast<size_t>(w) * h, colour);
    return f;
}

// ffprobe's answer for one stream, as key=value lines.
std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
    return RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                       "-show_entries", "stream=" + entries, "-of", "default=noprint_wrappers=1",
                       file})
        .out;
}

// The picture of output frame `n` as RGB bytes.
std::string DecodeFrame(const std::string& file, int n) {
    return RunProgram({"ffmpeg", "-v", "error", "-i", file, "-vf",
                       "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f",
                       "rawvideo", "-pix_fmt", "rgb24", "-"})
        .out;
}

struct VideoCase {
    const char* ext;
    const char* audio_codec;
};

class VideoTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoTest, PicturesAndSoundAreInStepInTheContainerOfTheExtension) {
    TempDir dir;
    const std::string file = dir / (std::string("v.") + GetParam().ext);
    capture::VideoSettings s;
    s.path = file;
    s.scale = 1;
    s.fps = 10;
    s.rate = 8000;
    capture::VideoRecorder video;
    std::string error;
    ASSERT_TRUE(video.open(s, error)) << error;
    // Red from 0.05 s, the 256x256 mode in blue from 0.32 s; the run ends at 0.5 s.
    ASSERT_TRUE(video.present(Solid(320, 200, 1.0, 0xff0000, 0.05), error)) << error;
    ASSERT_TRUE(video.present(Solid(256, 256, 0.8, 0x0000ff, 0.32), error)) << error;
    std::vector<int16_t> tone(2 * 8000 / 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(i % 2 ? 8000 : -8000);
    ASSERT_TRUE(video.audio(0, tone.data(), 4000, error)) << error;
    ASSERT_TRUE(video.finish(0.5, error)) << error;
    EXPECT_EQ(video.frames_written(), 5u);
    // The work folder beside the video is gone; the video alone is left.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{std::filesystem::path(file).filename().string()});

    const std::string v = Probe(file, "v:0", "codec_name,width,height,pix_fmt,nb_read_frames");
    EXPECT_EQ(v, "codec_name=h264\nwidth=320\nheight=240\npix_fmt=yuv420p\nnb_read_frames=5\n");
    const std::string a = Probe(file, "a:0", "codec_name,sample_rate,channels");
    EXPECT_EQ(a, std::string("codec_name=") + GetParam().audio_codec +
                     "\nsample_rate=8000\nchannels=2\n");

    // Frame 0 (t = 0) is before the first picture: black. Frames 1 to 3 are red, frame 4
    // (t = 0.4) the blue square between black borders.
    struct Expect {
        int frame, x, y;
        uint32_t colour;
    } expect[] = {{0, 160, 120, 0x000000}, {1, 160, 120, 0xff0000}, {3, 5, 5, 0xff0000},
                  {4, 160, 120, 0x0000ff}, {4, 8, 120, 0x000000},   {4, 312, 120, 0x000000}};
    for (const Expect& e : expect) {
        const std::string rgb = DecodeFrame(file, e.frame);
        ASSERT_EQ(rgb.size(), 320u * 240 * 3) << "frame " << e.frame;
        const size_t at = (static_cast<size_t>(e.y) * 320 + e.x) * 3;
        for (int c = 0; c < 3; ++c) {
            const int want = static_cast<int>(e.colour >> (16 - 8 * c) & 0xff);
            EXPECT_NEAR(static_cast<uint8_t>(rgb[at + c]), want, 24)
                << "frame " << e.frame << " at " << e.x << "," << e.y << " component " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoTest,
                         ::testing::Values(VideoCase{"mkv", "flac"}, VideoCase{"mp4", "aac"}),
                         [](const auto& p) { return std::string(p.param.ext); });

TEST(VideoTest, TheSoundLastsAsLongAsThePictures) {
    TempDir dir;
    capture::VideoSettings s;
    s.path = dir / "d.mkv";
    s.scale = 1;
    s.fps = 30;
    s.rate = 44100;
    capture::VideoRecorder video;
    std::string error;
    ASSERT_TRUE(video.open(s, error)) << error;
    // 0.7 s of run: 21 frames of 1/30 s; the sound given covers only the first 0.1 s.
    std::vector<int16_t> sound(2 * 4410, 1000);
    ASSERT_TRUE(video.audio(0, sound.data(), 4410, error)) << error;
    ASSERT_TRUE(video.finish(0.7, error)) << error;
    EXPECT_EQ(video.frames_written(), 21u);
    EXPECT_EQ(Probe(s.path, "v:0", "nb_read_frames"), "nb_read_frames=21\n");
    const capture_test::Outcome decoded =
        RunProgram({"ffmpeg", "-v", "error", "-i", s.path, "-map", "0:a", "-f", "s16le", "-"});
    // 21 frames of 1470 sample frames, two channels of two bytes each
    EXPECT_EQ(decoded.out.size(), 21u * 1470 * 2 * 2);
}

struct BadVideo {
    const char* name;
    const char* path;
    const char* message;
};

class VideoOpenTest : public ::testing::TestWithParam<BadVideo> {};

TEST_P(VideoOpenTest, AnOutputThatCannotBeMadeIsRefusedAtOnce) {
    capture::VideoSettings s;
    s.path = GetParam().path;
    capture::VideoRecorder video;
    std::string error;
    EXPECT_FALSE(video.open(s, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_FALSE(video.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VideoOpenTest,
    ::testing::Values(BadVideo{"UnknownContainer", "/tmp/x.avi", "no container"},
                      BadVideo{"NoExtension", "/tmp/video", "no container"},
                      BadVideo{"MissingFolder", "/nonexistent/folder/x.mkv", "cannot write"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VideoOpenTest, AMissingFfmpegIsNamed) {
    TempDir dir;
    capture::VideoSettings s;
    s.path = dir / "x.mkv";
    s.ffmpeg = "no-such-ffmpeg-program";
    capture::VideoRecorder video;
    std::string error;
    EXPECT_FALSE(video.open(s, error));
    EXPECT_NE(error.find("cannot run no-such-ffmpeg-program"), std::string::npos) << error;
    // ...with where this system's user gets ffmpeg.
    EXPECT_NE(error.find(os::HowToGet("ffmpeg", "ffmpeg")), std::string::npos) << error;
}

TEST(AudioCodecTest, TheExtensionChoosesTheSoundCodec) {
    EXPECT_EQ(capture::AudioCodecFor("a/b.mkv"), "flac");
    EXPECT_EQ(capture::AudioCodecFor("b.MP4"), "aac");
    EXPECT_EQ(capture::AudioCodecFor("b.mov"), "aac");
    EXPECT_EQ(capture::AudioCodecFor("b.webm"), "");
}

} // namespace
