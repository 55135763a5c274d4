// Buffered text output that hands the stream large pieces and remembers the first failure; the
// one writer of the dump, the tables, the reports and the pictures. It needs nothing of the C++
// runtime library (no heap, no std::string), so the dump links the C library alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

class TextOutput {
  public:
    static constexpr std::size_t CAPACITY = 64 * 1024;

    // `name` says in messages what is written: "standard output" or a file name; it must outlive
    // the output (a temporary string would not).
    TextOutput(std::FILE* out, const char* name) : out_(out), name_(name) {}
    TextOutput(std::FILE* out, const std::string& name) : TextOutput(out, name.c_str()) {}
    TextOutput(std::FILE* out, std::string&& name) = delete;
    // Without a stream, for an output set up before main (constant-initialized) and given its
    // stream by reset().
    constexpr TextOutput() = default;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Room for `n` more bytes (n <= CAPACITY), flushing first if needed.
    char* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - buffer_) + n > CAPACITY) {
            flush();
        }
        return end_;
    }
    void commit(char* end) { end_ = end; }

    // Starts again on `out`: nothing held, no failure.
    void reset(std::FILE* out, const char* name) {
        out_ = out;
        name_ = name;
        error_ = 0;
        end_ = buffer_;
    }

    void put(std::string_view text) {
        if (text.size() > CAPACITY) {
            flush();
            writeDirect(text);
            return;
        }
        char* p = reserve(text.size());
        std::memcpy(p, text.data(), text.size());
        commit(p + text.size());
    }
    void put(char c) {
        char* p = reserve(1);
        *p = c;
        commit(p + 1);
    }
    // printf-style, for text that is not on a hot path; any length.
    void format(const char* fmt, ...)
#if defined(__MINGW32__)
        // mingw-w64's C++ runtime formats with its own ISO printf (%zu, %lld), not msvcrt's.
        __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    bool failed() const {
        return error_ != 0;
    }
    // The errno of the first failed write; a reader that went away is EPIPE on every platform.
    int error() const {
        return error_;
    }
    const char* name() const {
        return name_;
    }

    // Writes what is held and flushes the stream; false if any write failed.
    bool finish();

    // Prints "PROGRAM: cannot write NAME: REASON" on standard error and returns the failure
    // status 1; a reader that went away (a closed pipe) ends the run without a message.
    int reportFailure(const char* program = "blocktool") const;

  private:
    void flush();
    void writeDirect(std::string_view text);

    std::FILE* out_ = nullptr;
    const char* name_ = "";
    int error_ = 0;
    char* end_ = buffer_;
    char buffer_[CAPACITY];
};
