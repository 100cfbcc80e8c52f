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

    /** tanh7 of every lane of N vectors, in place: the same operations in the same order as the
        scalar function. Each operation is applied to all N vectors before the next one, so that the
        many independent chains sit side by side in the instruction stream. */
    template <int N>
    static inline void tanh7(Vec (&t)[N]) noexcept
    {
        const Vec limit = broadcast(5.7f);
        Vec s[N], r[N], numerator[N], denominator[N];

        for (int n = 0; n < N; ++n)
            s[n] = upper(-limit, lower(limit, t[n])); // t > 5.7 -> 5.7, t < -5.7 -> -5.7, NaN stays
        for (int n = 0; n < N; ++n)
            r[n] = s[n] * s[n];

        // numerator = (((36 r + 6930) r + 270270) r + 2027025) s
        // denominator = (((r + 630) r + 51975) r + 945945) r + 2027025
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = broadcast(36.0f) * r[n];
            denominator[n] = r[n] + 630.0f;
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] + 6930.0f;
            denominator[n] = denominator[n] * r[n];
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] * r[n];
            denominator[n] = denominator[n] + 51975.0f;
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] + 270270.0f;
            denominator[n] = denominator[n] * r[n];
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] * r[n];
            denominator[n] = denominator[n] + 945945.0f;
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] + 2027025.0f;
            denominator[n] = denominator[n] * r[n];
        }
        for (int n = 0; n < N; ++n)
        {
            numerator[n] = numerator[n] * s[n];
            denominator[n] = denominator[n] + 2027025.0f;
        }
        for (int n = 0; n < N; ++n)
            t[n] = numerator[n] / denominator[n];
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

        // Step 4 for all units at once: sigmoid7(z) = (tanh7(0.5 z) + 1) * 0.5 for the input, forget
        // and output gates, tanh7 for the candidate, all through one tanh7 pass.
        enum Gate { input, forget, candidate, output };
        Vec activation[blocks * LstmModel::gateCount];
        const auto at = [&activation](int b, int q) -> Vec& { return activation[b * LstmModel::gateCount + q]; };

        for (int b = 0; b < blocks; ++b)
        {
            for (int q = 0; q < LstmModel::gateCount; ++q)
            {
                store(model.gates + q * units + b * Width, gate[b][q]);
                at(b, q) = q == candidate ? gate[b][q] : 0.5f * gate[b][q];
            }
        }

        tanh7(activation);

        for (int b = 0; b < blocks; ++b)
            for (int q : { input, forget, output })
                at(b, q) = (at(b, q) + 1.0f) * 0.5f;

        Vec newHidden[blocks];
        for (int b = 0; b < blocks; ++b)
        {
            float* const cell = model.cell + b * Width;
            const Vec c = (at(b, input) * at(b, candidate)) + (at(b, forget) * load(cell));
            store(cell, c);
            newHidden[b] = c;
        }

        tanh7(newHidden);

        float products[units];
        for (int b = 0; b < blocks; ++b)
        {
            newHidden[b] = newHidden[b] * at(b, output);
            store(products + b * Width, load(model.denseWeights + b * Width) * newHidden[b]);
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
