// The AVX2 build of LstmModel's step: the same kernel as the portable build, eight lanes wide.
// The build compiles this file with -mavx2 -mno-fma; LstmModel calls it only after checking the CPU.

#include "LstmModelKernel.h"

#if defined(__AVX2__) && !defined(__FMA__)

const bool lstmModelHasAvx2Build = true;

float lstmModelStepAvx2(LstmModel& model, float x) noexcept
{
    return Kernel<8>::processSample(model, x);
}

#else

// Compiled without AVX2 (another architecture, or with FMA, which could change the rounding):
// there is no second build, and the portable one serves both names.
const bool lstmModelHasAvx2Build = false;

float lstmModelStepAvx2(LstmModel& model, float x) noexcept
{
    return lstmModelStepPortable(model, x);
}

#endif
