#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// The names that the processor, its saved state and the editor must agree on, and the palette.
// Everything here has internal linkage: each source file that includes this header holds its own
// copy, built during static initialisation before the host can reach any entry point.
struct pluginInfoStruct
{
    const juce::Identifier pluginName { "KelvorinQRV" };
    const juce::StringArray programNames { "Default" };
    const juce::StringArray parameterIDs { "Input", "Gain", "Output" };
    const juce::Identifier textNodeID { "TextNode" };
    const juce::Identifier networkPathID { "NetworkPath" };
};

static const pluginInfoStruct pluginInfo;

static const juce::Colour vantrelBlue { 0xff336699 };
static const juce::Colour kelvorinWhite { 0xfff5f5f5 };
static const juce::Colour kelvorinYellow { 0xffdaa520 };
static const juce::Colour kelvorinLightYellow { 0xffffd700 };
static const juce::Colour kelvorinLightGrey { 0xffcccccc };
static const juce::Colour kelvorinDarkGrey { 0xff36383f };
static const juce::Colour kelvorinDarkestGrey { 0xff2f3136 };
static const juce::Colour kelvorinBlack { 0xff252525 };
