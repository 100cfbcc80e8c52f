// The bundle's editor as a host opens it: through JUCE's VST3 hosting, embedded in a window on the
// X server (Xvfb in CI), captured from the plug-in's own window and closed again.
//
// The X server is shared with every other test that opens windows, so nothing here reads the
// screen: the host's window keeps its contents off-screen (backing store), the capture reads the
// plug-in's window itself, and what it shows counts only once the plug-in has painted it after the
// test marked it with a colour the editor never uses.

#include "BundleUnderTest.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace
{
// Drawn over the plug-in's window before it is asked to repaint; the editor's palette has no
// magenta, so a pixel of it means the plug-in has not painted there yet.
const juce::Colour unpainted { 0xffff00ffu };

juce::Colour colourOf(const XImage& image, unsigned long pixel)
{
    // Xvfb's 24-bit TrueColor visual: eight bits per channel, red highest.
    return juce::Colour((juce::uint8) ((pixel & image.red_mask) >> 16), (juce::uint8) ((pixel & image.green_mask) >> 8),
                        (juce::uint8) (pixel & image.blue_mask));
}

// What a window holds, read from the window itself: with backing store (see below) that is its
// own contents, whatever other windows lie over it.
juce::Image captureWindow(Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    XImage* image = XGetImage(display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    juce::Image result(juce::Image::RGB, attributes.width, attributes.height, true);
    for (int row = 0; row < attributes.height; ++row)
        for (int column = 0; column < attributes.width; ++column)
            result.setPixelAt(column, row, colourOf(*image, XGetPixel(image, column, row)));

    XDestroyImage(image);
    return result;
}

bool isViewable(Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The host's window holds the window in which the host embeds the plug-in's view, and that one
// holds the plug-in's own window, which the plug-in creates and paints itself. 0 until it is
// there and mapped.
::Window viewablePluginWindow(Display* display, ::Window hostWindow)
{
    std::function<::Window(::Window, int)> find = [&](::Window window, int depth) -> ::Window
    {
        if (depth == 2)
            return isViewable(display, window) ? window : 0;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;

        ::Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = find(children[i], depth + 1);

        if (children != nullptr)
            XFree(children);

        return found;
    };

    return find(hostWindow, 0);
}

bool holdsColour(const juce::Image& image, juce::Colour colour)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) == colour)
                return true;

    return false;
}

/** Runs the host's message loop (which also drives the plug-in's) until the condition holds; false
    if it still fails after a generous time. */
bool runUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 60000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    return true;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

TEST(HostedEditor, OpensAtItsFixedSizeShowsThePaletteAndCloses)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X server (the test scripts run this under Xvfb)";

    // Without a window manager some window-property requests fail harmlessly; Xlib's default
    // handler would end the process. A capture of a window that is not viewable fails the same way.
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
    const auto hostWindow = (::Window) (juce::pointer_sized_uint) editor->getWindowHandle();
    ASSERT_NE(hostWindow, 0u);

    // Backing store keeps the window's contents, its inner windows' included, off the screen, so
    // windows of other tests that overlap it neither hide it from the capture nor show in it.
    ASSERT_NE(DoesBackingStore(DefaultScreenOfDisplay(display)), NotUseful)
        << "this X server keeps no window contents off the screen; the capture would read the screen";
    XSetWindowAttributes keepContents {};
    keepContents.backing_store = WhenMapped;
    XChangeWindowAttributes(display, hostWindow, CWBackingStore, &keepContents);
    XSync(display, False);

    editor->setVisible(true);

    ::Window pluginWindow = 0;
    ASSERT_TRUE(runUntil([&] { return isViewable(display, hostWindow)
                                      && (pluginWindow = viewablePluginWindow(display, hostWindow)) != 0; }))
        << "the plug-in's window never appeared";

    // Whatever the window held when it was mapped (the backing store starts as a copy of the
    // screen beneath) is painted over, then the plug-in is asked to repaint all of it.
    XWindowAttributes pluginAttributes {};
    ASSERT_NE(XGetWindowAttributes(display, pluginWindow, &pluginAttributes), 0);
    XGCValues values {};
    values.foreground = (unsigned long) (unpainted.getARGB() & 0xffffffu);
    auto gc = XCreateGC(display, pluginWindow, GCForeground, &values);
    XFillRectangle(display, pluginWindow, gc, 0, 0, (unsigned) pluginAttributes.width,
                   (unsigned) pluginAttributes.height);
    XFreeGC(display, gc);
    XClearArea(display, pluginWindow, 0, 0, 0, 0, True);
    XSync(display, False);

    juce::Image shot;
    const bool painted = runUntil([&]
    {
        shot = captureWindow(display, pluginWindow);
        return shot.isValid() && ! holdsColour(shot, unpainted);
    });

    if (shot.isValid())
    {
        const auto file = testbundle::outputFolder().getChildFile("hosted-editor.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        juce::PNGImageFormat().writeImageToStream(shot, out);
        out.flush();
    }

    ASSERT_TRUE(painted) << "the plug-in never painted its whole window; the last capture is in hosted-editor.png";
    EXPECT_EQ(shot.getWidth(), 300);
    EXPECT_EQ(shot.getHeight(), 320);

    // The window background (between the knobs and the load button) and the title's background.
    EXPECT_EQ(shot.getPixelAt(2, 157).getARGB(), 0xff36383fu);
    EXPECT_EQ(shot.getPixelAt(62, 2).getARGB(), 0xff2f3136u);

    editor->removeFromDesktop();
    editor.reset();

    // What closing the editor posted is delivered before the plug-in goes.
    bool delivered = false;
    juce::MessageManager::callAsync([&delivered] { delivered = true; });
    EXPECT_TRUE(runUntil([&] { return delivered; }));
    XCloseDisplay(display);
}
