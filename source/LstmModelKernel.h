#pragma once

// The step of LstmModel written once over a vector type, so that the portable build (16-byte
// vectors, SSE2 on x86-64) and the AVX2 build (32-byte vectors) run the very same sequence of
// float operations, lane by lane. Include it only from the translation unit that instantiates it:
// the vector width follows the instruction set that unit is compiled for.
//
// Every lane does exactly what the scalar definition does, in the same order: IEEE single
// precision adds, multiplies and a true division are exact-rounded, so the width changes nothing
// but the speed. No fused multiply-add may appear: the project compiles with -ffp-contract=off and
// the AVX2 unit with -mno-fma.

#include "LstmModel.h"

#include <cstring>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

// Set by the AVX2 unit: true when it was really compiled for AVX2 (without FMA).
extern const bool lstmModelHasAvx2Build;

// Internal linkage on purpose: the two units compile these inline functions for different
// instruction sets, and the linker must never merge one unit's copy into the other.
namespace
{
template <int Width>
struct VectorTypes;

template <>
struct VectorTypes<4>
{
    typedef float Float __attribute__((vector_size(16)));
    typedef int Int __attribute__((vector_size(16)));
};

template <>
struct VectorTypes<8>
{
    typedef float Float __attribute__((vector_size(32)));
    typedef int Int __attribute__((vector_size(32)));
};

template <int Width>
struct Kernel
{
    using Vec = typename VectorTypes<Width>::Float;
    using IntVec = typename VectorTypes<Width>::Int;

    static_assert(LstmModel::gateRows % Width == 0 && LstmModel::hiddenSize % Width == 0,
                  "the vector width must divide the gate rows and the hidden units");

    // The buffer is only 16-byte aligned and some views start at odd indices, so every access is
    // an unaligned one; memcpy lets the compiler pick the plain unaligned move.
    static inline Vec load(const float* p) noexcept
    {
        Vec v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }

    static inline void store(float* p, Vec v) noexcept { std::memcpy(p, &v, sizeof(v)); }

    static inline Vec broadcast(float x) noexcept
    {
        Vec v;
        for (int i = 0; i < Width; ++i)
            v[i] = x;
        return v;
    }

    // lower(a, b) = (a < b) ? a : b and upper(a, b) = (a > b) ? a : b, lane by lane: exactly the
    // semantics of the x86 min/max instructions, so a NaN in b is passed through.
    static inline Vec lower(Vec a, Vec b) noexcept
    {
#if defined(__AVX__)
        if constexpr (Width == 8)
            return (Vec) _mm256_min_ps((__m256) a, (__m256) b);
#endif
#if defined(__SSE2__)
        if constexpr (Width == 4)
            return (Vec) _mm_min_ps((__m128) a, (__m128) b);
#endif
        const IntVec takeA = (IntVec) (a < b);
        return (Vec) ((takeA & (IntVec) a) | (~takeA & (IntVec) b));
    }

    static inline Vec upper(Vec a, Vec b) noexcept
    {
#if defined(__AVX__)
        if constexpr (Width == 8)
            return (Vec) _mm256_max_ps((__m256) a, (__m256) b);
#endif
#if defined(__SSE2__)
        if constexpr (Width == 4)
            return (Vec) _mm_max_ps((__m128) a, (__m128) b);
#endif
        const IntVec takeA = (IntVec) (a > b);
        return (Vec) ((takeA & (IntVec) a) | (~takeA & (IntVec) b));
    }

    // tanh7 lane by lane, the same operations in the same order as the scalar function.
    static inline Vec tanh7(Vec t) noexcept
    {
        const Vec limit = broadcast(5.7f);
        const Vec s = upper(-limit, lower(limit, t)); // t > 5.7 -> 5.7, t < -5.7 -> -5.7, NaN stays
        const Vec r = s * s;
        const Vec numerator = (((broadcast(36.0f) * r + 6930.0f) * r + 270270.0f) * r + 2027025.0f) * s;
        const Vec denominator = (((r + 630.0f) * r + 51975.0f) * r + 945945.0f) * r + 2027025.0f;
        return numerator / denominator;
    }

    static inline Vec sigmoid7(Vec z) noexcept
    {
        const Vec w = 0.5f * z;
        return (tanh7(w) + 1.0f) * 0.5f;
    }

    static float processSample(LstmModel& model, float x) noexcept
    {
        constexpr int rows = LstmModel::gateRows;
        constexpr int units = LstmModel::hiddenSize;
        constexpr int inputs = LstmModel::inputSize;

        float* const inputVector = model.inputVector;
        inputVector[0] = x;

        Vec in[inputs];
        for (int k = 0; k < inputs; ++k)
            in[k] = broadcast(inputVector[k]);

        // Every gate row sees the previous hidden state: all 64 rows are finished before any unit
        // is updated. Per row: bias, then four groups of four products summed left to right, each
        // group added to the row as a whole, then the product of the last hidden value.
        const float* const weights = model.weights;
        const float* const bias = model.bias;
        float* const gates = model.gates;

        for (int j = 0; j < rows; j += Width)
        {
            Vec gate = load(bias + j);

            for (int k0 = 0; k0 < 16; k0 += 4)
            {
                Vec group = load(weights + LstmModel::weightIndex(k0, j)) * in[k0];
                group = group + load(weights + LstmModel::weightIndex(k0 + 1, j)) * in[k0 + 1];
                group = group + load(weights + LstmModel::weightIndex(k0 + 2, j)) * in[k0 + 2];
                group = group + load(weights + LstmModel::weightIndex(k0 + 3, j)) * in[k0 + 3];
                gate = gate + group;
            }

            gate = gate + load(weights + LstmModel::weightIndex(16, j)) * in[16];
            store(gates + j, gate);
        }

        float* const cell = model.cell;
        float* const hidden = model.hidden;
        const float* const denseWeights = model.denseWeights;
        float products[units];

        for (int u = 0; u < units; u += Width)
        {
            const Vec i = sigmoid7(load(model.inputGate + u));
            const Vec f = sigmoid7(load(model.forgetGate + u));
            const Vec g = tanh7(load(model.cellGate + u));
            const Vec o = sigmoid7(load(model.outputGate + u));

            const Vec c = (i * g) + (f * load(cell + u));
            store(cell + u, c);

            const Vec h = tanh7(c) * o;
            store(hidden + u, h);
            store(products + u, load(denseWeights + u) * h);
        }

        // The dense sum runs strictly from unit 0 to 15, starting from 0.0.
        float y = 0.0f;
        for (int u = 0; u < units; ++u)
            y = y + products[u];

        y = y + model.outputBias;

        if (model.skipConnection)
            y = y + x;

        return y;
    }
};
} // namespace
