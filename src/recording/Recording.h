// Reads a recording block by block from a file or standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "SampleBlock.h"

// Name that stands for standard input on the command line.
inline constexpr char STDIN_NAME[] = "-";

class RecordingReader {
  public:
    RecordingReader() = default;
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Opens `path`, or standard input for "-" (in binary mode on Windows). False with error()
    // set when it cannot be opened or is a folder.
    bool open(const std::string& path);

    // Reads from `file`, an open stream it then owns and closes (a copy of standard input made
    // for a second pass), named `displayName` in messages. The stream keeps the buffering its
    // maker gave it: setvbuf must come before the first write.
    bool adopt(std::FILE* file, std::string displayName);

    // Decodes the next complete block. False at the end of the input, or on a read error
    // (failed() then tells which); a trailing piece shorter than a block is counted in
    // trailingBytes() and never returned.
    bool next(SampleBlock& block);
    // The same, decoding only the header fields (`data` is left as it was).
    bool nextHeader(SampleBlock& block);
    // The 512 bytes of the block the last next() or nextHeader() returned; valid until the next
    // call that reads.
    std::span<const std::uint8_t, BLOCK_SIZE> lastBytes() const {
        return std::span<const std::uint8_t, BLOCK_SIZE>(buffer_.get() + begin_ - BLOCK_SIZE,
                                                         BLOCK_SIZE);
    }

    // Moves on so that the next block returned is `index`; seeks where the input allows it.
    // False if the input ends first (or fails).
    bool skipTo(std::uint64_t index);

    // Goes back to the first block of a regular file (where the stream stood when opened), for a
    // second pass over the same file. False with error() set for other inputs.
    bool rewind();
    // A regular file that rewind() can go back over.
    bool rewindable() const { return rewindable_; }

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // Index the next block returned will have.
    std::uint64_t position() const { return position_; }
    // Bytes read so far; after the end, the size of the input.
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t trailingBytes() const { return trailing_; }
    // The size of a regular file from where reading started, when known before reading; 0
    // otherwise.
    std::uint64_t knownSize() const { return knownSize_; }

    // How messages name the input: the path, or "standard input".
    const std::string& displayName() const { return displayName_; }

  private:
    bool start(bool unbuffer);
    bool advance(SampleBlock& block, bool withData);
    bool fill();

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool seekable_ = false;
    bool rewindable_ = false;
    bool atEnd_ = false;
    int error_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t trailing_ = 0;
    std::uint64_t knownSize_ = 0;
    std::uint64_t startOffset_ = 0;
    std::string displayName_;
    // Bytes of the current chunk: [begin_, end_) not yet decoded.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    static constexpr std::size_t CHUNK_BLOCKS = 128;
    // 64 KiB: on the heap, so a reader stays small on the stack. Not zeroed, as fill() writes
    // every byte before it is read.
    std::unique_ptr<std::uint8_t[]> buffer_;
};
