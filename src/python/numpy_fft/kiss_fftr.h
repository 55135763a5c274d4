// The calls of KissFFT's real transform that the spectrum makes, answered by numpy.fft.rfft: the
// pip build's stand-in where KissFFT's sources are not there (cmake/Dependencies.cmake). Only
// the forward transform of double samples.
#pragma once

#include <cstddef>

#ifndef kiss_fft_scalar
#define kiss_fft_scalar double
#endif

struct kiss_fft_cpx {
    kiss_fft_scalar r;
    kiss_fft_scalar i;
};

struct kiss_fftr_state;
using kiss_fftr_cfg = kiss_fftr_state*;

// nullptr for an inverse transform, a size below 2 or a buffer given in mem (not served here).
kiss_fftr_cfg kiss_fftr_alloc(int nfft, int inverse_fft, void* mem, std::size_t* lenmem);
// nfft samples in, nfft / 2 + 1 bins out. Takes the GIL for numpy; throws what numpy raises.
void kiss_fftr(kiss_fftr_cfg cfg, const kiss_fft_scalar* timedata, kiss_fft_cpx* freqdata);
void kiss_fftr_free(kiss_fftr_cfg cfg);
