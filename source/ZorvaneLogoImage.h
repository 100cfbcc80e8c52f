#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The maker's logo: a vector mark in light grey on the darkest grey, fitted to whatever size the
    editor gives the component. No image is ever set on the base; the path is parsed once and then
    only rescaled. Message thread only. */
class ZorvaneLogoImage : public juce::ImageComponent
{
public:
    ZorvaneLogoImage();
    ~ZorvaneLogoImage() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    /** The path as last fitted, in component coordinates. */
    const juce::Path& getLogoPath() const noexcept { return logoPath; }

private:
    juce::String logoPathData;
    juce::Path logoPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZorvaneLogoImage)
};
