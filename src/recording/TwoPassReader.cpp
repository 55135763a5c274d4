/*
 * Runs a two-pass read, moving pass 2 to a temporary copy where the input cannot be read again.
 * The order is open(), prepare(), pass 1 with keep(), rewind(), pass 2. step_ remembers a failure
 * outside the reads, so that failure() names the right source.
 */
#include "TwoPassReader.h"

bool TwoPassReader::open(const std::string& path) {
    if (!input_.open(path)) {
        step_ = Step::Open;
        return false;
    }
    return true;
}

bool TwoPassReader::prepare() {
    spooling_ = !input_.rewindable() || input_.knownSize() == 0;
    if (spooling_ && !spool_.create()) {
        step_ = Step::Create;
        return false;
    }
    return true;
}

bool TwoPassReader::rewind() {
    if (!spooling_) {
        return input_.rewind();
    }
    if (!spool_.finish()) {
        step_ = Step::Write;
        return false;
    }
    // Block 0 of the copy is block firstKept_ of the recording: with base_ = 500, skipTo(503) goes
    // to block 3.
    current_ = &spooled_;
    base_ = firstKept_;
    return spooled_.adopt(spool_.release(), input_.displayName());
}

InputFailure TwoPassReader::failure() const {
    switch (step_) {
        case Step::Open:
            return {"open", input_.displayName(), input_.error()};
        case Step::Create:
            return {"create a temporary file in", spool_.folder(), spool_.error()};
        case Step::Write:
            return {"write a temporary file in", spool_.folder(), spool_.error()};
        case Step::Read:
            break;
    }
    return {"read", current_->displayName(), current_->error()};
}
