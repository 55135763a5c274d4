/*
 * Carries text from the fixed buffer to the stream and keeps the failure for finish() and
 * reportFailure(). Once a failure is recorded nothing more is written, so callers may go on
 * putting text and check only at the end.
 */
#include "TextOutput.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "FileIo.h"

void TextOutput::format(const char* fmt, ...) {
    char text[1024];
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // 1023 characters fit beside the terminator; 1024 take the longer path.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text) {
        put(std::string_view(text, static_cast<std::size_t>(n)));
    } else if (n > 0) {
        // Longer than the stack buffer: format again into one of the whole size.
        const auto size = static_cast<std::size_t>(n) + 1;
        char* whole = static_cast<char*>(std::malloc(size));
        if (whole == nullptr) {
            // The held text goes out first, because writeDirect() writes nothing once error_ is
            // set.
            flush();
            error_ = ENOMEM;
        } else {
            std::vsnprintf(whole, size, fmt, again);
            put(std::string_view(whole, size - 1));
            std::free(whole);
        }
    }
    va_end(again);
}

void TextOutput::flush() {
    const auto n = static_cast<std::size_t>(end_ - buffer_);
    // The buffer is emptied even after a failure, so later puts still find room.
    end_ = buffer_;
    if (n > 0) {
        writeDirect(std::string_view(buffer_, n));
    }
}

void TextOutput::writeDirect(std::string_view text) {
    if (failed() || text.empty()) {
        return;
    }
    // Cleared so that a value left by an earlier call is not taken for this write's reason.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
        error_ = io::writeError(out_);
    }
}

bool TextOutput::finish() {
    flush();
    errno = 0;
    if (!failed() && std::fflush(out_) != 0) {
        error_ = io::writeError(out_);
    }
    return !failed();
}

int TextOutput::reportFailure(const char* program) const {
    if (error_ != EPIPE) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, name_, std::strerror(error_));
    }
    return 1;
}
