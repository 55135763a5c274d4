// A folder of recordings: its regular files whose names end in ".bin" (not those of its
// subfolders), each known by its size and its first and last block, so that a folder of
// thousands is listed at once; and the JSON list of them that the viewer serves. Another folder's
// file is never opened: a symbolic link that leads out of the folder is passed over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"
#include "BlockFile.h"
#include "FileIo.h"

struct FolderEntry {
    std::uint64_t id = 0;  // stable while the RecordingFolder lives; a new file gets the next
    std::string name;      // the file's name in the folder
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;     // whole blocks: size / BLOCK_SIZE
    std::int64_t firstStamp = 0;  // stamp64 of the first and the last block, when blocks > 0
    std::int64_t lastStamp = 0;
    bool removed = false;  // gone, or no longer a recording of the folder, since it was seen
    // What a pass over the whole file found (setCounts); nothing until one is done.
    std::optional<std::uint64_t> gaps;
    std::optional<std::uint64_t> overruns;  // blocks with an overrun
    std::optional<std::uint64_t> backwards;
};

// What a scan found changed, as the ids of the entries.
struct FolderChanges {
    std::vector<std::uint64_t> added;  // new, or there again after it was removed
    std::vector<std::uint64_t> grown;  // longer than before; its counts are of what it was
    // Shorter, another first block, or another file by that name: its counts are dropped.
    std::vector<std::uint64_t> replaced;
    std::vector<std::uint64_t> removed;
    bool any() const {
        return !added.empty() || !grown.empty() || !replaced.empty() || !removed.empty();
    }
};

// Not for several threads at once: a viewer keeps it behind a lock of its own.
class RecordingFolder {
  public:
    explicit RecordingFolder(std::string folder) : folder_(std::move(folder)) {}
    // The files named, in that order, instead of a folder's: each is read where its name leads
    // (a link too), its name in the list as given.
    explicit RecordingFolder(std::vector<std::string> files)
        : files_(std::move(files)), listed_(true) {}

    // Lists the folder and reads each file's size and first and last block (`changes`, when
    // given, in id order). A file that cannot be opened or read now is as if it were not there.
    // False with error() set when the folder itself cannot be listed; the entries then stay as they
    // were.
    bool scan(FolderChanges* changes = nullptr);
    // The errno of the last failed scan; 0 after one that listed the folder.
    int error() const { return error_; }

    // Every entry ever seen, removed ones included, by id.
    const std::vector<FolderEntry>& entries() const { return entries_; }
    const FolderEntry* find(std::uint64_t id) const;
    // The entries by the first block's time, then by name; those without a block last.
    std::vector<const FolderEntry*> ordered() const;

    // The entry's file, open, when it is still the file the last scan saw and still in the
    // folder; null otherwise, with errno ENOENT (for an unknown or removed entry, or a name that
    // leads elsewhere by now) or what opening it failed with.
    std::unique_ptr<BlockFile> open(std::uint64_t id) const;
    // The path to read the entry's file by (links resolved, inside the folder) when its name
    // still leads to the file the last scan saw; nothing otherwise.
    std::optional<std::string> pathOf(std::uint64_t id) const;

    // The counts of a pass over the entry's file; false for an unknown id.
    bool setCounts(std::uint64_t id, std::uint64_t gaps, std::uint64_t overruns,
                   std::uint64_t backwards);
    bool setCounts(std::uint64_t id, const RecordingStats& stats) {
        return setCounts(id, stats.gapBlocks, stats.overrunBlocks, stats.backwardBlocks);
    }

  private:
    struct Where {
        std::string path;  // to open: links resolved, inside the folder
        io::FileId id;     // what it led to when looked at
    };

    std::optional<Where> resolve(const std::string& root, const std::string& name) const;
    int openChecked(const std::string& root, const std::string& name, BlockFile& file,
                    io::FileId& id) const;

    std::string folder_;
    std::vector<std::string> files_;  // with listed_: the files named
    bool listed_ = false;
    std::vector<FolderEntry> entries_;
    std::vector<io::FileId> ids_;  // by entry: the file the last scan read
    std::map<std::string, std::size_t> byName_;
    std::string root_;  // the folder's canonical path at the last scan
    int error_ = 0;
};

// The list `GET /api/recordings` answers, in the order given: an array with an object per
// entry, {"id", "file", "size", "blocks", "first_time", "last_time", "gaps", "overruns",
// "backwards"}, the times as `info --json` writes them (null without blocks), the counts null
// until set, and "removed": true on a removed entry. Newline included.
std::string recordingsJson(const std::vector<const FolderEntry*>& entries);
