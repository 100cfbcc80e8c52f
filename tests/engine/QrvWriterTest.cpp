#include "QrvWriter.h"

#include "LstmModel.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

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

std::string demoNetworkPath() { return std::string(KELVORIN_SOURCE_DIR) + "/resources/DemoNetwork.qrv"; }

std::string readText(const std::string& path)
{
    const auto bytes = qrv::readFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

/** The command in the fenced block that follows the first line holding marker, its lines joined
    where they end in a backslash. Empty when there is no such block. */
std::string documentedCommand(const std::string& text, const std::string& marker)
{
    const auto markerAt = text.find(marker);
    if (markerAt == std::string::npos)
        return {};
    const auto fence = text.find("```", markerAt);
    if (fence == std::string::npos)
        return {};
    const auto begin = text.find('\n', fence);
    const auto end = text.find("```", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};

    std::string command;
    for (std::size_t i = begin + 1; i < end; ++i)
    {
        if (text[i] == '\\' && i + 1 < end && text[i + 1] == '\n')
            ++i;
        else if (text[i] != '\n')
            command += text[i];
    }
    return command;
}

/** The words of a shell command line: blanks separate them, double quotes group them. */
std::vector<std::string> shellWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line)
    {
        if (c == '"')
        {
            quoted = !quoted;
            inWord = true;
        }
        else if (!quoted && (c == ' ' || c == '\t'))
        {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

/** Runs a program with these arguments (the first is its path) and waits for it; its exit
    status, or -1 when it could not be started or did not exit normally. */
int runProgram(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

    // Settling to zero sets the output bias and changes nothing else.
    qrv::RandomNetworkOptions settling;
    settling.settleToZero = true;
    auto settled = qrv::makeRandomNetwork(42, settling);
    EXPECT_EQ(qrv::makeRandomNetwork(42).lstmBlock[1200], 0.0f);
    EXPECT_NE(settled.lstmBlock[1200], 0.0f);
    settled.lstmBlock[1200] = 0.0f;
    EXPECT_EQ(settled.toBytes(), qrv::makeRandomNetwork(42).toBytes());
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
    // The command as tools/qrv/README.md gives it, run from the build directory: the tool is
    // ours, the output goes to a file of the test's own instead of over the committed one.
    const auto readme = readText(std::string(KELVORIN_SOURCE_DIR) + "/tools/qrv/README.md");
    auto words = shellWords(documentedCommand(readme, "`resources/DemoNetwork.qrv` is made with"));
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words.front(), "./qrv-writer");
    EXPECT_EQ(words.back(), "../resources/DemoNetwork.qrv");

    const UniqueTemporaryFile output;
    words.front() = KELVORIN_QRV_WRITER;
    words.back() = output.path;
    ASSERT_EQ(runProgram(words), 0);

    const auto made = qrv::readFileBytes(output.path);
    const auto committed = qrv::readFileBytes(demoNetworkPath());
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(*made, *committed);
}

TEST(QrvWriterTest, DemoNetworkIsSilentForSilence)
{
    // With silence in, the chain hands the cell zeros (the pre-shaper's tanh of 0 is 0, and a
    // filter of zeros gives zeros), and what follows the cell (output gain, post-filter) only
    // scales what the cell puts out. The cell comes to rest within the loader's warm-up (one
    // second of steps, 44100 at the lowest usual rate); at rest the dense sum s is the same float
    // on every step, the file's bias is -s, and s + -s is exactly 0 in floating point. So the
    // output is exactly 0, not merely small.
    const auto bytes = qrv::readFileBytes(demoNetworkPath());
    ASSERT_TRUE(bytes.has_value());
    const auto network = qrv::parse(*bytes);
    ASSERT_TRUE(network.has_value());

    LstmModel model;
    model.loadFromFileBlock(network->lstmBlock.data());
    EXPECT_NE(model.outputBias, 0.0f);

    for (int step = 0; step < 44100; ++step)
        model.processSample(0.0f);

    for (int step = 0; step < 48000; ++step)
        ASSERT_EQ(model.processSample(0.0f), 0.0f) << "step " << step << " after the warm-up";
}
