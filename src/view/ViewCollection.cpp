/*
 * Keeps the list of recordings, the models of those opened lately, and the worker threads that
 * count each file's blocks. A scan finds changed files and queues them; a worker takes an id,
 * reads the file without the lock and stores the counts if the file has not changed since. A
 * request goes through pick, which finds or makes the entry under lock_ and then builds its model
 * under that entry's own mutex. lock_ guards the folder, the open entries and the queue, and is
 * not held during long reads. scan comes before startPasses, and stop joins the workers.
 */
#include "ViewCollection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Analysis.h"
#include "BlockFile.h"
#include "SampleBlock.h"
#include "ViewRequest.h"

namespace fs = std::filesystem;

namespace {

// With --follow a new file shows within this, and twice it at the most.
constexpr auto RESCAN_EVERY = std::chrono::milliseconds(1000);
// Recordings whose model is kept besides the one opened last, while they hold less than this.
constexpr std::size_t KEEP_OTHERS = 3;
constexpr std::uint64_t KEEP_BYTES = 8ull << 20;
// Blocks a pass reads between looks at whether the viewer ends.
constexpr std::uint64_t PASS_RUN = 1 << 14;

// The error_code form does not throw: a path that is missing or cannot be looked at is simply no
// folder.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

RecordingFolder folderFor(const ViewOptions& options) {
    if (options.files.size() == 1 && isFolder(options.files.front())) {
        return RecordingFolder(options.files.front());
    }
    return RecordingFolder(options.files);
}

// The counts of one pass over `file`'s first `blocks` blocks; false where it could not be read
// or the viewer ends.
bool countPass(const BlockFile& file, std::uint64_t blocks, const bool& stopping, std::mutex& lock,
               RecordingStats& out) {
    RecordingAnalysis analysis;
    SampleBlock header;
    for (std::uint64_t from = 0; from < blocks; from += PASS_RUN) {
        {
            // stopping is a plain bool written under this lock, so it is read under it too, once a
            // run rather than once a block.
            const std::lock_guard<std::mutex> guard(lock);
            if (stopping) {
                return false;
            }
        }
        // The last run is shorter: 40000 blocks are read as 0 to 16384, 16384 to 32768 and 32768
        // to 40000.
        const std::uint64_t to = std::min(blocks, from + PASS_RUN);
        const bool read = file.scan(from, to, [&](const std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                decodeHeader(
                    std::span<const std::uint8_t, BLOCK_SIZE>(p + i * BLOCK_SIZE, BLOCK_SIZE),
                    header);
                analysis.add(header);
            }
        });
        if (!read) {
            return false;
        }
    }
    out = analysis.finish(blocks * BLOCK_SIZE, 0);
    return true;
}

}  // namespace

ViewCollection::ViewCollection(const ViewOptions& options, const ViewExports& exports)
    : options_(options),
      exports_(exports),
      isFolder_(options.files.size() == 1 && isFolder(options.files.front())),
      folder_(folderFor(options)) {}

// The workers use the members, so they must be joined before any member is destroyed. A stop made
// earlier does no harm, as workers_ is empty by then.
ViewCollection::~ViewCollection() {
    stop();
}

bool ViewCollection::wanted(const std::vector<std::string>& files) {
    return files.size() > 1 || (files.size() == 1 && isFolder(files.front()));
}

bool ViewCollection::scan(std::FILE* err) {
    const std::lock_guard<std::mutex> guard(lock_);
    FolderChanges changes;
    if (!folder_.scan(&changes)) {
        std::fprintf(err, "blocktool: cannot list %s: %s\n", options_.files.front().c_str(),
                     std::strerror(folder_.error()));
        return false;
    }
    lastScan_ = std::chrono::steady_clock::now();
    if (!isFolder_) {
        // Every file named is read, as one named alone would be.
        for (const std::string& name : options_.files) {
            BlockFile probe;
            if (!probe.open(name, BlockFile::Fifo::NoWait)) {
                std::fprintf(err, "blocktool: cannot open %s: %s\n", name.c_str(),
                             std::strerror(errno));
                return false;
            }
        }
    }
    // Sized before queue() bumps the entries, since ids are used as indexes into it.
    generation_.assign(folder_.entries().size(), 0);
    queue(changes);
    return true;
}

void ViewCollection::startPasses() {
    // hardware_concurrency may return 0 when it cannot tell. A quarter of the cores is used,
    // within 1 to 4: 2 cores give 1 thread, 8 give 2, 64 give 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::clamp(cores / 4, 1u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { passes(); });
    }
}

void ViewCollection::stop() {
    {
        // Set under the lock so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up. The lock is released before the joins, because the workers need
        // it to end.
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
    workers_.clear();
}

// Each change bumps the file's generation, which makes a pass already under way discard its
// result. A removed file is bumped but not queued, as there is nothing left to read.
void ViewCollection::queue(const FolderChanges& changes) {
    generation_.resize(folder_.entries().size(), 0);
    for (const auto* ids : {&changes.added, &changes.grown, &changes.replaced, &changes.removed}) {
        for (const std::uint64_t id : *ids) {
            ++generation_[static_cast<std::size_t>(id)];
            if (ids != &changes.removed && queued_.insert(id).second) {
                todo_.push_back(id);
            }
        }
    }
    work_.notify_all();
}

void ViewCollection::passes() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
        if (stopping_) {
            return;
        }
        const std::uint64_t id = todo_.front();
        todo_.pop_front();
        // Taken out before the read, so that a change during the pass can queue the file again.
        queued_.erase(id);
        // The generation, the open file and the block count are taken under one hold of the lock
        // and so belong to the same look at the folder.
        const std::uint64_t generation = generation_[static_cast<std::size_t>(id)];
        const std::unique_ptr<BlockFile> file = folder_.open(id);
        const FolderEntry* e = folder_.find(id);
        const std::uint64_t blocks = e != nullptr ? e->blocks : 0;
        // Goes back to waiting with the lock still held, as wait() requires.
        if (file == nullptr) {
            continue;
        }
        lock.unlock();
        RecordingStats stats;
        const bool done = countPass(*file, blocks, stopping_, lock_, stats);
        lock.lock();
        // Counts of a file that changed meanwhile are dropped; unless it was removed, queue() has
        // put it in line again.
        if (done && generation_[static_cast<std::size_t>(id)] == generation) {
            folder_.setCounts(id, stats);
        }
    }
}

void ViewCollection::follow() {
    // Shared pointers, so that a recording evicted after the lock is released lives until its
    // update is done.
    std::vector<std::shared_ptr<ViewRecording>> open;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastScan_ >= RESCAN_EVERY) {
            FolderChanges changes;
            if (folder_.scan(&changes)) {
                queue(changes);
            }
            // Set after a failed scan as well, so the next try waits its full interval.
            lastScan_ = now;
        }
        for (const auto& [id, o] : open_) {
            // Only a file still where the list saw it: a name that leads out of the folder by
            // now is not followed there.
            const std::optional<std::string> path = folder_.pathOf(id);
            if (o->built && path && *path == o->recording->options.file) {
                open.push_back(o->recording);
            }
        }
    }
    // Updated without lock_, so that reading files holds up neither requests nor the workers.
    for (const auto& r : open) {
        r->model.update();
    }
}

// Walks from the most recently opened and never drops the first, whose bytes are not counted
// either. Of the others, up to three stay while their sum is within 8 MiB: with models of 5, 4 and
// 2 MiB the 4 is dropped, as 9 is too much, and the 2 still stays, making 7.
void ViewCollection::evict() {
    std::size_t kept = 1;
    std::uint64_t bytes = 0;
    for (auto it = open_.begin(); it != open_.end();) {
        if (it == open_.begin()) {
            ++it;
            continue;
        }
        // A model not yet built counts as nothing; another thread may be filling it right now.
        const std::uint64_t b = it->second->built ? it->second->recording->model.bytes() : 0;
        if (kept > KEEP_OTHERS || bytes + b > KEEP_BYTES) {
            it = open_.erase(it);  // a request that holds it still finishes with it
        } else {
            bytes += b;
            ++kept;
            ++it;
        }
    }
}

// Works in two steps: the entry is found or made under lock_, then its model is built without it,
// so a long first read delays only requests for the same recording. The local shared pointer keeps
// the entry alive if it leaves open_ in between.
std::shared_ptr<ViewRecording> ViewCollection::pick(std::optional<std::uint64_t> rec,
                                                    httplib::Response& res) {
    std::shared_ptr<Open> chosen;
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (rec) {
            id = *rec;
        } else {
            const std::vector<const FolderEntry*> order = folder_.ordered();
            const auto first = std::find_if(order.begin(), order.end(),
                                            [](const FolderEntry* e) { return !e->removed; });
            if (first == order.end()) {
                fail(res, 404, "no recording");
                return nullptr;
            }
            id = (*first)->id;
        }
        chosen = opened(id, res);
        if (chosen == nullptr) {
            return nullptr;
        }
        // Runs after opened() has put the chosen entry in front, the one place evict() spares.
        evict();
    }
    return built(*chosen, id, res) ? chosen->recording : nullptr;
}

std::shared_ptr<ViewCollection::Open> ViewCollection::opened(std::uint64_t id,
                                                             httplib::Response& res) {
    const FolderEntry* entry = folder_.find(id);
    if (entry == nullptr) {
        fail(res, 404, "no recording " + std::to_string(id));
        return nullptr;
    }
    std::optional<std::string> path = folder_.pathOf(id);
    if (!path && !entry->removed) {
        // Changed since the last look (replaced, say): looked at again before it is refused.
        FolderChanges changes;
        if (folder_.scan(&changes)) {
            queue(changes);
        }
        path = folder_.pathOf(id);
    }
    const auto known =
        std::find_if(open_.begin(), open_.end(), [id](const auto& o) { return o.first == id; });
    // A file removed since it was opened is answered from what was read, as one file is; not
    // where something else stands at its path by now.
    std::error_code ec;
    // With a path, the kept entry must have been opened from that same path. Without one, it
    // serves only if the file was removed, its model is complete and its old path is empty.
    // symlink_status does not follow links, so even a dangling link there counts as something.
    const bool keep =
        known != open_.end() &&
        (path ? known->second->recording->options.file == *path
              : entry->removed && known->second->built &&
                    !fs::exists(fs::symlink_status(known->second->recording->options.file, ec)));
    if (keep) {
        // Moves the node to the front without copying it; the iterator stays valid for the return.
        open_.splice(open_.begin(), open_, known);
        return known->second;
    }
    if (known != open_.end()) {
        open_.erase(known);
    }
    if (!path) {
        fail(res, 404, "recording " + std::to_string(id) + " was removed");
        return nullptr;
    }
    // The copy names this one file and no list, as for a viewer of a single recording.
    ViewOptions o = options_;
    o.file = *path;
    o.files.clear();
    auto made = std::make_shared<Open>();
    made->recording = std::make_shared<ViewRecording>(o, exports_.forFile(*path));
    made->building = std::make_shared<std::mutex>();
    open_.emplace_front(id, made);
    return made;
}

// Requests for the same recording queue on its mutex; the first builds the model and the rest find
// built set. This mutex is taken before lock_, and nothing may take the two in the other order, or
// they could deadlock.
bool ViewCollection::built(Open& chosen, std::uint64_t id, httplib::Response& res) {
    const std::lock_guard<std::mutex> building(*chosen.building);
    if (chosen.built) {
        return true;
    }
    if (!chosen.recording->model.open(chosen.recording->options.file,
                                      chosen.recording->options.columns)) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            // Matched by address, not id: a newer entry may stand under the same id by now and
            // must stay.
            open_.remove_if([&chosen](const auto& o) { return o.second.get() == &chosen; });
        }
        if (error == ENOENT) {
            fail(res, 404, "recording " + std::to_string(id) + " was removed");
        } else {
            fail(res, 500, "cannot read recording " + std::to_string(id));
        }
        return false;
    }
    chosen.built = true;
    return true;
}

void ViewCollection::recordings(httplib::Response& res) {
    const std::lock_guard<std::mutex> guard(lock_);
    res.set_content(recordingsJson(folder_.ordered()), "application/json");
}

std::uint64_t ViewCollection::modelBytes() {
    const std::lock_guard<std::mutex> guard(lock_);
    std::uint64_t bytes = 0;
    for (const auto& [id, o] : open_) {
        bytes += o->built ? o->recording->model.bytes() : 0;
    }
    return bytes;
}
