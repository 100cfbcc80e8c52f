// GoogleTest entry point for the test binaries that use JUCE: the message manager lives for the
// whole run and the main thread is the message thread, as in a host.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <cstdio>
 #include <dlfcn.h>
 #include <set>
 #include <utility>

namespace
{
// Xlib's default error handler ends the process. A plug-in build of JUCE installs none of its own,
// and under a display without a window manager JUCE's windows (the editor, its file dialog) set
// properties whose atoms do not exist there, which Xlib reports as BadAtom. Such errors are
// harmless for the tests, so they are reported and ignored. The handler goes into the libX11 that
// JUCE loads at run time, so the tests need not link it.
int reportXError(Display*, XErrorEvent* event)
{
    // Each kind once: a window without a window manager repeats the same few.
    static std::set<std::pair<int, int>> reported;

    if (reported.insert({ (int) event->error_code, (int) event->request_code }).second)
        std::fprintf(stderr, "ignoring X error %d of request %d\n", (int) event->error_code, (int) event->request_code);

    return 0;
}

void ignoreXErrors()
{
    using SetHandler = XErrorHandler (*)(XErrorHandler);

    if (auto* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            setHandler(reportXError);
}
} // namespace
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
   #if JUCE_LINUX
    ignoreXErrors();
   #endif
    return RUN_ALL_TESTS();
}
