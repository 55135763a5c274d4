/*
 * Collects text in a buffer and writes it to a stdio stream, remembering the first write error.
 * Callers write without checking each step, then call finish() and, if it fails, return
 * reportFailure().
 */
#include "TextOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <utility>

#include "Status.h"

TextOutput::TextOutput(std::FILE* out, std::string name)
    : out_(out), name_(std::move(name)), buffer_(new char[CAPACITY]), end_(buffer_) {}

// Does not flush: text still held is lost unless finish() was called.
TextOutput::~TextOutput() {
    delete[] buffer_;
}

// Text beyond 1023 characters is cut off.
void TextOutput::format(const char* fmt, ...) {
    char text[1024];
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n > 0) {
        put(std::string_view(text,
                             std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)));
    }
}

void TextOutput::flush() {
    const auto n = static_cast<std::size_t>(end_ - buffer_);
    end_ = buffer_;
    if (n > 0) {
        writeDirect(std::string_view(buffer_, n));
    }
}

void TextOutput::writeDirect(std::string_view text) {
    // After one failure nothing more is written, so error_ keeps the first cause.
    if (failed() || text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
        error_ = errno != 0 ? errno : EIO;
    }
}

bool TextOutput::finish() {
    flush();
    if (!failed() && std::fflush(out_) != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return !failed();
}

int TextOutput::reportFailure() const {
    // EPIPE means the reader closed the pipe, so no message is printed, but the status is still a
    // failure.
    if (error_ != EPIPE) {
        std::fprintf(stderr, "blocktool: cannot write %s: %s\n", name_.c_str(),
                     std::strerror(error_));
    }
    return STATUS_FAILED;
}
