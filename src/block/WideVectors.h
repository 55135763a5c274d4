// Where the processor offers them, twice as wide vectors for the inner loops over a block's
// words: the function is built twice and the loader picks one. Only for the passes' own .cpp
// files; a public header never carries it. Not under ThreadSanitizer, whose runtime is not yet
// up when the loader runs the choosing function.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define BLOCKDUMP_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define BLOCKDUMP_WIDE_VECTORS
#endif
