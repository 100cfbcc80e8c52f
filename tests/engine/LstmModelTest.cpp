/*
 * Tests LstmModel: the clamped tanh7 and sigmoid7 curves, how a file block is loaded into the
 * model's single 1297-float buffer and the pointer views into it, state reset and copying, and the
 * per-sample step. The step is checked bit for bit against ScalarCell, a separate restatement that
 * does one float operation at a time in a fixed order. LstmPathTest runs each parameterised test
 * on the dispatched, portable and AVX2 paths through stepOn, and skips AVX2 when the CPU lacks it.
 * Networks come from qrv::makeRandomNetwork and inputs from a seeded mt19937, so every case
 * repeats exactly from its seed.
 */
#include "LstmModel.h"

#include "AllocationCounter.h"
#include "QrvWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Gives the raw bit pattern so comparisons tell +0 from -0 and can match NaNs, which EXPECT_EQ on
// floats cannot; memcpy is the defined way to reinterpret the bytes.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// ------------------------------------------------------------------------------------------------
// An independent scalar statement of the cell, written from the formulas: untransposed weights as
// the file stores them, one float operation at a time.
// ------------------------------------------------------------------------------------------------
float scalarTanh(float t)
{
    // Clamps to ±5.7. A NaN fails both comparisons and passes through unchanged, which is why
    // tanh7(NaN) is expected to be NaN.
    float s = t;
    if (t > 5.7f)
        s = 5.7f;
    else if (t < -5.7f)
        s = -5.7f;

    // A rational function in s, with s times a cubic in r over a quartic in r, where r = s². Each
    // Horner step is a separate statement so every product and sum is rounded on its own, as the
    // model must do. At s = 0 the numerator is 0, so the result is exactly 0.
    const float r = s * s;
    float numerator = 36.0f * r;
    numerator = numerator + 6930.0f;
    numerator = numerator * r;
    numerator = numerator + 270270.0f;
    numerator = numerator * r;
    numerator = numerator + 2027025.0f;
    numerator = numerator * s;

    float denominator = r + 630.0f;
    denominator = denominator * r;
    denominator = denominator + 51975.0f;
    denominator = denominator * r;
    denominator = denominator + 945945.0f;
    denominator = denominator * r;
    denominator = denominator + 2027025.0f;
    return numerator / denominator;
}

float scalarSigmoid(float z)
{
    // Uses sigmoid(z) = (tanh(z/2) + 1) / 2, so the tanh clamp at 5.7 becomes a sigmoid clamp at
    // ±11.4.
    const float w = 0.5f * z;
    return (scalarTanh(w) + 1.0f) * 0.5f;
}

// Block layout read here: 64 gate rows of 17 weights (entries 0..1087), 64 biases from 1088,
// initial hidden from 1152, initial cell from 1168, dense weights from 1184, output bias at 1200
// and skip flag at 1201. Gate rows come in four groups of 16: input, forget, cell and output.
struct ScalarCell
{
    float weight[64][17] {};
    float bias[64] {};
    float hidden[16] {};
    float cell[16] {};
    float dense[16] {};
    float outputBias = 0.0f;
    bool skip = false;
    // Pre-activation values of the last step, in the same grouping as the model's gates view.
    float gates[64] {};

    explicit ScalarCell(const std::vector<float>& block)
    {
        for (int row = 0; row < 64; ++row)
        {
            for (int k = 0; k < 17; ++k)
                weight[row][k] = block[static_cast<std::size_t>(17 * row + k)];
            bias[row] = block[static_cast<std::size_t>(1088 + row)];
        }
        for (int u = 0; u < 16; ++u)
        {
            hidden[u] = block[static_cast<std::size_t>(1152 + u)];
            cell[u] = block[static_cast<std::size_t>(1168 + u)];
            dense[u] = block[static_cast<std::size_t>(1184 + u)];
        }
        outputBias = block[1200];
        // Any value that does not compare equal to zero sets the flag. That includes NaN, while
        // -0.0 does not.
        skip = block[1201] != 0.0f;
    }

    // The gate before its last product is added: bias plus the four groups of four products.
    float gateBeforeLastInput(int row, const float* input) const
    {
        // Fixes the summation order the model has to reproduce: bias first, then four groups of
        // four products over input[0..15], each group summed on its own before it is added. The
        // product with input[16] is added by the caller.
        float gate = bias[row];
        for (int k0 = 0; k0 < 16; k0 += 4)
        {
            float group = weight[row][k0] * input[k0];
            group = group + weight[row][k0 + 1] * input[k0 + 1];
            group = group + weight[row][k0 + 2] * input[k0 + 2];
            group = group + weight[row][k0 + 3] * input[k0 + 3];
            gate = gate + group;
        }
        return gate;
    }

    float step(float x)
    {
        float input[17];
        input[0] = x;
        for (int u = 0; u < 16; ++u)
            input[1 + u] = hidden[u];

        // All 64 rows are computed from the old hidden state before any unit updates it.
        for (int row = 0; row < 64; ++row)
            gates[row] = gateBeforeLastInput(row, input) + weight[row][16] * input[16];

        // The cell update uses the previous cell value. The new hidden value is then taken from
        // the new cell.
        for (int u = 0; u < 16; ++u)
        {
            const float i = scalarSigmoid(gates[u]);
            const float f = scalarSigmoid(gates[16 + u]);
            const float g = scalarTanh(gates[32 + u]);
            const float o = scalarSigmoid(gates[48 + u]);
            cell[u] = (i * g) + (f * cell[u]);
            hidden[u] = scalarTanh(cell[u]) * o;
        }

        // The dense sum starts at 0 and runs in unit order. The output bias is added after it and
        // the raw input last, only with the skip connection.
        float y = 0.0f;
        for (int u = 0; u < 16; ++u)
            y = y + dense[u] * hidden[u];
        y = y + outputBias;
        if (skip)
            y = y + x;
        return y;
    }
};

// ------------------------------------------------------------------------------------------------
// Fixtures
// ------------------------------------------------------------------------------------------------

/** A well-behaved random network, optionally with every weight and bias scaled up so that the
    gates run into the clamps. */
std::vector<float> randomBlock(std::uint32_t seed, float weightScale = 1.0f, bool skip = false)
{
    qrv::RandomNetworkOptions options;
    options.postFilterTaps = 1;
    options.skipConnection = skip;
    auto block = qrv::makeRandomNetwork(seed, options).lstmBlock;
    // Scales only the entries before the initial-hidden offset, which by the layout above are the
    // weights and biases. Initial state and dense weights stay as generated.
    for (int i = 0; i < LstmModel::fileInitialHiddenOffset; ++i)
        block[static_cast<std::size_t>(i)] *= weightScale;
    return block;
}

std::vector<float> randomInput(std::uint32_t seed, std::size_t count, float amplitude)
{
    // Seeded so each input sequence is reproducible from its seed.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (auto& s : samples)
        s = uniform(engine);
    return samples;
}

enum class Path
{
    dispatched,
    portable,
    avx2
};

const char* nameOf(Path path)
{
    switch (path)
    {
        case Path::dispatched: return "dispatched";
        case Path::portable: return "portable";
        case Path::avx2: return "avx2";
    }
    return "";
}

// Runs one sample through the chosen entry point, so one test body covers all three paths.
float stepOn(LstmModel& model, Path path, float x)
{
    switch (path)
    {
        case Path::dispatched: return model.processSample(x);
        case Path::portable: return model.processSamplePortable(x);
        case Path::avx2: return model.processSampleAvx2(x);
    }
    return 0.0f;
}

// The dispatched and portable paths always run; the AVX2 path only runs when the model reports it.
bool pathAvailable(Path path)
{
    return path != Path::avx2 || LstmModel::hasAvx2Path();
}

// One network and drive level: seed for the network and inputs, the scale applied to weights and
// biases, skip connection, and peak input.
struct NetworkCase
{
    std::uint32_t seed;
    float weightScale;
    bool skip;
    float inputAmplitude;
};

// Ordinary networks, networks driven into the clamps, with and without skip connection, and
// inputs far beyond full scale.
const NetworkCase networkCases[] = {
    { 1, 1.0f, false, 1.0f },
    { 2, 1.0f, true, 1.0f },
    { 3, 4.0f, false, 2.0f },
    { 4, 12.0f, true, 8.0f },
    { 5, 0.25f, false, 1.0f },
    { 6, 1.0f, false, 100.0f },
};

class LstmPathTest : public ::testing::TestWithParam<Path>
{
protected:
    // Skips instead of failing, so the test report shows when the AVX2 variants were not
    // exercised.
    void SetUp() override
    {
        if (!pathAvailable(GetParam()))
            GTEST_SKIP() << "this CPU has no AVX2";
    }
};

// The name generator makes each variant appear with its path name as the test suffix.
INSTANTIATE_TEST_SUITE_P(Paths, LstmPathTest, ::testing::Values(Path::dispatched, Path::portable, Path::avx2),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
} // namespace

// ------------------------------------------------------------------------------------------------
// tanh7 and sigmoid7
// ------------------------------------------------------------------------------------------------

TEST(Tanh7Test, EdgeValues)
{
    struct Case
    {
        const char* what;
        float (*function)(float);
        float input;
        float expected;
    };

    // Saturation values as stated for the curves, rounded to the nearest float.
    const float tanhTop = 0.9999492764f;
    const float sigmoidTop = 0.9999746084f;
    const float sigmoidBottom = 0.0000253618f;

    const Case cases[] = {
        { "tanh7(0)", tanh7, 0.0f, 0.0f },
        { "tanh7(5.7)", tanh7, 5.7f, tanhTop },
        { "tanh7(100)", tanh7, 100.0f, tanhTop },
        { "tanh7(+inf)", tanh7, infinity, tanhTop },
        { "tanh7(-5.7)", tanh7, -5.7f, -tanhTop },
        { "tanh7(-100)", tanh7, -100.0f, -tanhTop },
        { "tanh7(-inf)", tanh7, -infinity, -tanhTop },
        { "sigmoid7(0)", sigmoid7, 0.0f, 0.5f },
        { "sigmoid7(11.4)", sigmoid7, 11.4f, sigmoidTop },
        { "sigmoid7(1000)", sigmoid7, 1000.0f, sigmoidTop },
        { "sigmoid7(+inf)", sigmoid7, infinity, sigmoidTop },
        { "sigmoid7(-11.4)", sigmoid7, -11.4f, sigmoidBottom },
        { "sigmoid7(-1000)", sigmoid7, -1000.0f, sigmoidBottom },
        { "sigmoid7(-inf)", sigmoid7, -infinity, sigmoidBottom },
    };

    for (const auto& c : cases)
    {
        const float result = c.function(c.input);
        // The saturation values are given to 10 digits: within an ulp of the nearest float.
        EXPECT_NEAR(result, c.expected, 1.0e-7f) << c.what;
    }

    // Every input at or beyond the clamp gives one and the same float, and the curve is odd.
    EXPECT_EQ(bitsOf(tanh7(5.7f)), bitsOf(tanh7(100.0f)));
    EXPECT_EQ(bitsOf(tanh7(5.7f)), bitsOf(tanh7(infinity)));
    // The float just above 5.7 gives the same bits as 5.7, so the clamp holds from 5.7 upward.
    EXPECT_EQ(bitsOf(tanh7(5.7f)), bitsOf(tanh7(std::nextafter(5.7f, 10.0f))));
    EXPECT_EQ(bitsOf(tanh7(-5.7f)), bitsOf(tanh7(-infinity)));
    // Odd symmetry holds because the clamp is symmetric and the numerator carries the factor s.
    EXPECT_EQ(tanh7(-5.7f), -tanh7(5.7f));
    // Just below the clamp the curve is still rising, so clamping at 5.7 does not flatten a region
    // that would otherwise vary.
    EXPECT_LT(tanh7(std::nextafter(5.7f, 0.0f)), tanh7(5.7f));
    EXPECT_EQ(bitsOf(sigmoid7(11.4f)), bitsOf(sigmoid7(1000.0f)));
    EXPECT_EQ(bitsOf(sigmoid7(-11.4f)), bitsOf(sigmoid7(-infinity)));
    EXPECT_EQ(sigmoid7(0.0f), 0.5f);
    EXPECT_EQ(tanh7(0.0f), 0.0f);

    EXPECT_TRUE(std::isnan(tanh7(notANumber)));
    EXPECT_TRUE(std::isnan(sigmoid7(notANumber)));
}

TEST(Tanh7Test, StaysCloseToTanhInsideTheClamp)
{
    double worst = 0.0;
    // Checks 1,140,001 points 1e-5 apart over [-5.7, 5.7], with the error measured in double
    // against std::tanh.
    for (int i = -570000; i <= 570000; ++i)
    {
        const float x = static_cast<float>(i) * 1.0e-5f;
        worst = std::max(worst, std::abs(static_cast<double>(tanh7(x)) - std::tanh(static_cast<double>(x))));
    }
    EXPECT_LE(worst, 2.9e-5);
    // The approximation is a real one, not tanh itself: the worst error sits near the clamp.
    EXPECT_GT(worst, 1.0e-5);
}

TEST(Tanh7Test, MatchesTheScalarStatementBitForBit)
{
    // The fixed seed keeps the run repeatable. The range ±8 also covers inputs past the clamp.
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> wide(-8.0f, 8.0f);
    for (int i = 0; i < 200000; ++i)
    {
        const float x = wide(engine);
        ASSERT_EQ(bitsOf(tanh7(x)), bitsOf(scalarTanh(x))) << x;
        ASSERT_EQ(bitsOf(sigmoid7(x)), bitsOf(scalarSigmoid(x))) << x;
    }
}

// ------------------------------------------------------------------------------------------------
// The record
// ------------------------------------------------------------------------------------------------

namespace
{
// Each view must sit at its fixed offset in this model's own buffer. The four gate views alias the
// gates block at 16-float steps. Hidden (1265) is inputVector + 1, so the last 16 entries of the
// 17-entry input vector are the hidden state itself. The dense weights end at 1281 + 16 = 1297.
void expectViewsInOwnBuffer(const LstmModel& model)
{
    const float* base = model.buffer.data();
    ASSERT_EQ(model.buffer.size(), 1297u);

    struct View
    {
        const char* name;
        const float* pointer;
        std::ptrdiff_t offset;
    };

    const View views[] = {
        { "weights", model.weights, 0 },          { "bias", model.bias, 1088 },
        { "gates", model.gates, 1152 },           { "initialCell", model.initialCell, 1216 },
        { "initialHidden", model.initialHidden, 1232 }, { "cell", model.cell, 1248 },
        { "inputVector", model.inputVector, 1264 }, { "denseWeights", model.denseWeights, 1281 },
        { "inputGate", model.inputGate, 1152 },   { "forgetGate", model.forgetGate, 1168 },
        { "cellGate", model.cellGate, 1184 },     { "outputGate", model.outputGate, 1200 },
        { "hidden", model.hidden, 1265 },
    };

    for (const auto& view : views)
        EXPECT_EQ(view.pointer, base + view.offset) << view.name;
}
} // namespace

TEST(LstmModelTest, ConstructedModelHasItsFixedLayoutAndDefaults)
{
    LstmModel model;
    expectViewsInOwnBuffer(model);
    EXPECT_EQ(model.preShaperDrive, 1.0f);
    EXPECT_EQ(model.reserved, 1.0f);
    EXPECT_FALSE(model.skipConnection);
    EXPECT_EQ(model.outputBias, 0.0f);
    for (float v : model.buffer)
        EXPECT_EQ(bitsOf(v), 0u);
}

// With zero weights every gate is 0, so i = f = o = 0.5 and g = 0. The new cell is 0.5·0 + 0.5·0 =
// 0 and hidden is tanh(0)·0.5 = 0, so y = 0 for every step.
TEST_P(LstmPathTest, FreshModelReturnsZeroForAnyInput)
{
    // Any finite input: an infinite one meets the zero weights as inf * 0, which is NaN.
    LstmModel model;
    for (float x : { 0.0f, 1.0f, -1.0f, 1000.0f, -std::numeric_limits<float>::max(), 0.25f })
        EXPECT_EQ(stepOn(model, GetParam(), x), 0.0f) << x;

    for (int u = 0; u < LstmModel::hiddenSize; ++u)
    {
        EXPECT_EQ(model.hidden[u], 0.0f);
        EXPECT_EQ(model.cell[u], 0.0f);
    }
}

// The recurrent part gives exactly 0, so y = (0 + 0.375) + x. That is one rounding, the same as x
// + 0.375.
TEST_P(LstmPathTest, SkipConnectionWithZeroWeightsGivesInputPlusOutputBias)
{
    LstmModel model;
    model.skipConnection = true;
    model.outputBias = 0.375f;

    for (float x : { 0.0f, 0.5f, -0.75f, 3.0f, 1.0e-3f })
        EXPECT_EQ(stepOn(model, GetParam(), x), x + 0.375f) << x;
}

// The NaN enters the cell through the gates and stays there through f * cell. Only copying in a
// clean state clears it.
TEST_P(LstmPathTest, NanInputStaysInTheCellUntilReplaced)
{
    LstmModel model;
    model.loadFromFileBlock(randomBlock(21).data());

    EXPECT_TRUE(std::isnan(stepOn(model, GetParam(), notANumber)));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(std::isnan(stepOn(model, GetParam(), 0.0f)));

    LstmModel fresh;
    fresh.loadFromFileBlock(randomBlock(21).data());
    model.copyFrom(fresh);
    EXPECT_FALSE(std::isnan(stepOn(model, GetParam(), 0.0f)));
}

// Every entry is i + 0.5, distinct and exact in float, so each placement can be traced to its
// source index. Entry 1201 is 1201.5, which is non-zero, so the skip flag must be set.
TEST(LstmModelTest, LoadFromFileBlockTransposesAndPlacesEveryValue)
{
    std::vector<float> block(LstmModel::fileBlockSize);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(i) + 0.5f;

    LstmModel model;
    model.loadFromFileBlock(block.data());

    // The file keeps one row of 17 per gate row; the model one row of 64 per input element.
    for (int j = 0; j < 64; ++j)
        for (int k = 0; k < 17; ++k)
            ASSERT_EQ(model.weights[64 * k + j], block[static_cast<std::size_t>(17 * j + k)]) << k << "," << j;

    for (int j = 0; j < 64; ++j)
        EXPECT_EQ(model.bias[j], block[static_cast<std::size_t>(1088 + j)]);

    for (int u = 0; u < 16; ++u)
    {
        EXPECT_EQ(model.initialHidden[u], block[static_cast<std::size_t>(1152 + u)]);
        EXPECT_EQ(model.initialCell[u], block[static_cast<std::size_t>(1168 + u)]);
        EXPECT_EQ(model.denseWeights[u], block[static_cast<std::size_t>(1184 + u)]);
        // The state starts at the initial state.
        EXPECT_EQ(model.hidden[u], model.initialHidden[u]);
        EXPECT_EQ(model.cell[u], model.initialCell[u]);
    }

    EXPECT_EQ(model.outputBias, block[1200]);
    EXPECT_TRUE(model.skipConnection);
    EXPECT_EQ(model.preShaperDrive, block[1202]);
    EXPECT_EQ(model.reserved, block[1203]);
    expectViewsInOwnBuffer(model);
}

// The model starts with the opposite flag, so each case shows that loading overwrites it.
TEST(LstmModelTest, SkipFlagIsSetByAnyValueNotEqualToZero)
{
    struct Case
    {
        float flag;
        bool expected;
    };
    const Case cases[] = { { 0.0f, false }, { -0.0f, false }, { 1.0f, true }, { -1.0f, true },
                           { notANumber, true },   { 1.0e-30f, true }, { infinity, true } };

    for (const auto& c : cases)
    {
        auto block = randomBlock(1);
        block[LstmModel::fileSkipFlagIndex] = c.flag;
        LstmModel model;
        model.skipConnection = !c.expected;
        model.loadFromFileBlock(block.data());
        EXPECT_EQ(model.skipConnection, c.expected) << c.flag;
    }
}

// resetState returns hidden and cell to their initial values, so the same first input must give
// the same bits as before.
TEST(LstmModelTest, ResetStateRestoresTheInitialState)
{
    LstmModel model;
    model.loadFromFileBlock(randomBlock(5).data());
    const float first = model.processSample(0.3f);
    for (int i = 0; i < 50; ++i)
        model.processSample(0.7f);

    model.resetState();
    EXPECT_EQ(bitsOf(model.processSample(0.3f)), bitsOf(first));
}

// copyFrom must copy values and scalar settings while the destination's views keep pointing into
// its own buffer. The checks after the copy show that neither model writes into the other.
TEST(LstmModelTest, CopyFromCopiesValuesAndKeepsOwnViews)
{
    LstmModel source;
    source.loadFromFileBlock(randomBlock(8, 1.0f, true).data());
    source.preShaperDrive = 1.75f;
    source.reserved = -3.0f;
    source.outputBias = 0.125f;
    for (int i = 0; i < 100; ++i)
        source.processSample(0.5f);

    LstmModel destination;
    destination.copyFrom(source);

    expectViewsInOwnBuffer(destination);
    EXPECT_EQ(destination.preShaperDrive, 1.75f);
    EXPECT_EQ(destination.reserved, -3.0f);
    EXPECT_TRUE(destination.skipConnection);
    EXPECT_EQ(destination.outputBias, 0.125f);
    EXPECT_EQ(0, std::memcmp(destination.buffer.data(), source.buffer.data(), sizeof(float) * 1297));

    // Afterwards the two are independent in both directions.
    const std::vector<float> copied = destination.buffer;
    source.weights[3] = 42.0f;
    source.processSample(-0.5f);
    source.skipConnection = false;
    EXPECT_EQ(0, std::memcmp(destination.buffer.data(), copied.data(), sizeof(float) * 1297));
    EXPECT_TRUE(destination.skipConnection);

    const std::vector<float> sourceNow = source.buffer;
    destination.processSample(0.25f);
    EXPECT_EQ(0, std::memcmp(source.buffer.data(), sourceNow.data(), sizeof(float) * 1297));
}

// The source steps on the dispatched path while the copies step on the tested path, so this also
// compares paths.
TEST_P(LstmPathTest, CopiesOfOneStateGiveIdenticalOutputAndContinueTheSourceState)
{
    // A "template" after some running, as the loader leaves it after its warm-up.
    LstmModel source;
    source.loadFromFileBlock(randomBlock(13).data());
    for (int i = 0; i < 1000; ++i)
        source.processSample(0.0f);

    LstmModel first, second, restarted;
    first.copyFrom(source);
    second.copyFrom(source);
    restarted.copyFrom(source);
    // Reset after copying, this model starts from the initial state; it must differ from the
    // copies at some sample.
    restarted.resetState();

    const auto input = randomInput(99, 2000, 1.0f);
    bool differsFromRestart = false;
    for (float x : input)
    {
        const float expected = source.processSample(x);
        const float a = stepOn(first, GetParam(), x);
        const float b = stepOn(second, GetParam(), x);
        ASSERT_EQ(bitsOf(a), bitsOf(expected));
        ASSERT_EQ(bitsOf(b), bitsOf(expected));
        differsFromRestart |= bitsOf(stepOn(restarted, GetParam(), x)) != bitsOf(a);
    }
    // The copies went on from the warmed-up state, not from the initial one.
    EXPECT_TRUE(differsFromRestart);
}

// ------------------------------------------------------------------------------------------------
// The step against the scalar statement, bit for bit
// ------------------------------------------------------------------------------------------------

TEST_P(LstmPathTest, MatchesTheScalarStatementBitForBit)
{
    // Each case gets 3000 samples, with inputs seeded from c.seed + 100 so they differ from the
    // network seed.
    for (const auto& c : networkCases)
    {
        const auto block = randomBlock(c.seed, c.weightScale, c.skip);
        LstmModel model;
        model.loadFromFileBlock(block.data());
        ScalarCell expected(block);

        const auto input = randomInput(c.seed + 100, 3000, c.inputAmplitude);
        for (std::size_t n = 0; n < input.size(); ++n)
        {
            const float want = expected.step(input[n]);
            const float got = stepOn(model, GetParam(), input[n]);
            ASSERT_EQ(bitsOf(got), bitsOf(want)) << "seed " << c.seed << " sample " << n;
        }

        for (int u = 0; u < 16; ++u)
        {
            EXPECT_EQ(bitsOf(model.hidden[u]), bitsOf(expected.hidden[u]));
            EXPECT_EQ(bitsOf(model.cell[u]), bitsOf(expected.cell[u]));
        }
    }
}

// Seeds 200..239 vary the scale, skip flag and amplitude. For example, seed 213 gives scale
// 0.25·(1 + 13) = 3.5, amplitude 0.1·(1 + 3) = 0.4 and no skip, since 213 is odd. The final
// whole-buffer compare also covers gates and state.
TEST(LstmModelTest, Avx2PathEqualsPortablePathBitForBit)
{
    if (!LstmModel::hasAvx2Path())
        GTEST_SKIP() << "this CPU has no AVX2";

    for (std::uint32_t seed = 200; seed < 240; ++seed)
    {
        const float scale = 0.25f * static_cast<float>(1 + seed % 40);
        const auto block = randomBlock(seed, scale, seed % 2 == 0);
        LstmModel portable, avx2;
        portable.loadFromFileBlock(block.data());
        avx2.loadFromFileBlock(block.data());

        const auto input = randomInput(seed, 1000, 0.1f * static_cast<float>(1 + seed % 30));
        for (float x : input)
            ASSERT_EQ(bitsOf(portable.processSamplePortable(x)), bitsOf(avx2.processSampleAvx2(x))) << "seed " << seed;

        ASSERT_EQ(0, std::memcmp(portable.buffer.data(), avx2.buffer.data(), sizeof(float) * 1297)) << "seed " << seed;
    }
}

// A compiler that fused a * b + c into one rounding would change the step. This picks, from the
// model's own first step, the places where that would show (std::fma tells which values round
// differently) and checks that the model rounded twice there: in a gate row's last product, in
// the cell update and in the dense sum.
TEST_P(LstmPathTest, RoundsProductAndSumSeparately)
{
    // Weights and biases are doubled for larger intermediate values. The inputs are captured
    // before the step, because the step overwrites hidden and cell.
    const auto block = randomBlock(31, 2.0f);
    ScalarCell cell(block);

    LstmModel model;
    model.loadFromFileBlock(block.data());

    float input[17];
    input[0] = 0.8125f;
    for (int u = 0; u < 16; ++u)
        input[1 + u] = model.hidden[u];
    float previousCell[16];
    std::copy(model.cell, model.cell + 16, previousCell);

    const float y = stepOn(model, GetParam(), input[0]);

    // Counts the rows where a fused multiply-add would round differently. Requiring at least one
    // shows that the check can tell the two apart on this data.
    int gateRowsWhereFusionDiffers = 0;
    for (int row = 0; row < 64; ++row)
    {
        const float before = cell.gateBeforeLastInput(row, input);
        const float w = cell.weight[row][16];
        const float twoRoundings = before + w * input[16];
        const float fused = std::fma(w, input[16], before);
        EXPECT_EQ(bitsOf(model.gates[row]), bitsOf(twoRoundings)) << "gate row " << row;
        gateRowsWhereFusionDiffers += bitsOf(fused) != bitsOf(twoRoundings);
    }
    EXPECT_GT(gateRowsWhereFusionDiffers, 0);

    int unitsWhereFusionDiffers = 0;
    for (int u = 0; u < 16; ++u)
    {
        // The step's stored gate values are reused, so only the cell update's rounding is under
        // test here.
        const float i = sigmoid7(model.inputGate[u]);
        const float f = sigmoid7(model.forgetGate[u]);
        const float g = tanh7(model.cellGate[u]);
        const float twoRoundings = (i * g) + (f * previousCell[u]);
        const float fused = std::fma(i, g, f * previousCell[u]);
        EXPECT_EQ(bitsOf(model.cell[u]), bitsOf(twoRoundings)) << "unit " << u;
        unitsWhereFusionDiffers += bitsOf(fused) != bitsOf(twoRoundings);
    }
    EXPECT_GT(unitsWhereFusionDiffers, 0);

    // The dense sum is rebuilt from the new hidden state in unit order. This network has no skip
    // connection, so y must equal the sum plus the output bias.
    float sum = 0.0f;
    int termsWhereFusionDiffers = 0;
    for (int u = 0; u < 16; ++u)
    {
        const float d = model.denseWeights[u];
        const float h = model.hidden[u];
        termsWhereFusionDiffers += bitsOf(std::fma(d, h, sum)) != bitsOf(sum + d * h);
        sum = sum + d * h;
    }
    EXPECT_GT(termsWhereFusionDiffers, 0);
    EXPECT_EQ(bitsOf(y), bitsOf(sum + model.outputBias));
}

// ------------------------------------------------------------------------------------------------
// Real-time rule
// ------------------------------------------------------------------------------------------------

TEST_P(LstmPathTest, StepAllocatesNothing)
{
    // The second model is built before the counter starts, so its construction is not counted;
    // only stepping, copyFrom and resetState are.
    LstmModel model;
    model.loadFromFileBlock(randomBlock(3).data());
    LstmModel other;

    testsupport::ScopedAllocationCount count;
    float sum = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sum += stepOn(model, GetParam(), 0.001f * static_cast<float>(i % 100));
    other.copyFrom(model);
    other.resetState();
    EXPECT_EQ(count.allocations(), 0u);
    // Checking the sum keeps the step results in use and shows that the run stayed finite.
    EXPECT_TRUE(std::isfinite(sum));
}
