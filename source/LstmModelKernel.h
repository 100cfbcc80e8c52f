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

// The step of each build as a plain function, for the run-time choice.
float lstmModelStepPortable(LstmModel& model, float x) noexcept;
float lstmModelStepAvx2(LstmModel& model, float x) noexcept;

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
#if defined(__AVX__)
        if constexpr (Width == 8)
            return (Vec) _mm256_set1_ps(x);
#endif
#if defined(__SSE2__)
        if constexpr (Width == 4)
            return (Vec) _mm_set1_ps(x);
#endif
        Vec v;
        for (int i = 0; i < Width; ++i)
            v[i] = x;
        return v;
    }

    // lower(a, b) = (a < b) ? a : b and upper(a, b) = (a > b) ? a : b, lane by lane: exactly the
    // semantics of the x86 min/max instructions, so a NaN in b is passed through.
    static inline Vec choose(IntVec takeA, Vec a, Vec b) noexcept
    {
        return (Vec) ((takeA & (IntVec) a) | (~takeA & (IntVec) b));
    }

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
        return choose((IntVec) (a < b), a, b);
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
        return choose((IntVec) (a > b), a, b);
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

    /** Step 3 for the four gate rows (input, forget, candidate, output) of units u..u+Width-1:
        bias, then four groups of four products summed left to right, each group added to the row
        as a whole, then the product of the last input element. */
    static inline void accumulateGates(const LstmModel& model, int u, Vec (&gate)[LstmModel::gateCount]) noexcept
    {
        constexpr int units = LstmModel::hiddenSize;
        const float* const weights = model.weights;
        const float* const input = model.inputVector;

        for (int q = 0; q < LstmModel::gateCount; ++q)
            gate[q] = load(model.bias + q * units + u);

        for (int k0 = 0; k0 < 16; k0 += 4)
        {
            Vec group[LstmModel::gateCount];
            const Vec first = broadcast(input[k0]);
            for (int q = 0; q < LstmModel::gateCount; ++q)
                group[q] = load(weights + LstmModel::weightIndex(k0, q * units + u)) * first;

            for (int k = k0 + 1; k < k0 + 4; ++k)
            {
                const Vec in = broadcast(input[k]);
                for (int q = 0; q < LstmModel::gateCount; ++q)
                    group[q] = group[q] + load(weights + LstmModel::weightIndex(k, q * units + u)) * in;
            }

            for (int q = 0; q < LstmModel::gateCount; ++q)
                gate[q] = gate[q] + group[q];
        }

        const Vec last = broadcast(input[16]);
        for (int q = 0; q < LstmModel::gateCount; ++q)
            gate[q] = gate[q] + load(weights + LstmModel::weightIndex(16, q * units + u)) * last;
    }

    static float processSample(LstmModel& model, float x) noexcept
    {
        constexpr int units = LstmModel::hiddenSize;
        constexpr int blocks = units / Width;

        model.inputVector[0] = x;

        // All 64 rows are finished before any unit is updated, so every gate sees the previous
        // hidden state. Finishing them first also keeps the many independent products together,
        // ahead of the long dependent chains of the unit updates.
        Vec gate[blocks][LstmModel::gateCount];
        for (int b = 0; b < blocks; ++b)
            accumulateGates(model, b * Width, gate[b]);

        Vec newHidden[blocks];
        float products[units];

        for (int b = 0; b < blocks; ++b)
        {
            const int u = b * Width;
            for (int q = 0; q < LstmModel::gateCount; ++q)
                store(model.gates + q * units + u, gate[b][q]);

            const Vec i = sigmoid7(gate[b][0]);
            const Vec f = sigmoid7(gate[b][1]);
            const Vec g = tanh7(gate[b][2]);
            const Vec o = sigmoid7(gate[b][3]);

            const Vec c = (i * g) + (f * load(model.cell + u));
            store(model.cell + u, c);

            const Vec h = tanh7(c) * o;
            newHidden[b] = h;
            store(products + u, load(model.denseWeights + u) * h);
        }

        // Written one element at a time: the next step reads the hidden state element by element
        // (as broadcasts), and element-sized stores hand their values straight to those loads,
        // without waiting for the dense sum below to finish.
        for (int b = 0; b < blocks; ++b)
            for (int lane = 0; lane < Width; ++lane)
                model.hidden[b * Width + lane] = newHidden[b][lane];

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
