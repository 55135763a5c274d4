// Measures RecordingFolder on a folder of 1,000 recordings of 200 full blocks each (102 MB):
// the first scan of a new object (every file opened, its first and last block read), a scan
// that finds nothing changed, and the JSON list. Prints the figures; exits 1 when the first scan
// takes more than 0.5 s.
//
//   folder_bench [FOLDER]   (default: a new folder under the system's temporary folder)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "RecordingFolder.h"
#include "SampleBlock.h"

namespace {

// Builds a folder of synthetic recordings, unless one is named on the command line, then times
// scanning and listing it. Each figure is the shortest of five runs. The first-scan figure uses a
// new RecordingFolder per run, while the other two share one object that has already scanned. Only
// the first-scan time, and for a built folder the number of entries, decide the exit status.
constexpr int FILES = 1000;
constexpr int BLOCKS = 200;
constexpr double TARGET_S = 0.5;

// One buffer serves every file. Files start 3600 s apart and blocks 1000 microseconds apart, so
// block 199 is at 199,000 microseconds, still within its file's second.
bool makeFolder(const std::filesystem::path& folder) {
    std::vector<std::uint8_t> bytes(std::size_t{BLOCKS} * BLOCK_SIZE);
    for (int f = 0; f < FILES; ++f) {
        for (int i = 0; i < BLOCKS; ++i) {
            SampleBlock b;
            b.count = DATA_WORDS;
            b.seconds = 852076800 + 3600 * f;
            b.micros = 1000 * i;
            encodeBlock(b, std::span<std::uint8_t, BLOCK_SIZE>(
                               bytes.data() + std::size_t(i) * BLOCK_SIZE, BLOCK_SIZE));
        }
        char name[32];
        std::snprintf(name, sizeof name, "rec%04d.bin", f);
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "folder_bench: cannot write %s\n", (folder / name).c_str());
            return false;
        }
    }
    return true;
}

// Keeps the minimum because other load on the machine can only lengthen a run. What f leaves in
// captured variables comes from the last run, not the fastest.
template <typename F>
double bestSeconds(int runs, F&& f) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder;
    bool ours = false;
    if (argc > 1) {
        folder = argv[1];
    } else {
        folder = fs::temp_directory_path(ec) /
                 ("folder-bench-" + std::to_string(std::random_device{}()));
        // create_directory also returns false when the directory already exists, so a name clash
        // ends the run here instead of filling, and later deleting, a folder that something else
        // made.
        if (ec || !fs::create_directory(folder, ec)) {
            std::fprintf(stderr, "folder_bench: cannot make a folder: %s\n", ec.message().c_str());
            return 1;
        }
        ours = true;
        if (!makeFolder(folder)) {
            fs::remove_all(folder, ec);
            return 1;
        }
    }
    std::size_t listed = 0;
    const double first = bestSeconds(5, [&] {
        RecordingFolder f(folder.string());
        f.scan();
        listed = f.entries().size();
    });
    RecordingFolder kept(folder.string());
    // This untimed scan fills the object, so the timed ones below have an earlier state to compare
    // with.
    kept.scan();
    FolderChanges changes;
    const double again = bestSeconds(5, [&] { kept.scan(&changes); });
    std::size_t bytes = 0;
    const double json = bestSeconds(5, [&] { bytes = recordingsJson(kept.ordered()).size(); });
    std::printf(
        "RecordingFolder over %zu recordings of %d blocks: first scan %.4f s (target "
        "%.1f s), scan again %.4f s (%s), ordered JSON list %.4f s (%zu bytes)\n",
        listed, BLOCKS, first, TARGET_S, again, changes.any() ? "changes" : "no change", json,
        bytes);
    if (ours) {
        fs::remove_all(folder, ec);
    }
    // A folder given by the user may hold any number of recordings, so the count is checked only
    // for one built here.
    const bool ok = first <= TARGET_S && (!ours || listed == std::size_t{FILES});
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
