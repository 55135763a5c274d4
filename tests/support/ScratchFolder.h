// A folder of a test's own under the system's temporary folder, removed with what it holds when
// the object goes. Its name holds the process id and a random number, and it is made only where
// no folder was: two builds running the same suite at once never share one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix = "blockdump-test") {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            ADD_FAILURE() << "no temporary folder: " << ec.message();
            return;
        }
        // Some C runtimes give the same random_device sequence in every process: the id and
        // the clock keep two processes' names apart, the check for an existing folder the rest.
        std::seed_seq seed{static_cast<std::uint64_t>(std::random_device{}()),
                           static_cast<std::uint64_t>(processId()),
                           static_cast<std::uint64_t>(
                               std::chrono::steady_clock::now().time_since_epoch().count())};
        std::mt19937_64 random(seed);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = base / (prefix + "-" + std::to_string(processId()) + "-" +
                                               std::to_string(random()));
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot make a scratch folder under " << base.string() << ": "
                      << (ec ? ec.message() : "every name taken");
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder, as the functions under test take it.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    static long processId() {
#ifdef _WIN32
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(getpid());
#endif
    }

    std::filesystem::path path_;
};
