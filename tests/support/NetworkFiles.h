#pragma once

#include "QrvWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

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
