// The recordings of a viewer over several files or a folder: the list /api/recordings answers
// (RecordingFolder), a model for each recording opened, kept for the last few opened, and a pass
// over each file on a few threads of its own for the counts the list shows.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordingFolder.h"
#include "View.h"
#include "ViewRoutes.h"

class ViewCollection {
  public:
    // options.files: the files named, or one folder. Both outlive the collection.
    ViewCollection(const ViewOptions& options, const ViewExports& exports);
    ~ViewCollection();
    ViewCollection(const ViewCollection&) = delete;
    ViewCollection& operator=(const ViewCollection&) = delete;

    // Whether `files` asks for a collection: more than one, or a folder.
    static bool wanted(const std::vector<std::string>& files);

    // The first look at every file; false with the message on `err` (a folder that cannot be
    // listed, a file named that cannot be read).
    bool scan(std::FILE* err);
    // Starts the passes for the counts.
    void startPasses();
    // With --follow: the folder looked at again now and then, the open recordings followed.
    // Called every few hundred milliseconds.
    void follow();
    // Ends the passes; called before the collection goes.
    void stop();

    // The recording `rec` names (the first in the list's order without it), opened; null with
    // a 404 (unknown, removed) or 500 (unreadable) answered.
    std::shared_ptr<ViewRecording> pick(std::optional<std::uint64_t> rec, httplib::Response& res);
    void recordings(httplib::Response& res);

    // The bytes the models kept now hold, for the memory budget.
    std::uint64_t modelBytes();

  private:
    struct Open {
        std::shared_ptr<ViewRecording> recording;
        std::shared_ptr<std::mutex> building;  // held while its first pass is made
        std::atomic<bool> built{false};
    };

    // The entry of `id`, kept or made; null with the answer made. With lock_.
    std::shared_ptr<Open> opened(std::uint64_t id, httplib::Response& res);
    // Its first pass made, once; false with the answer made.
    bool built(Open& chosen, std::uint64_t id, httplib::Response& res);
    void queue(const FolderChanges& changes);  // with lock_
    void passes();
    void evict();  // with lock_

    const ViewOptions& options_;
    const ViewExports& exports_;
    bool isFolder_ = false;

    std::mutex lock_;
    RecordingFolder folder_;
    std::vector<std::uint64_t> generation_;  // by id: changes when its file does
    std::list<std::pair<std::uint64_t, std::shared_ptr<Open>>> open_;  // most recent first
    std::chrono::steady_clock::time_point lastScan_{};

    std::condition_variable work_;
    std::deque<std::uint64_t> todo_;
    std::set<std::uint64_t> queued_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
