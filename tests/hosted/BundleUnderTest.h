#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

// The bundle that this build produced (not the installed copy), and a fixture helper that loads it
// through JUCE's VST3 hosting as a DAW would.
namespace testbundle
{
inline juce::File binary() { return juce::File(KELVORIN_VST3_BINARY); }
inline juce::File bundle() { return kelvorinhost::bundleForPath(binary()); }

inline kelvorinhost::LoadedPlugin load(double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto loaded = kelvorinhost::loadPlugin(bundle(), sampleRate, blockSize, error);
    EXPECT_NE(loaded.instance, nullptr) << error;
    return loaded;
}

inline juce::File outputFolder()
{
    const juce::File folder(KELVORIN_TEST_OUTPUT_DIR);
    folder.createDirectory();
    return folder;
}
} // namespace testbundle
