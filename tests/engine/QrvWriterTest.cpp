#include "QrvWriter.h"

#include "LstmModel.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Offsets written out as the file format lays them down, independent of the shared constants.
constexpr std::size_t modelTypeAt = 15;
constexpr std::size_t lstmBlockAt = 112;
constexpr std::size_t preFilterAt = 4928;
constexpr std::size_t postFilterAt = 5440;

struct FieldAt
{
    std::size_t offset;
    std::size_t size;
};
constexpr FieldAt fieldsAt[5] = { { 4, 11 }, { 16, 32 }, { 48, 16 }, { 64, 16 }, { 96, 16 } };

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes.at(offset))
                               | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8
                               | static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16
                               | static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

/** Every float of the network distinct and recognisable by its position. */
qrv::Network numberedNetwork(std::size_t postTaps)
{
    qrv::Network net;
    for (std::size_t i = 0; i < net.lstmBlock.size(); ++i)
        net.lstmBlock[i] = 1000.0f + static_cast<float>(i);
    for (std::size_t i = 0; i < net.preFilterTaps.size(); ++i)
        net.preFilterTaps[i] = -1.0f - static_cast<float>(i);
    net.postFilterTaps.resize(postTaps);
    for (std::size_t i = 0; i < postTaps; ++i)
        net.postFilterTaps[i] = 0.5f + static_cast<float>(i);
    return net;
}

std::string fieldBytes(const std::vector<std::uint8_t>& bytes, FieldAt field)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(field.offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size));
}

std::string sourceDirectory() { return KELVORIN_SOURCE_DIR; }

/** A new, empty file of its own in the temporary folder, removed again at the end of the scope:
    test processes that run side by side never write to each other's file. */
struct UniqueTemporaryFile
{
    UniqueTemporaryFile()
    {
        std::string pattern = ::testing::TempDir() + "qrv_writer_test_XXXXXX";
        const int descriptor = ::mkstemp(pattern.data());
        if (descriptor < 0)
            throw std::runtime_error("cannot make a temporary file from " + pattern);
        ::close(descriptor);
        path = pattern;
    }

    ~UniqueTemporaryFile() { std::remove(path.c_str()); }

    UniqueTemporaryFile(const UniqueTemporaryFile&) = delete;
    UniqueTemporaryFile& operator=(const UniqueTemporaryFile&) = delete;

    std::string path;
};
} // namespace

TEST(QrvWriterTest, PlacesEveryPartAtItsOffset)
{
    auto net = numberedNetwork(5);
    net.modelType = -1;
    net.leadingBytes = { 0xde, 0xad, 0xbe, 0xef };
    for (std::size_t i = 0; i < net.reservedBytes.size(); ++i)
        net.reservedBytes[i] = static_cast<std::uint8_t>(0xa0 + i);

    const auto bytes = net.toBytes();
    ASSERT_EQ(bytes.size(), postFilterAt + 4 * 5);

    EXPECT_EQ(bytes[modelTypeAt], 0xff);
    EXPECT_EQ(bytes[0], 0xde);
    EXPECT_EQ(bytes[3], 0xef);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[80 + i], 0xa0 + i);

    // Little-endian binary32: 1000.0f is 0x447a0000.
    EXPECT_EQ(bytes[lstmBlockAt + 0], 0x00);
    EXPECT_EQ(bytes[lstmBlockAt + 2], 0x7a);
    EXPECT_EQ(bytes[lstmBlockAt + 3], 0x44);

    for (std::size_t i = 0; i < 1204; ++i)
        ASSERT_EQ(floatAt(bytes, lstmBlockAt + 4 * i), 1000.0f + static_cast<float>(i)) << i;

    // The pre-filter is stored last tap first.
    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_EQ(floatAt(bytes, preFilterAt + 4 * i), net.preFilterTaps[127 - i]) << i;

    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(floatAt(bytes, postFilterAt + 4 * i), 0.5f + static_cast<float>(i));
}

TEST(QrvWriterTest, WritesTextFieldsTerminatedUnlessAskedNotTo)
{
    struct Case
    {
        const char* what;
        std::size_t field;
        std::string text;
        bool unterminated;
        std::string expectedField;
    };

    const std::string zeros16(16, '\0');
    const Case cases[] = {
        { "short text, zero padded", 0, "DEMO", false, std::string("DEMO") + std::string(7, '\0') },
        { "empty text", 2, "", false, zeros16 },
        { "text at capacity keeps its zero", 0, "ABCDEFGHIJ", false, std::string("ABCDEFGHIJ") + '\0' },
        { "longer text is cut to capacity", 3, "0123456789abcdefXYZ", false, std::string("0123456789abcde") + '\0' },
        { "Latin-1 byte kept", 4, "caf\xe9", false, std::string("caf\xe9") + std::string(12, '\0') },
        { "unterminated, padded with spaces", 1, "NAME", true, std::string("NAME") + std::string(28, ' ') },
        { "unterminated, cut to the field", 0, "ABCDEFGHIJKLMN", true, "ABCDEFGHIJK" },
    };

    for (const auto& c : cases)
    {
        auto net = numberedNetwork(1);
        net.texts[c.field] = c.text;
        qrv::WriteOptions options;
        options.unterminatedTexts[c.field] = c.unterminated;

        const auto bytes = net.toBytes(options);
        EXPECT_EQ(fieldBytes(bytes, fieldsAt[c.field]), c.expectedField) << c.what;
        EXPECT_EQ(bytes[modelTypeAt], 0) << c.what; // never overwritten by field 0
    }
}

TEST(QrvWriterTest, MalformedOptionsShapeTheFileSize)
{
    struct Case
    {
        const char* what;
        std::size_t postTaps;
        std::vector<std::uint8_t> trailing;
        std::optional<std::size_t> truncateTo;
        std::size_t expectedSize;
        std::size_t expectedTapsReadBack;
    };

    const Case cases[] = {
        { "smallest well-formed file", 1, {}, std::nullopt, 5444, 1 },
        { "three bytes after the last float", 1, { 1, 2, 3 }, std::nullopt, 5447, 1 },
        { "no post-filter", 0, {}, std::nullopt, 5440, 0 },
        { "truncated inside the post-filter", 10, {}, 5450, 5450, 2 },
        { "truncation beyond the end changes nothing", 2, {}, 9000, 5448, 2 },
        { "truncated inside the fixed part", 2, {}, 1000, 1000, 0 },
    };

    for (const auto& c : cases)
    {
        const auto net = numberedNetwork(c.postTaps);
        qrv::WriteOptions options;
        options.trailingBytes = c.trailing;
        options.truncateTo = c.truncateTo;

        const auto bytes = net.toBytes(options);
        EXPECT_EQ(bytes.size(), c.expectedSize) << c.what;

        const auto readBack = qrv::parse(bytes);
        if (c.expectedSize < 5440)
        {
            EXPECT_FALSE(readBack.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(readBack.has_value()) << c.what;
        EXPECT_EQ(readBack->postFilterTaps.size(), c.expectedTapsReadBack) << c.what;
        if (!c.trailing.empty())
        {
            EXPECT_EQ(bytes[5444], c.trailing[0]) << c.what;
        }
    }
}

TEST(QrvWriterTest, RefusesBlocksOfTheWrongSize)
{
    auto shortBlock = numberedNetwork(1);
    shortBlock.lstmBlock.pop_back();
    EXPECT_THROW(shortBlock.toBytes(), std::invalid_argument);

    auto longPreFilter = numberedNetwork(1);
    longPreFilter.preFilterTaps.push_back(0.0f);
    EXPECT_THROW(longPreFilter.toBytes(), std::invalid_argument);
}

TEST(QrvWriterTest, ParseReadsBackWhatWasWritten)
{
    auto net = qrv::makeRandomNetwork(77);
    net.modelType = -128;
    net.texts = { "A", "Twenty-five characters ok", "", "x\xff", "last one" };
    net.leadingBytes = { 1, 2, 3, 4 };
    net.reservedBytes[15] = 0x99;

    const auto back = qrv::parse(net.toBytes());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->modelType, -128);
    EXPECT_EQ(back->texts, net.texts);
    EXPECT_EQ(back->leadingBytes, net.leadingBytes);
    EXPECT_EQ(back->reservedBytes, net.reservedBytes);
    EXPECT_EQ(back->lstmBlock, net.lstmBlock);
    EXPECT_EQ(back->preFilterTaps, net.preFilterTaps);
    EXPECT_EQ(back->postFilterTaps, net.postFilterTaps);
}

TEST(QrvWriterTest, WritesAndReadsFiles)
{
    const UniqueTemporaryFile file;
    const auto net = qrv::makeRandomNetwork(5, { 3, 100, true });

    ASSERT_TRUE(net.writeFile(file.path));
    const auto bytes = qrv::readFileBytes(file.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, net.toBytes());

    EXPECT_FALSE(net.writeFile(::testing::TempDir() + "no/such/folder/file.qrv"));
    EXPECT_FALSE(qrv::readFileBytes(::testing::TempDir() + "no/such/folder/file.qrv").has_value());
}

TEST(QrvWriterTest, RandomNetworkIsReproducibleAndFollowsItsOptions)
{
    EXPECT_EQ(qrv::makeRandomNetwork(42).toBytes(), qrv::makeRandomNetwork(42).toBytes());
    EXPECT_NE(qrv::makeRandomNetwork(42).lstmBlock, qrv::makeRandomNetwork(43).lstmBlock);

    const auto net = qrv::makeRandomNetwork(42, { 17, 333, true });
    EXPECT_EQ(net.modelType, 17);
    EXPECT_EQ(net.postFilterTaps.size(), 333u);
    EXPECT_EQ(net.preFilterTaps.size(), 128u);
    EXPECT_NE(net.lstmBlock[1201], 0.0f);
    EXPECT_EQ(qrv::makeRandomNetwork(42).lstmBlock[1201], 0.0f);
}

TEST(QrvWriterTest, RandomNetworksAreStableAndAudible)
{
    // Full-scale noise for a second at 48 kHz: the output stays bounded and clearly non-silent,
    // and it settles back after the input stops.
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        const auto net = qrv::makeRandomNetwork(seed);
        LstmModel model;
        model.loadFromFileBlock(net.lstmBlock.data());

        std::uint32_t noise = seed;
        double energy = 0.0;
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n)
        {
            noise = noise * 1664525u + 1013904223u;
            const float x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            const double y = model.processSample(x);
            energy += y * y;
            peak = std::max(peak, std::abs(y));
        }

        float settled[2] = {};
        for (int n = 0; n < 4800; ++n)
            settled[n % 2] = model.processSample(0.0f);

        EXPECT_LT(peak, 8.0) << "seed " << seed;
        EXPECT_GT(std::sqrt(energy / 48000.0), 0.05) << "seed " << seed;
        EXPECT_NEAR(settled[0], settled[1], 1.0e-4f) << "seed " << seed; // no oscillation left
    }
}

TEST(QrvWriterTest, DemoNetworkIsWhatTheDocumentedCommandMakes)
{
    // tools/qrv/README.md: qrv-writer write --seed 1 --model-type 0 --post-taps 2048 ...
    const auto bytes = qrv::readFileBytes(sourceDirectory() + "/resources/DemoNetwork.qrv");
    ASSERT_TRUE(bytes.has_value());

    auto expected = qrv::makeRandomNetwork(1, { 0, 2048, false });
    expected.texts = { "DEMO", "Random demonstration network", "QRV-WRITER", "SEED 1", "2048 TAPS" };
    EXPECT_EQ(*bytes, expected.toBytes());
}
