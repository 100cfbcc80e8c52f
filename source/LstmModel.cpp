/*
 * Holds one LSTM network in a single float buffer, with fixed views into it for weights, biases,
 * gates, states, the input vector and the dense weights. loadFromFileBlock fills the record from a
 * network file's LSTM block, reordering the weight matrix, and then resets the running state to
 * the loaded initial state. processSample runs one step through a function pointer: on the very
 * first call it checks the CPU, picks the AVX2 or the portable kernel and keeps that choice for
 * every later call. copyFrom copies values only, so each record's views keep pointing into its own
 * buffer.
 */
#include "LstmModel.h"

#include "LstmModelKernel.h"

#include <algorithm>
#include <atomic>

float tanh7(float t) noexcept
{
    constexpr float limit = 5.7f;
    const float s = t > limit ? limit : (t < -limit ? -limit : t);
    const float r = s * s;
    const float numerator = (((36.0f * r + 6930.0f) * r + 270270.0f) * r + 2027025.0f) * s;
    const float denominator = (((r + 630.0f) * r + 51975.0f) * r + 945945.0f) * r + 2027025.0f;
    return numerator / denominator;
}

float sigmoid7(float z) noexcept
{
    const float w = 0.5f * z;
    // Example: z = 0 gives tanh7(0) = 0, so the result is (0 + 1) * 0.5 = 0.5.
    return (tanh7(w) + 1.0f) * 0.5f;
}

LstmModel::LstmModel()
    : buffer(bufferSize, 0.0f)
{
    float* const base = buffer.data();
    weights = base + weightsOffset;
    bias = base + biasOffset;
    gates = base + gatesOffset;
    initialCell = base + initialCellOffset;
    initialHidden = base + initialHiddenOffset;
    cell = base + cellOffset;
    inputVector = base + inputVectorOffset;
    denseWeights = base + denseWeightsOffset;
    // The four gate views split the 64 gate rows in quarters of 16. The forget gate, for example,
    // starts at gates + 16, which is buffer index 1168.
    inputGate = gates;
    forgetGate = gates + hiddenSize;
    cellGate = gates + 2 * hiddenSize;
    outputGate = gates + 3 * hiddenSize;
    // hidden sits at inputVector + 1, so a step that writes the new hidden state has already
    // filled the next step's input vector, with no copy.
    hidden = base + hiddenOffset;
}

void LstmModel::resetState() noexcept
{
    // Only the cell and hidden states are restored. The gate accumulators and inputVector[0] keep
    // their last values.
    std::copy(initialCell, initialCell + hiddenSize, cell);
    std::copy(initialHidden, initialHidden + hiddenSize, hidden);
}

float lstmModelStepPortable(LstmModel& model, float x) noexcept
{
    return Kernel<4>::processSample(model, x);
}

bool LstmModel::hasAvx2Path() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (!lstmModelHasAvx2Build)
        return false;
    __builtin_cpu_init(); // harmless when done already; needed if called before constructors run
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

namespace
{
using StepFunction = float (*)(LstmModel&, float) noexcept;

float chooseStepAndRun(LstmModel& model, float x) noexcept;

// Starts at the chooser, which replaces itself with the build for this CPU on the first step.
// Constant-initialised and lock-free, so the first step may come from any thread at any time;
// threads that race there store the same value.
std::atomic<StepFunction> chosenStep { &chooseStepAndRun };

float chooseStepAndRun(LstmModel& model, float x) noexcept
{
    // Both kernels give the same bits, so this choice only affects speed.
    const StepFunction step = LstmModel::hasAvx2Path() ? &lstmModelStepAvx2 : &lstmModelStepPortable;
    chosenStep.store(step, std::memory_order_relaxed);
    return step(model, x);
}
} // namespace

float LstmModel::processSample(float x) noexcept
{
    // Both builds give the same bits, so the choice only affects speed.
    return chosenStep.load(std::memory_order_relaxed)(*this, x);
}

float LstmModel::processSamplePortable(float x) noexcept
{
    return lstmModelStepPortable(*this, x);
}

float LstmModel::processSampleAvx2(float x) noexcept
{
    return lstmModelStepAvx2(*this, x);
}

void LstmModel::copyFrom(const LstmModel& source) noexcept
{
    preShaperDrive = source.preShaperDrive;
    reserved = source.reserved;
    skipConnection = source.skipConnection;
    // Both buffers hold bufferSize floats, so the copy exactly fills this record's buffer.
    std::copy(source.buffer.begin(), source.buffer.end(), buffer.begin());
    outputBias = source.outputBias;
}

void LstmModel::loadFromFileBlock(const float* block) noexcept
{
    // Turns the file's row-per-gate layout into the input-major layout. For example, k = 1, j = 2
    // reads file index 2 * 17 + 1 = 35 and writes weights[1 * 64 + 2] = weights[66].
    for (int j = 0; j < gateRows; ++j)
        for (int k = 0; k < inputSize; ++k)
            weights[weightIndex(k, j)] = block[fileWeightIndex(k, j)];

    std::copy(block + fileBiasOffset, block + fileBiasOffset + gateRows, bias);
    std::copy(block + fileInitialHiddenOffset, block + fileInitialHiddenOffset + hiddenSize, initialHidden);
    std::copy(block + fileInitialCellOffset, block + fileInitialCellOffset + hiddenSize, initialCell);
    std::copy(block + fileDenseWeightsOffset, block + fileDenseWeightsOffset + hiddenSize, denseWeights);
    outputBias = block[fileOutputBiasIndex];
    skipConnection = block[fileSkipFlagIndex] != 0.0f; // a NaN counts as set, -0.0 as clear
    preShaperDrive = block[fileDriveIndex];
    reserved = block[fileReservedIndex];
    // The next step then starts from the initial states just loaded.
    resetState();
}
