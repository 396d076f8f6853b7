// Every sound the game names is a file in assets/sounds/ that the mixer can read (16-bit PCM
// WAV, short), and every file there is one the game plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/audio.hpp"
#include "prefs/sounds.hpp"

namespace fs = std::filesystem;

namespace {

// The other fields can be relied on only when ok is true, which needs a "fmt " chunk ahead of the
// data and a file long enough to hold all the data.
struct WavHead {
    bool ok = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0, dataBytes = 0;
};

uint32_t U32(const char* p) {
    // Reads little-endian whatever the host's byte order. The uint8_t casts matter because a plain
    // char may be signed: bytes 44 AC 00 00 must give 0xAC44 = 44100, and a negative AC would fill
    // the upper bits with ones.
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// Walks the chunks until the first "data" one. Any early return leaves ok false, as does running
// out of chunks.
WavHead ReadHead(const fs::path& file) {
    WavHead h;
    std::ifstream in(file, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4))
        return h;
    char chunk[8];
    bool fmt = false;
    while (in.read(chunk, 8)) {
        uint32_t size = U32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4)) {
            char f[16];
            if (size < 16 || !in.read(f, 16)) return h;
            h.format = uint16_t(uint8_t(f[0]) | uint8_t(f[1]) << 8);
            h.channels = uint16_t(uint8_t(f[2]) | uint8_t(f[3]) << 8);
            h.rate = U32(f + 4);
            h.bits = uint16_t(uint8_t(f[14]) | uint8_t(f[15]) << 8);
            // A longer format chunk carries extra fields: with size 18, the 2 bytes left are
            // skipped to reach the next chunk.
            in.seekg(size - 16, std::ios::cur);
            fmt = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            h.dataBytes = size;
            // The read position is now the first data byte. With a plain 44-byte head and 1000
            // data bytes, the file must hold at least 1044.
            h.ok = fmt && fs::file_size(file) >= size_t(in.tellg()) + size;
            return h;
        } else {
            in.seekg(size, std::ios::cur);
        }
    }
    return h;
}

TEST(SoundsTest, EveryNamedSoundIsAShortReadableFileAndEveryFileIsNamed) {
    fs::path dir = fs::path(HOSERUSH_TEST_ASSETS) / "sounds";
    std::set<std::string> named(hr::sounds::All.begin(), hr::sounds::All.end());
    EXPECT_TRUE(named.count(hr::Audio::kClickSound)) << "the buttons' click is one of them";
    for (const std::string& name : named) {
        WavHead h = ReadHead(dir / (name + ".wav"));
        // Stops here on a bad file, since the figures below would mean nothing.
        ASSERT_TRUE(h.ok) << name << ": no whole WAV file";
        EXPECT_EQ(h.format, 1) << name << ": PCM";
        EXPECT_EQ(h.bits, 16) << name;
        ASSERT_GT(h.rate, 0u);
        // Bytes divided by bytes per second: 88200 bytes at 22050 Hz, mono, 16 bits is 88200 /
        // 44100 = 2 seconds.
        double seconds = double(h.dataBytes) / (h.rate * h.channels * (h.bits / 8));
        EXPECT_GT(seconds, 0.02) << name;
        EXPECT_LE(seconds, 10) << name << ": small files, short loops";
    }
    // The other direction: a file left behind after its name is removed from the list fails here.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_TRUE(entry.path().extension() == ".wav" && named.count(entry.path().stem()))
            << entry.path().filename() << " is not a sound the game plays";
}

}  // namespace
