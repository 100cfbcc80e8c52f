// qrv-writer: writes a random ".qrv" network file, or prints the fields of an existing one.
//
//   qrv-writer write [--seed S] [--model-type T] [--post-taps N] [--skip] [--settle-to-zero]
//                    [--text0 TEXT] ... [--text4 TEXT] OUTPUT.qrv
//   qrv-writer read FILE.qrv

#include "QrvWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Exit status 2 marks a usage error, distinct from the status 1 returned for read and write
// failures.
int usage()
{
    std::fprintf(stderr,
                 "usage:\n"
                 "  qrv-writer write [--seed S] [--model-type T] [--post-taps N] [--skip] [--settle-to-zero]\n"
                 "                   [--text0 TEXT] ... [--text4 TEXT] OUTPUT.qrv\n"
                 "  qrv-writer read FILE.qrv\n");
    return 2;
}

bool parseInteger(const char* text, long long low, long long high, long long& value)
{
    char* end = nullptr;
    // Base 10 only. The whole string must be consumed and the value must lie in the inclusive
    // range, so an empty string, "12x" or an out-of-range value fails and leaves value untouched.
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Receives only the arguments after "write". Defaults match RandomNetworkOptions, and seed 1 is
// used when --seed is absent.
int writeCommand(int argc, char** argv)
{
    long long seed = 1;
    long long modelType = 0;
    long long postTaps = 2048;
    bool skip = false;
    bool settleToZero = false;
    std::array<std::string, QrvFileFormat::textFieldCount> texts;
    const char* output = nullptr;

    for (int i = 0; i < argc; ++i)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;

        // If a value is missing or fails to parse, this branch is skipped. Because the option
        // starts with "--", it then falls through to the error branch instead of being taken as
        // the output path.
        if (option == "--seed" && hasValue && parseInteger(argv[i + 1], 0, 0xffffffffLL, seed))
            ++i;
        else if (option == "--model-type" && hasValue && parseInteger(argv[i + 1], -128, 127, modelType))
            ++i;
        else if (option == "--post-taps" && hasValue && parseInteger(argv[i + 1], 0, 1LL << 28, postTaps))
            ++i;
        else if (option == "--skip")
            skip = true;
        else if (option == "--settle-to-zero")
            settleToZero = true;
        else if (option.size() == 7 && option.compare(0, 6, "--text") == 0 && option[6] >= '0' && option[6] <= '4' && hasValue)
            texts[static_cast<std::size_t>(option[6] - '0')] = argv[++i];
        else if (option.compare(0, 2, "--") != 0 && output == nullptr)
            output = argv[i];
        else
        {
            std::fprintf(stderr, "qrv-writer: bad option or value: %s\n", argv[i]);
            return usage();
        }
    }

    if (output == nullptr)
        return usage();

    qrv::RandomNetworkOptions options;
    options.modelType = static_cast<std::int8_t>(modelType);
    options.postFilterTaps = static_cast<std::size_t>(postTaps);
    options.skipConnection = skip;
    options.settleToZero = settleToZero;

    auto network = qrv::makeRandomNetwork(static_cast<std::uint32_t>(seed), options);
    // Texts are set after generation, so they consume no random draws and leave the network's
    // values unchanged for a given seed.
    network.texts = texts;

    if (!network.writeFile(output))
    {
        std::fprintf(stderr, "qrv-writer: cannot write %s\n", output);
        return 1;
    }
    return 0;
}

std::string printable(const std::string& text)
{
    std::string result;
    for (unsigned char c : text)
    {
        // The backslash is escaped along with non-printing bytes, so "\x" in the output always
        // marks an escape. For example, byte 0xE9 prints as \xe9.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            result += static_cast<char>(c);
        else
        {
            // Holds the four characters of "\xNN" plus the terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            result += escaped;
        }
    }
    return result;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes)
{
    std::string result;
    for (auto b : bytes)
    {
        // Two hex digits plus the terminator.
        char digits[4];
        std::snprintf(digits, sizeof(digits), "%02x", b);
        result += digits;
    }
    return result;
}

int readCommand(const char* path)
{
    const auto bytes = qrv::readFileBytes(path);
    if (!bytes)
    {
        std::fprintf(stderr, "qrv-writer: cannot read %s\n", path);
        return 1;
    }

    const auto network = qrv::parse(*bytes);
    if (!network)
    {
        std::fprintf(stderr, "qrv-writer: %s has %zu bytes, too short for the fixed part of %zu\n", path,
                     bytes->size(), QrvFileFormat::postFilterOffset);
        return 1;
    }

    std::printf("file size       %zu bytes\n", bytes->size());
    std::printf("model type      %d\n", static_cast<int>(network->modelType));
    for (std::size_t i = 0; i < QrvFileFormat::textFieldCount; ++i)
    {
        const auto field = QrvFileFormat::textFields[i];
        // getText stops at a zero byte, so a text shorter than its field means a zero was found. A
        // text filling the whole field means none was: with a 16-byte field, a 16-character text
        // is flagged.
        const bool terminated = network->texts[i].size() < field.size;
        std::printf("text %zu          \"%s\"%s\n", i, printable(network->texts[i]).c_str(),
                    terminated ? "" : " (no zero byte in its field)");
    }
    std::printf("header 0-3      %s\n", hex(network->leadingBytes).c_str());
    std::printf("header 80-95    %s\n", hex(network->reservedBytes).c_str());

    const auto& block = network->lstmBlock;
    std::printf("drive           %.9g\n", static_cast<double>(block[LstmModel::fileDriveIndex]));
    std::printf("skip flag       %.9g\n", static_cast<double>(block[LstmModel::fileSkipFlagIndex]));
    std::printf("output bias     %.9g\n", static_cast<double>(block[LstmModel::fileOutputBiasIndex]));
    std::printf("reserved        %.9g\n", static_cast<double>(block[LstmModel::fileReservedIndex]));
    std::printf("pre-filter      %zu taps, first in time %.9g\n", network->preFilterTaps.size(),
                static_cast<double>(network->preFilterTaps.front()));
    std::printf("post-filter     %zu taps\n", network->postFilterTaps.size());
    // The remainder beyond a multiple of four is the partial float that parse leaves out of the
    // post-filter.
    if (bytes->size() % QrvFileFormat::floatSize != 0)
        std::printf("ignored bytes   %zu after the last whole float\n", bytes->size() % QrvFileFormat::floatSize);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // "write" accepts any number of following arguments, while "read" requires exactly one path;
    // anything else prints usage.
    if (argc >= 2 && std::strcmp(argv[1], "write") == 0)
        return writeCommand(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return readCommand(argv[2]);
    return usage();
}
