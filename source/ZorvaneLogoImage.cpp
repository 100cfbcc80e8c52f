#include "ZorvaneLogoImage.h"

#include "PluginInfo.h"

namespace
{
// A slanted Z with a short bar before its top stroke and another after its bottom stroke; the
// mark is point-symmetric about (54, 30) and 108 x 48 units, about the proportions of the header
// corner it sits in.
const char* const zorvaneMark = "M20 6H100L96 16L48 44H92L88 54H8L12 44L60 16H16Z"
                                "M4 6H16L12 16H0Z"
                                "M96 44H108L104 54H92Z";
} // namespace

ZorvaneLogoImage::ZorvaneLogoImage()
    : juce::ImageComponent(juce::String()), logoPathData(zorvaneMark),
      logoPath(juce::Drawable::parseSVGPath(logoPathData))
{
}

ZorvaneLogoImage::~ZorvaneLogoImage() = default;

void ZorvaneLogoImage::resized()
{
    const auto area = juce::Rectangle<int>(2, 2, juce::jmax(0, getWidth() - 4), juce::jmax(0, getHeight() - 4)).toFloat();
    const auto pathBounds = logoPath.getBounds();

    if (area.isEmpty() || pathBounds.getWidth() <= 0.0f || pathBounds.getHeight() <= 0.0f)
        return;

    // The path is refitted in place: each fit starts from the previous one, which gives the same
    // result for a given size (up to rounding) whatever sizes came before.
    logoPath.applyTransform(logoPath.getTransformToScaleToFit(area, true, juce::Justification::centred));
}

void ZorvaneLogoImage::paint(juce::Graphics& g)
{
    g.fillAll(kelvorinDarkestGrey);
    g.setColour(kelvorinLightGrey);
    g.fillPath(logoPath);
}
