#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstring>
#include <stdexcept>

#include "kiss_fftr.h"

namespace py = pybind11;

// Only the size: no Python object outlives a call, so a plan kept in a static needs no GIL
// when it is freed, even at the interpreter's exit.
struct kiss_fftr_state {
    py::ssize_t size;
};

kiss_fftr_cfg kiss_fftr_alloc(int nfft, int inverse_fft, void* mem, std::size_t* lenmem) {
    if (inverse_fft != 0 || nfft < 2 || mem != nullptr || lenmem != nullptr) {
        return nullptr;
    }
    return new kiss_fftr_state{nfft};
}

void kiss_fftr(kiss_fftr_cfg cfg, const kiss_fft_scalar* timedata, kiss_fft_cpx* freqdata) {
    // The spectrum runs with the GIL released; numpy needs it.
    py::gil_scoped_acquire gil;
    static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<double>));
    const py::array_t<double> in(cfg->size, timedata);
    const auto out = py::module_::import("numpy.fft")
                         .attr("rfft")(in)
                         .cast<py::array_t<std::complex<double>, py::array::c_style>>();
    if (out.ndim() != 1 || out.shape(0) != cfg->size / 2 + 1) {
        throw std::runtime_error("numpy.fft.rfft gave an answer of an unexpected shape");
    }
    std::memcpy(freqdata, out.data(),
                sizeof(kiss_fft_cpx) * static_cast<std::size_t>(out.shape(0)));
}

void kiss_fftr_free(kiss_fftr_cfg cfg) {
    delete cfg;
}
