// The bundle's editor as a host opens it: through JUCE's VST3 hosting, embedded in a window on the
// X server (Xvfb in CI), captured from the screen and closed again.

#include "BundleUnderTest.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// What the X server shows inside a window, as a JUCE image.
juce::Image captureWindow(Display* display, ::Window window, int width, int height)
{
    const auto root = DefaultRootWindow(display);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);

    XImage* image = XGetImage(display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    juce::Image result(juce::Image::RGB, width, height, true);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const auto pixel = XGetPixel(image, column, row);
            result.setPixelAt(column, row,
                              juce::Colour((juce::uint8) ((pixel & image->red_mask) >> 16),
                                           (juce::uint8) ((pixel & image->green_mask) >> 8),
                                           (juce::uint8) (pixel & image->blue_mask)));
        }

    XDestroyImage(image);
    return result;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

TEST(HostedEditor, OpensAtItsFixedSizeShowsThePaletteAndCloses)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X server (the test scripts run this under Xvfb)";

    // Without a window manager some window-property requests fail harmlessly; Xlib's default
    // handler would end the process.
    XSetErrorHandler(ignoreXErrors);

    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    ASSERT_TRUE(plugin.hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->getHeight(), 320);

    editor->setTopLeftPosition(40, 40);
    editor->addToDesktop(0);
    editor->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);

    XSync(display, False);
    const auto window = (::Window) (juce::pointer_sized_uint) editor->getWindowHandle();
    ASSERT_NE(window, 0u);
    const auto shot = captureWindow(display, window, editor->getWidth(), editor->getHeight());
    ASSERT_TRUE(shot.isValid());

    const auto file = testbundle::outputFolder().getChildFile("hosted-editor.png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(shot, out);
    out.flush();

    // The window background (between the knobs and the load button) and the title's background.
    EXPECT_EQ(shot.getPixelAt(2, 157).getARGB(), 0xff36383fu);
    EXPECT_EQ(shot.getPixelAt(62, 2).getARGB(), 0xff2f3136u);

    editor->removeFromDesktop();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    XCloseDisplay(display);
}
