#pragma once

#include "QrvWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

// Network files for the tests that use JUCE: every test writes the fixtures it needs into a fresh
// folder of its own, deleted when the folder object goes.
namespace testfiles
{
class Folder
{
public:
    Folder() : folder(juce::File::createTempFile("kelvorin-test"))
    {
        folder.createDirectory();
    }

    ~Folder() { folder.deleteRecursively(); }

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    juce::File write(const qrv::Network& network, const juce::String& name, const qrv::WriteOptions& options = {}) const
    {
        auto file = folder.getChildFile(name);
        EXPECT_TRUE(network.writeFile(file.getFullPathName().toStdString(), options)) << name;
        return file;
    }

    juce::File writeBytes(const std::vector<std::uint8_t>& bytes, const juce::String& name) const
    {
        auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size())) << name;
        return file;
    }

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

/** The saved state's XML text as the processor writes it: three parameter values and the path of
    the network to load. */
inline juce::String stateXml(float input, float gain, float output, const juce::String& networkPath,
                             const juce::String& root = "KelvorinQRV")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + "><PARAM id=\"Input\" value=\"" + juce::String(input)
         + "\"/><PARAM id=\"Gain\" value=\"" + juce::String(gain) + "\"/><PARAM id=\"Output\" value=\""
         + juce::String(output) + "\"/><TextNode NetworkPath=\"" + networkPath + "\"/></" + root + ">";
}

/** A network for comparing the whole chain with the reference, in which every tap shows:
    - filters with a leading unit tap and a few echoes up to the very last tap, on both sides of
      the first 64 pre-filter taps and of the first 256 post-filter taps. The echoes add up to less
      than the leading tap, so the filters are minimum phase already and keep their echoes through
      the conversion of model types up to 9.
    - the writer's random cell, made to forget fast (forget gates at one half on silence) and to
      feed back little (recurrent weights a quarter), so that even in the worst case a rounding
      error of the float cell shrinks from step to step and the reference's bound stays small. */
inline qrv::Network longTailNetwork(std::uint32_t seed, std::int8_t modelType, bool skipConnection,
                                    std::size_t postTaps = 3000)
{
    auto network = qrv::makeRandomNetwork(seed, { modelType, 1, skipConnection });

    for (int j = 0; j < LstmModel::gateRows; ++j)
    {
        for (int k = 1; k < LstmModel::inputSize; ++k)
            network.weight(k, j) *= 0.25f;

        if (j / LstmModel::hiddenSize == 1)
            network.blockValue(LstmModel::fileBiasOffset + j) = 0.0f;
    }

    const auto echoes = [](std::size_t length, std::initializer_list<std::pair<std::size_t, float>> taps) {
        std::vector<float> filter(length, 0.0f);
        filter[0] = 1.0f;
        for (const auto& [position, value] : taps)
            filter.at(position) = value;
        return filter;
    };

    const auto last = postTaps - 1;
    network.preFilterTaps = echoes(QrvFileFormat::preFilterTaps, { { 37, 0.2f }, { 64, -0.25f }, { 100, 0.15f }, { 127, 0.3f } });
    network.postFilterTaps = echoes(postTaps, { { 200, 0.15f }, { 256, -0.2f }, { last / 3, 0.2f }, { 2 * last / 3, -0.15f }, { last, 0.2f } });
    return network;
}

/** A network whose cell ignores its input and always answers `output`, with a post-filter that
    scales by `postGain` over `postTaps` taps (only the first is non-zero). The chain then gives
    output * postGain for every sample, whatever the input: a torn hand-off shows as another value. */
inline qrv::Network constantNetwork(float output, float postGain, std::size_t postTaps = 1, std::int8_t modelType = 15)
{
    qrv::Network network;
    network.modelType = modelType;
    network.blockValue(LstmModel::fileOutputBiasIndex) = output;
    network.postFilterTaps.assign(postTaps, 0.0f);
    network.postFilterTaps[0] = postGain;
    return network;
}
} // namespace testfiles
