#pragma once

#include <vector>

/** Rational approximation of tanh in single precision: the input is clamped to +-5.7 (the float32
    nearest 5.7), then numerator / denominator of the truncated Lambert continued fraction.
    A NaN passes the clamp unchanged. Every non-linearity of the plug-in goes through this. */
float tanh7(float t) noexcept;

/** Logistic sigmoid built on tanh7: (tanh7(0.5 z) + 1) * 0.5. */
float sigmoid7(float z) noexcept;

/** One complete network: a single LSTM layer (one input, 16 hidden units) with a dense 16-to-1
    output, an output bias and an optional skip connection, plus the pre-shaper drive that the
    processing chain applies in front of it.

    Weights and running state live in one fixed buffer of 1297 floats reached through 13 views
    (pointers into that buffer). Because the views point into the record itself, it is built in
    place and never copied or moved; copyFrom copies the values and leaves the views alone.

    All arithmetic is float32 with every operation rounded on its own (no fused multiply-add); the
    order of every addition is fixed, so two models with the same state produce the same bits.

    Threads: no synchronisation of its own. processSample never allocates, locks or calls out.
*/
class LstmModel
{
public:
    static constexpr int hiddenSize = 16;
    static constexpr int gateCount = 4;
    static constexpr int gateRows = gateCount * hiddenSize; // 64
    static constexpr int inputSize = 1 + hiddenSize;         // 17: input sample, then hidden state
    static constexpr int weightCount = inputSize * gateRows; // 1088

    // Float offsets of the views inside `buffer`.
    static constexpr int weightsOffset = 0;
    static constexpr int biasOffset = weightsOffset + weightCount;           // 1088
    static constexpr int gatesOffset = biasOffset + gateRows;                // 1152
    static constexpr int initialCellOffset = gatesOffset + gateRows;         // 1216
    static constexpr int initialHiddenOffset = initialCellOffset + hiddenSize; // 1232
    static constexpr int cellOffset = initialHiddenOffset + hiddenSize;      // 1248
    static constexpr int inputVectorOffset = cellOffset + hiddenSize;        // 1264
    static constexpr int hiddenOffset = inputVectorOffset + 1;               // 1265
    static constexpr int denseWeightsOffset = inputVectorOffset + inputSize; // 1281
    static constexpr int bufferSize = denseWeightsOffset + hiddenSize;       // 1297

    // The LSTM block of a network file, by float index. The matrix is stored untransposed (one row
    // of 17 per gate row), and the hidden state comes before the cell state.
    static constexpr int fileWeightsOffset = 0;
    static constexpr int fileBiasOffset = fileWeightsOffset + weightCount;                // 1088
    static constexpr int fileInitialHiddenOffset = fileBiasOffset + gateRows;             // 1152
    static constexpr int fileInitialCellOffset = fileInitialHiddenOffset + hiddenSize;    // 1168
    static constexpr int fileDenseWeightsOffset = fileInitialCellOffset + hiddenSize;     // 1184
    static constexpr int fileOutputBiasIndex = fileDenseWeightsOffset + hiddenSize;       // 1200
    static constexpr int fileSkipFlagIndex = fileOutputBiasIndex + 1;                     // 1201
    static constexpr int fileDriveIndex = fileSkipFlagIndex + 1;                          // 1202
    static constexpr int fileReservedIndex = fileDriveIndex + 1;                          // 1203
    static constexpr int fileBlockSize = fileReservedIndex + 1;                           // 1204

    /** Index into `weights` of the weight from input element k (0 = sample, 1..16 = hidden) to gate row j. */
    static constexpr int weightIndex(int k, int j) noexcept { return k * gateRows + j; }

    /** Index into a file block of the same weight: the file keeps one row of 17 per gate row. */
    static constexpr int fileWeightIndex(int k, int j) noexcept { return fileWeightsOffset + j * inputSize + k; }

    /** Zeros everywhere, drive 1.0, reserved 1.0, no skip, output bias 0.0. The only allocation. */
    LstmModel();

    LstmModel(const LstmModel&) = delete;
    LstmModel(LstmModel&&) = delete;
    LstmModel& operator=(const LstmModel&) = delete;
    LstmModel& operator=(LstmModel&&) = delete;

    /** cell := initialCell, hidden := initialHidden. */
    void resetState() noexcept;

    /** One step of the cell and the dense output; returns the output sample. Uses the AVX2 build
        when the CPU has it (chosen once), which gives the same bits as the portable build. */
    float processSample(float x) noexcept;

    /** The portable and the AVX2 builds of processSample, for tests and benchmarks. Call the AVX2
        one only when hasAvx2Path() is true. */
    float processSamplePortable(float x) noexcept;
    float processSampleAvx2(float x) noexcept;
    static bool hasAvx2Path() noexcept;

    /** Copies drive, reserved value, skip flag, all buffer values and output bias from source. */
    void copyFrom(const LstmModel& source) noexcept;

    /** Fills the network from the fileBlockSize floats of a file's LSTM block (weights transposed,
        biases, initial states, dense weights, output bias, skip flag, drive, reserved value), then
        calls resetState. Gate accumulators and the last input sample are left as they were. */
    void loadFromFileBlock(const float* block) noexcept;

    float preShaperDrive = 1.0f;
    float reserved = 1.0f;
    bool skipConnection = false;
    float* weights = nullptr;       // [k * gateRows + j]: input element k to gate row j
    float* bias = nullptr;          // gateRows
    float* gates = nullptr;         // gateRows: input, forget, candidate, output gate rows
    float* initialCell = nullptr;   // hiddenSize
    float* initialHidden = nullptr; // hiddenSize
    float* cell = nullptr;          // hiddenSize
    float* inputVector = nullptr;   // inputSize: [0] is the input sample, then `hidden`
    float* denseWeights = nullptr;  // hiddenSize
    float* inputGate = nullptr;     // hiddenSize, first quarter of gates
    float* forgetGate = nullptr;    // hiddenSize, second quarter of gates
    float* cellGate = nullptr;      // hiddenSize, third quarter of gates
    float* outputGate = nullptr;    // hiddenSize, fourth quarter of gates
    float* hidden = nullptr;        // hiddenSize, elements 1..16 of inputVector
    float outputBias = 0.0f;
    std::vector<float> buffer;
};
