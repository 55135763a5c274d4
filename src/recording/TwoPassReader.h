// A recording read twice: pass 1 over every block's header (the median interval, where a range
// begins and ends), pass 2 over the blocks pass 1 kept. A regular file (standard input too) is
// read again where it is; an input that can be read once only (a pipe, a device, or a file that
// says it is empty, which may be a system file whose size is unknown) keeps those blocks in a
// temporary file (BlockSpool).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "BlockSpool.h"
#include "Recording.h"
#include "SampleBlock.h"

// What failed, for "cannot WHAT NAME: REASON": NAME the input, or the folder of the temporary
// file.
struct InputFailure {
    const char* what;
    std::string name;
    int error;
};

class TwoPassReader {
  public:
    TwoPassReader() = default;
    TwoPassReader(const TwoPassReader&) = delete;
    TwoPassReader& operator=(const TwoPassReader&) = delete;

    // Opens `path`, or standard input for "-".
    bool open(const std::string& path);
    // Before pass 1: makes the temporary file where the input can be read once only.
    bool prepare();

    // Each pass reads as RecordingReader does; pass 2's block indices are the recording's.
    bool nextHeader(SampleBlock& block) { return current_->nextHeader(block); }
    std::span<const std::uint8_t, BLOCK_SIZE> lastBytes() const { return current_->lastBytes(); }
    std::uint64_t position() const { return current_->position() + base_; }
    bool failed() const { return current_->failed(); }
    // Of pass 1, after its end: the input's size and the piece of a block it ends in.
    std::uint64_t bytes() const { return input_.bytes(); }
    std::uint64_t trailingBytes() const { return input_.trailingBytes(); }
    const std::string& displayName() const { return input_.displayName(); }

    // Pass 1: keeps the block nextHeader returned for pass 2; the blocks kept are one run, in
    // order. False once a write of the temporary file has failed.
    bool keep() {
        if (!spooling_) {
            return true;
        }
        if (!kept_) {
            firstKept_ = input_.position() - 1;
            kept_ = true;
        }
        if (!spool_.add(input_.lastBytes())) {
            step_ = Step::Write;
            return false;
        }
        return true;
    }
    // Ends pass 1: pass 2 reads from the first block kept (a file read again, from its first).
    bool rewind();
    // Pass 2: moves on so that the next block returned is `index`, one of those kept. False if
    // the input ends first (or fails).
    bool skipTo(std::uint64_t index) { return current_->skipTo(index - base_); }

    // Why the last step failed.
    InputFailure failure() const;

  private:
    // The steps that fail apart from the reads of either pass.
    enum class Step { Read, Open, Create, Write };

    RecordingReader input_;
    RecordingReader spooled_;
    RecordingReader* current_ = &input_;
    BlockSpool spool_;
    bool spooling_ = false;
    bool kept_ = false;
    std::uint64_t firstKept_ = 0;
    std::uint64_t base_ = 0;  // pass 2: the block index of the input's first block
    Step step_ = Step::Read;
};
