// The logo component: its path fitted into whatever size the editor gives it, on the dark corner.

#include "ZorvaneLogoImage.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour lightGrey { 0xffcccccc };
const juce::Colour darkestGrey { 0xff2f3136 };

void expectSameBounds(juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_NEAR(actual.getX(), expected.getX(), 1.0e-3f);
    EXPECT_NEAR(actual.getY(), expected.getY(), 1.0e-3f);
    EXPECT_NEAR(actual.getWidth(), expected.getWidth(), 1.0e-3f);
    EXPECT_NEAR(actual.getHeight(), expected.getHeight(), 1.0e-3f);
}
} // namespace

TEST(ZorvaneLogo, PathFitsTheHeaderCornerCentred)
{
    ZorvaneLogoImage logo;
    const auto unfitted = logo.getLogoPath().getBounds();
    ASSERT_GT(unfitted.getWidth(), 0.0f);
    ASSERT_GT(unfitted.getHeight(), 0.0f);
    EXPECT_TRUE(logo.getLogoPath().isUsingNonZeroWinding());

    struct Case
    {
        int width, height;
    };

    // The header corner, a much wider strip, a tall one, and a square.
    const Case cases[] { { 60, 30 }, { 300, 30 }, { 30, 200 }, { 50, 50 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        logo.setSize(c.width, c.height);
        const auto fitted = logo.getLogoPath().getBounds();
        const juce::Rectangle<float> area(2.0f, 2.0f, (float) c.width - 4.0f, (float) c.height - 4.0f);

        // Scaled without distortion, until it meets two opposite sides of the area, and centred.
        EXPECT_NEAR(fitted.getWidth() / fitted.getHeight(), unfitted.getWidth() / unfitted.getHeight(), 1.0e-4f);
        const bool fillsWidth = std::abs(fitted.getWidth() - area.getWidth()) < 1.0e-3f;
        const bool fillsHeight = std::abs(fitted.getHeight() - area.getHeight()) < 1.0e-3f;
        EXPECT_TRUE(fillsWidth || fillsHeight);
        EXPECT_LE(fitted.getWidth(), area.getWidth() + 1.0e-3f);
        EXPECT_LE(fitted.getHeight(), area.getHeight() + 1.0e-3f);
        EXPECT_NEAR(fitted.getCentreX(), area.getCentreX(), 1.0e-3f);
        EXPECT_NEAR(fitted.getCentreY(), area.getCentreY(), 1.0e-3f);
    }
}

TEST(ZorvaneLogo, TinySizesLeaveThePathAloneUntilItGrowsAgain)
{
    ZorvaneLogoImage logo;
    logo.setSize(60, 30);
    const auto first = logo.getLogoPath().getBounds();

    const std::pair<int, int> tinySizes[] { { 4, 30 }, { 60, 4 }, { 3, 3 }, { 0, 0 } };
    for (const auto& [width, height] : tinySizes)
    {
        SCOPED_TRACE(juce::String(width) + " x " + juce::String(height));
        logo.setSize(width, height);
        expectSameBounds(logo.getLogoPath().getBounds(), first);
    }

    logo.setSize(5, 30);
    EXPECT_NEAR(logo.getLogoPath().getBounds().getWidth(), 1.0f, 1.0e-4f);
}

TEST(ZorvaneLogo, RefittingBackToASizeGivesTheFirstPicture)
{
    ZorvaneLogoImage logo;
    logo.setSize(60, 30);
    const auto first = logo.getLogoPath().getBounds();
    const auto firstImage = logo.createComponentSnapshot(logo.getLocalBounds(), true, 1.0f);

    for (const auto& [width, height] : { std::pair { 17, 93 }, { 400, 50 }, { 6, 6 }, { 1000, 1000 } })
        logo.setSize(width, height);

    logo.setSize(60, 30);
    expectSameBounds(logo.getLogoPath().getBounds(), first);

    // The same pixels, give or take a rounding step of the edge smoothing.
    const auto again = logo.createComponentSnapshot(logo.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            EXPECT_NEAR(again.getPixelAt(x, y).getBrightness(), firstImage.getPixelAt(x, y).getBrightness(), 0.02f)
                << x << ", " << y;
}

TEST(ZorvaneLogo, WideStripShowsTheMarkCentredOnTheDarkBackground)
{
    ZorvaneLogoImage logo;
    logo.setSize(300, 30);
    const auto image = logo.createComponentSnapshot(logo.getLocalBounds(), true, 1.0f);
    const auto fitted = logo.getLogoPath().getBounds();

    // Full height of the inner area, the dark grey left and right of it.
    EXPECT_NEAR(fitted.getHeight(), 26.0f, 1.0e-3f);
    EXPECT_NEAR(fitted.getCentreX(), 150.0f, 1.0e-3f);

    for (int y = 0; y < 30; ++y)
    {
        EXPECT_EQ(image.getPixelAt(0, y), darkestGrey);
        EXPECT_EQ(image.getPixelAt((int) fitted.getX() - 2, y), darkestGrey);
        EXPECT_EQ(image.getPixelAt((int) fitted.getRight() + 2, y), darkestGrey);
        EXPECT_EQ(image.getPixelAt(299, y), darkestGrey);
    }

    // The mark's centre lies on its diagonal stroke, filled in light grey.
    EXPECT_EQ(image.getPixelAt(150, 15), lightGrey);
}
