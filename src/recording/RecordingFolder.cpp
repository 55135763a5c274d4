/*
 * Keeps a list of recordings current over repeated scans and opens them again by id. A scan leads
 * each name through resolve and openChecked, reads size and end blocks with look, and sorts the
 * differences from the stored entry into FolderChanges. An entry's id is its index in both
 * entries_ and ids_, and byName_ maps to that same index, so entries are marked removed but not
 * erased. open and pathOf resolve the name afresh and compare it with the identity in ids_, so
 * they need a scan first.
 */
#include "RecordingFolder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "Json.h"
#include "SampleBlock.h"
#include "TimeText.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SUFFIX = ".bin";

bool isRecordingName(const std::string& name) {
    // The size must exceed the suffix, so a file called just ".bin" is not a recording.
    return name.size() > SUFFIX.size() &&
           name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0;
}

// Whether `path` (made canonical) lies in the folder `root` or below it.
bool inside(const fs::path& root, const fs::path& path) {
    // Compares path text only, so both sides must be canonical. From /data, /data/sub/x.bin gives
    // sub/x.bin and is inside, /other/x.bin gives ../other/x.bin and is not, and /data itself
    // gives ".".
    const fs::path rest = path.lexically_relative(root);
    return !rest.empty() && *rest.begin() != ".." && rest != ".";
}

// Size and the first and last block of an open file.
struct Look {
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    std::int64_t firstStamp = 0;
    std::int64_t lastStamp = 0;
};

std::optional<Look> look(const BlockFile& file) {
    const std::int64_t size = file.size();
    if (size < 0) {
        return std::nullopt;
    }
    Look l;
    l.size = static_cast<std::uint64_t>(size);
    l.blocks = l.size / BLOCK_SIZE;
    // A file shorter than one block still gives a Look, with zero stamps, and so is listed. With
    // exactly one block, both headers are read from block 0.
    if (l.blocks > 0) {
        SampleBlock first;
        SampleBlock last;
        if (!file.header(0, first) || !file.header(l.blocks - 1, last)) {
            return std::nullopt;
        }
        l.firstStamp = blockStamp64(first);
        l.lastStamp = blockStamp64(last);
    }
    return l;
}

void clearCounts(FolderEntry& e) {
    e.gaps.reset();
    e.overruns.reset();
    e.backwards.reset();
}

// The names of the folder's recordings, in the order the system lists them.
std::vector<std::string> recordingNames(const fs::path& root, std::error_code& ec) {
    std::vector<std::string> names;
    fs::directory_iterator it(root, ec);
    // An error while stepping ends the loop with `ec` set, and scan then drops the partial list,
    // so files not reached are not taken for removed ones.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isRecordingName(name)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// Names are visited in name order, which need not be id order: if b.bin has id 0 and a.bin came
// later as 1, growth of both is collected as 1, 0. `removed` needs no sorting, as scan fills it by
// index.
void sortChanges(FolderChanges& c) {
    for (std::vector<std::uint64_t>* ids : {&c.added, &c.grown, &c.replaced}) {
        std::sort(ids->begin(), ids->end());
    }
}

}  // namespace

std::optional<RecordingFolder::Where> RecordingFolder::resolve(const std::string& root,
                                                               const std::string& name) const {
    std::error_code ec;
    const fs::path listed = listed_ ? fs::path(name) : fs::path(root) / name;
    // Looks at the name itself without following a link, so that the branch below can tell a link
    // from a plain file.
    const fs::file_status own = fs::symlink_status(listed, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path target = listed;
    if (listed_) {
        target = fs::canonical(listed, ec);  // a file named: followed wherever it leads
        if (ec) {
            return std::nullopt;
        }
    } else if (fs::is_symlink(own)) {
        // Followed only to a file of this folder (or of one below it).
        target = fs::canonical(listed, ec);
        if (ec || !inside(fs::path(root), target)) {
            return std::nullopt;
        }
    }
    if (!fs::is_regular_file(fs::status(target, ec)) || ec) {
        return std::nullopt;
    }
    Where where{target.string(), io::identify(target.string())};
    // Without a known identity the file could not be compared later, so it is refused here.
    if (!where.id.known) {
        return std::nullopt;
    }
    return where;
}

// Opens what `name` leads to and checks, once it is open, that the name still leads there: a
// name swapped for a link to elsewhere between the look and the open is refused. 0, or the
// errno of the failure (ENOENT where the name leads to no recording of the folder).
int RecordingFolder::openChecked(const std::string& root, const std::string& name, BlockFile& file,
                                 io::FileId& id) const {
    const std::optional<Where> before = resolve(root, name);
    if (!before) {
        return ENOENT;
    }
    // Cleared first, so that a failure which sets no errno is reported as EIO and not as some
    // older error.
    errno = 0;
    if (!file.open(before->path, BlockFile::Fifo::NoWait)) {
        return errno != 0 ? errno : EIO;
    }
    id = file.identity();
    const std::optional<Where> after = resolve(root, name);
    // The open file must match both looks. If the name led to A before and the open gave B, or the
    // name leads to B afterwards, the result is ENOENT.
    return after && io::sameFile(id, before->id) && io::sameFile(id, after->id) ? 0 : ENOENT;
}

bool RecordingFolder::scan(FolderChanges* changes) {
    FolderChanges local;
    FolderChanges& c = changes != nullptr ? *changes : local;
    c = FolderChanges{};

    std::error_code ec;
    // The root is made canonical because resolve compares link targets with it. For named files it
    // stays empty and `ec` stays clear.
    const fs::path root = listed_ ? fs::path() : fs::canonical(folder_, ec);
    std::vector<std::string> names;
    if (listed_) {
        names = files_;
    } else if (!ec) {
        names = recordingNames(root, ec);
    }
    if (ec) {
        error_ = ec.value() != 0 ? ec.value() : EIO;
        return false;
    }
    error_ = 0;
    // Set before the loop, which resolves names against it; open and pathOf use the same root
    // until the next scan.
    root_ = root.string();
    // New files get their ids in name order, so that one scan numbers a folder the same way
    // whatever order the system lists it in; files named keep the order they were named in.
    if (!listed_) {
        std::sort(names.begin(), names.end());
    }

    // One flag for each entry, extended as entries are added. A name skipped below by `continue`
    // leaves its flag false, which is how an unreadable file comes to be marked removed.
    std::vector<bool> present(entries_.size(), false);
    for (const std::string& name : names) {
        BlockFile file;
        io::FileId id;
        if (openChecked(root_, name, file, id) != 0) {
            continue;
        }
        const std::optional<Look> l = look(file);
        if (!l) {
            continue;
        }
        const auto known = byName_.find(name);
        if (known == byName_.end()) {
            FolderEntry e;
            // The id is the size before the push, hence the new entry's index. byName_, entries_,
            // ids_ and `present` must all grow together here.
            e.id = entries_.size();
            e.name = name;
            byName_.emplace(name, entries_.size());
            entries_.push_back(std::move(e));
            ids_.push_back(id);
            present.push_back(false);
            c.added.push_back(entries_.back().id);
        } else {
            FolderEntry& e = entries_[known->second];
            // Tested first, so a file that comes back is reported as added, even when it is a
            // different file by now.
            if (e.removed) {
                e.removed = false;
                clearCounts(e);
                // From here on the new look is compared with the entry's old values, so this must
                // come before they are overwritten below. If 5120 bytes become 6144 with the same
                // identity and first stamp, the entry has grown; if they become 4608, it is
                // replaced. An entry that had no block has no first stamp to compare.
                c.added.push_back(e.id);
            } else if (!io::sameFile(ids_[known->second], id) || l->size < e.size ||
                       (e.blocks > 0 && l->firstStamp != e.firstStamp)) {
                clearCounts(e);
                c.replaced.push_back(e.id);
            } else if (l->size > e.size) {
                c.grown.push_back(e.id);
            }
            ids_[known->second] = id;
        }
        // A name given twice among the named files finds its own entry the second time, so it is
        // listed once.
        const std::size_t at = byName_.at(name);
        present[at] = true;
        FolderEntry& e = entries_[at];
        e.size = l->size;
        e.blocks = l->blocks;
        e.firstStamp = l->firstStamp;
        e.lastStamp = l->lastStamp;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // An entry already marked is passed over, so each disappearance is reported by one scan
        // only. Its last size and stamps are kept.
        if (!present[i] && !entries_[i].removed) {
            entries_[i].removed = true;
            c.removed.push_back(entries_[i].id);
        }
    }
    sortChanges(c);
    return true;
}

// The pointer leads into entries_, so a scan that adds an entry may invalidate it; the same holds
// for those from ordered().
const FolderEntry* RecordingFolder::find(std::uint64_t id) const {
    return id < entries_.size() ? &entries_[static_cast<std::size_t>(id)] : nullptr;
}

std::vector<const FolderEntry*> RecordingFolder::ordered() const {
    std::vector<const FolderEntry*> out;
    out.reserve(entries_.size());
    for (const FolderEntry& e : entries_) {
        out.push_back(&e);
    }
    std::sort(out.begin(), out.end(), [](const FolderEntry* a, const FolderEntry* b) {
        // False sorts before true, which puts entries without a block last; among those the stamp
        // counts as 0 and the name decides. The id settles what is still equal.
        return std::forward_as_tuple(a->blocks == 0, a->blocks > 0 ? a->firstStamp : 0, a->name,
                                     a->id) <
               std::forward_as_tuple(b->blocks == 0, b->blocks > 0 ? b->firstStamp : 0, b->name,
                                     b->id);
    });
    return out;
}

std::unique_ptr<BlockFile> RecordingFolder::open(std::uint64_t id) const {
    const FolderEntry* e = find(id);
    if (e == nullptr || e->removed) {
        errno = ENOENT;
        return nullptr;
    }
    auto file = std::make_unique<BlockFile>();
    io::FileId opened;
    const int error = openChecked(root_, e->name, *file, opened);
    // openChecked shows that the name held still during the open; this comparison shows that it is
    // the file the last scan read. A file replaced since then is refused until another scan takes
    // it in.
    if (error != 0 || !io::sameFile(opened, ids_[static_cast<std::size_t>(id)])) {
        errno = error != 0 ? error : ENOENT;
        return nullptr;
    }
    return file;
}

std::optional<std::string> RecordingFolder::pathOf(std::uint64_t id) const {
    const FolderEntry* e = find(id);
    if (e == nullptr || e->removed) {
        return std::nullopt;
    }
    const std::optional<Where> where = resolve(root_, e->name);
    if (!where || !io::sameFile(where->id, ids_[static_cast<std::size_t>(id)])) {
        return std::nullopt;
    }
    return where->path;
}

bool RecordingFolder::setCounts(std::uint64_t id, std::uint64_t gaps, std::uint64_t overruns,
                                std::uint64_t backwards) {
    // Removed entries are accepted too; if the file comes back, scan clears the counts again.
    if (id >= entries_.size()) {
        return false;
    }
    FolderEntry& e = entries_[static_cast<std::size_t>(id)];
    e.gaps = gaps;
    e.overruns = overruns;
    e.backwards = backwards;
    return true;
}

std::string recordingsJson(const std::vector<const FolderEntry*>& entries) {
    JsonWriter j;
    j.beginArray(JsonWriter::Layout::Lines);
    for (const FolderEntry* e : entries) {
        // Without a whole block the stamps are just 0, which would be written as a real time, so
        // null is written instead.
        const bool any = e->blocks > 0;
        j.beginObject();
        j.key("id").number(e->id);
        j.key("file").string(e->name);
        j.key("size").number(e->size);
        j.key("blocks").number(e->blocks);
        j.key("first_time");
        any ? j.string(utcText(e->firstStamp)) : j.null();
        j.key("last_time");
        any ? j.string(utcText(e->lastStamp)) : j.null();
        j.key("gaps").number(e->gaps);
        j.key("overruns").number(e->overruns);
        j.key("backwards").number(e->backwards);
        if (e->removed) {
            j.key("removed").boolean(true);
        }
        j.endObject();
    }
    j.endArray();
    return j.text() + "\n";
}
