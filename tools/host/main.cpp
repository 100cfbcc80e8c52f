// kelvorin-host: a command-line VST3 host. Loads a bundle, prints what it is, sets parameters,
// restores a saved state and renders a WAV file or a generated test signal through it.

#include "PluginHost.h"

#include <iostream>

namespace
{
// Printed to stderr whenever parsing fails.
const char* usage = R"(usage: kelvorin-host BUNDLE.vst3 [options]

  --describe               print the plug-in's description (default when nothing is rendered)
  --set NAME=VALUE         set a parameter from its text value, e.g. --set Gain=0.5 (repeatable)
  --state FILE             restore the component state from FILE (raw bytes as the plug-in saves them)
  --state-xml FILE         restore a state written as XML text (JUCE plug-ins keep their state as
                           binary XML: "VC2!", length, the text, a zero byte)
  --save-state FILE        write the component state after everything else to FILE
  --print-state            print the component state at the end (as XML when it is binary XML)
  --input FILE.wav         render this file
  --signal SPEC            or render a generated signal: sine[:freq[:amp]], noise[:amp], impulse, sweep[:amp]
  --seconds S              length of a generated signal (default 1)
  --rate HZ                sample rate (default 48000, or the input file's rate)
  --block N                maximum block size (default 512)
  --channels 1|2           layout: mono or stereo in and out (default 2)
  --output FILE.wav        where to write the rendered audio (32-bit float)
  --bypass                 switch the plug-in's bypass on while rendering
)";

// A sampleRate of 0 means no --rate was given. All paths are resolved against the working
// directory.
struct Options
{
    juce::File bundle, stateFile, stateXmlFile, saveStateFile, inputFile, outputFile;
    juce::StringPairArray parameters;
    // Keeps the --set names in command-line order, because parameters are applied in that order.
    // Repeating a name adds it to this list again, while the map keeps only the latest value, so
    // that value is applied each time.
    juce::StringArray parameterOrder;
    juce::String signal;
    double seconds = 1.0, sampleRate = 0.0;
    int blockSize = 512, channels = 2;
    bool describe = false, bypass = false, printState = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return false;

    // The first argument is always taken as the bundle.
    o.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // Consumes the next argument by advancing i. If there is none it gives an empty string,
        // which parses as 0: "--block" with no value then fails the final check, while "--seconds"
        // with no value means a zero-length signal.
        const auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        const auto file = [&]() { return juce::File::getCurrentWorkingDirectory().getChildFile(next()); };

        if (arg == "--describe")
            o.describe = true;
        else if (arg == "--bypass")
            o.bypass = true;
        else if (arg == "--print-state")
            o.printState = true;
        else if (arg == "--set")
        {
            const auto pair = next();
            if (! pair.containsChar('='))
                return false;
            // Splits at the first '=', so a value may itself contain '='.
            o.parameterOrder.add(pair.upToFirstOccurrenceOf("=", false, false));
            o.parameters.set(o.parameterOrder.strings.getLast(), pair.fromFirstOccurrenceOf("=", false, false));
        }
        else if (arg == "--state")
            o.stateFile = file();
        else if (arg == "--state-xml")
            o.stateXmlFile = file();
        else if (arg == "--save-state")
            o.saveStateFile = file();
        else if (arg == "--input")
            o.inputFile = file();
        else if (arg == "--output")
            o.outputFile = file();
        else if (arg == "--signal")
            o.signal = next();
        else if (arg == "--seconds")
            o.seconds = next().getDoubleValue();
        else if (arg == "--rate")
            o.sampleRate = next().getDoubleValue();
        else if (arg == "--block")
            o.blockSize = next().getIntValue();
        else if (arg == "--channels")
            o.channels = next().getIntValue();
        else
            return false;
    }

    // The ranges are checked only after every argument has been read.
    return o.blockSize > 0 && (o.channels == 1 || o.channels == 2) && o.seconds >= 0.0;
}

// Takes the loudest channel for each measure separately, so the peak and the RMS may come from
// different channels. Empty or silent audio reports the floor of gainToDecibels.
juce::String levels(const juce::AudioBuffer<float>& audio)
{
    const auto n = audio.getNumSamples();
    float peak = 0.0f, rms = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels() && n > 0; ++ch)
    {
        peak = juce::jmax(peak, audio.getMagnitude(ch, 0, n));
        rms = juce::jmax(rms, audio.getRMSLevel(ch, 0, n));
    }

    return "peak " + juce::Decibels::toString(juce::Decibels::gainToDecibels(peak)) + ", RMS "
         + juce::Decibels::toString(juce::Decibels::gainToDecibels(rms));
}

int fail(const juce::String& message)
{
    std::cerr << "kelvorin-host: " << message << std::endl;
    return 1;
}

// Audio is prepared before the plug-in is loaded, because a WAV file can decide the sample rate.
// After loading, the layout is set, then raw state, then XML state, then parameters, then bypass;
// so --set values override any restored state.
int run(const Options& o)
{
    juce::AudioBuffer<float> audio;
    // The rate comes from --rate if given, otherwise from the input file, otherwise 48000.
    double sampleRate = o.sampleRate > 0.0 ? o.sampleRate : 48000.0;
    const bool rendering = o.inputFile != juce::File() || o.signal.isNotEmpty();

    if (o.inputFile != juce::File())
    {
        double fileRate = 0.0;
        if (! kelvorinhost::readWav(o.inputFile, audio, fileRate))
            return fail("cannot read " + o.inputFile.getFullPathName());
        if (o.sampleRate <= 0.0)
            sampleRate = fileRate;
        // Maps file channels onto the requested count by clamping the source index. A mono file
        // sent to stereo fills both channels from channel 0; a stereo file sent to mono keeps only
        // channel 0.
        if (audio.getNumChannels() != o.channels)
        {
            juce::AudioBuffer<float> mapped(o.channels, audio.getNumSamples());
            for (int ch = 0; ch < o.channels; ++ch)
                mapped.copyFrom(ch, 0, audio, juce::jmin(ch, audio.getNumChannels() - 1), 0, audio.getNumSamples());
            audio = std::move(mapped);
        }
    }
    else if (o.signal.isNotEmpty())
    {
        // For example, 1.5 seconds at 44100 Hz rounds to 66150 samples.
        audio.setSize(o.channels, (int) std::lround(o.seconds * sampleRate));
        if (! kelvorinhost::makeSignal(o.signal, audio, sampleRate))
            return fail("unknown signal " + o.signal);
    }

    juce::String error;
    auto loaded = kelvorinhost::loadPlugin(o.bundle, sampleRate, o.blockSize, error);

    if (loaded.instance == nullptr)
        return fail("cannot load " + o.bundle.getFullPathName() + ": " + error);

    auto& plugin = *loaded.instance;

    // The layout must be accepted before state or parameters are applied; otherwise the run stops.
    if (! kelvorinhost::setChannelLayout(plugin, o.channels))
        return fail("the plug-in refuses " + juce::String(o.channels) + " channel(s) in and out");

    if (o.stateFile != juce::File())
    {
        juce::MemoryBlock state;
        if (! o.stateFile.loadFileAsData(state))
            return fail("cannot read " + o.stateFile.getFullPathName());
        kelvorinhost::setComponentState(plugin, state);
    }

    if (o.stateXmlFile != juce::File())
    {
        const auto xml = juce::parseXML(o.stateXmlFile);
        if (xml == nullptr)
            return fail("cannot read XML from " + o.stateXmlFile.getFullPathName());
        juce::MemoryBlock state;
        // The XML is converted to JUCE's binary form and then restored along the same path as a
        // raw state file.
        juce::AudioProcessor::copyXmlToBinary(*xml, state);
        kelvorinhost::setComponentState(plugin, state);
    }

    for (const auto& name : o.parameterOrder)
        if (! kelvorinhost::setParameterFromText(plugin, name, o.parameters[name]))
            return fail("no parameter named " + name);

    // If the plug-in has no bypass parameter, --bypass is silently ignored.
    if (o.bypass)
        if (auto* bypass = plugin.getBypassParameter())
            bypass->setValueNotifyingHost(1.0f);

    // Printed after state, parameters and bypass have been applied, so the "now" values reflect
    // them.
    if (o.describe || ! rendering)
        std::cout << kelvorinhost::describe(loaded) << std::flush;

    if (rendering)
    {
        // Input levels are measured first, because render overwrites the buffer in place.
        const auto input = levels(audio);
        // prepareToPlay is given the same maximum block size that render never exceeds.
        plugin.prepareToPlay(sampleRate, o.blockSize);
        kelvorinhost::render(plugin, audio, o.blockSize);
        plugin.releaseResources();

        std::cout << "Rendered:   " << audio.getNumSamples() << " samples x " << audio.getNumChannels()
                  << " channel(s) at " << sampleRate << " Hz in blocks of " << o.blockSize << "\n"
                  << "Levels:     in  " << input << "\n"
                  << "            out " << levels(audio) << std::endl;

        if (o.outputFile != juce::File())
        {
            if (! kelvorinhost::writeWav(o.outputFile, audio, sampleRate))
                return fail("cannot write " + o.outputFile.getFullPathName());
            std::cout << "Wrote:      " << o.outputFile.getFullPathName() << std::endl;
        }
    }

    // Read after rendering, so it shows the state as it stands at the end of the run.
    if (o.printState)
    {
        const auto state = kelvorinhost::getComponentState(plugin);
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize()))
            std::cout << "State:      " << xml->toString(juce::XmlElement::TextFormat().withoutHeader()) << std::flush;
        else
            std::cout << "State:      " << state.getSize() << " bytes" << std::endl;
    }

    if (o.saveStateFile != juce::File())
    {
        const auto state = kelvorinhost::getComponentState(plugin);
        if (! o.saveStateFile.replaceWithData(state.getData(), state.getSize()))
            return fail("cannot write " + o.saveStateFile.getFullPathName());
    }

    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;

    if (! parse(argc, argv, options))
    {
        std::cerr << usage;
        // Usage errors exit with 2, while failures inside run exit with 1.
        return 2;
    }

    // JUCE is initialised only after the arguments parse. DeletedAtShutdown objects are deleted
    // while the initialiser is still alive.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = run(options);
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
