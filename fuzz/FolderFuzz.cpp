// A folder listing (RecordingFolder) over a folder the input lays out: files with names of any
// bytes and any contents, links to each other, into a subfolder, out of the folder or nowhere, and
// subfolders. The entries, their order, the JSON list and the files opened are checked against
// what the layout holds; then the input changes some files (appends, shortens, rewrites the first
// block, removes) and a second scan must report each change as what it is.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzRecording.h"
#include "JsonCheck.h"
#include "RecordingFolder.h"

namespace fs = std::filesystem;

namespace {

using fuzzrec::fail;

// The layout's own record of every regular file, by its path below the work folder.
using Files = std::map<std::string, std::vector<std::uint8_t>>;

// One thing the input put straight into the folder. A Name stays in the list when its file is
// later removed, so resolve still finds the name and then misses in Files, which is how a removal
// reaches expected().
struct Name {
    std::string name;
    enum Kind { File, Link, Folder } kind = File;
    std::string target;  // Link: what it points to, relative to the folder
};

// What the listing must say of one recording: its size in bytes and the stamps of its first and
// last whole block. Both stamps stay 0 when the file is shorter than a block, and checkEntries
// then leaves them uncompared.
struct Look {
    std::uint64_t size = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The block must lie whole within bytes, since the fixed-size span takes BLOCK_SIZE bytes without
// looking at the vector's length. expected() asks only when there is at least one whole block.
std::int64_t stampAt(const std::vector<std::uint8_t>& bytes, std::size_t block) {
    SampleBlock header;
    decodeHeader(
        std::span<const std::uint8_t, BLOCK_SIZE>(bytes.data() + block * BLOCK_SIZE, BLOCK_SIZE),
        header);
    return blockStamp64(header);
}

// Where `name` of the folder leads among the regular files, links followed; nothing for a
// link that dangles, loops or leads out of the folder, or a folder.
std::optional<std::string> resolve(const std::vector<Name>& names, const Files& files,
                                   const std::string& name) {
    std::string at = name;
    // Each round follows one link. The input lays out at most eight names, so a chain without a
    // loop ends well within 50 rounds, while a to b to a uses them all up and gives nothing.
    for (int hops = 0; hops < 50; ++hops) {
        // Names hold no slash, as nameFrom turns it into x. A target such as sub/inner.bin
        // therefore matches no name here and is looked up whole, as f/sub/inner.bin.
        const auto it =
            std::find_if(names.begin(), names.end(), [&](const Name& n) { return n.name == at; });
        if (it == names.end()) {
            // A path into a subfolder, or out of the folder.
            return files.count("f/" + at) ? std::optional("f/" + at) : std::nullopt;
        }
        // A folder is no recording even when its own name ends in .bin. The file inside it counts
        // only through a link that names sub/inner.bin.
        if (it->kind == Name::Folder) {
            return std::nullopt;
        }
        // The lookup in files can miss after the changes, when the name is still listed but its
        // file has been removed.
        if (it->kind == Name::File) {
            return files.count("f/" + at) ? std::optional("f/" + at) : std::nullopt;
        }
        // This also takes the target ../f/name, which leads back to the link itself: both cases
        // give nothing, so the path need not be walked.
        if (it->target.rfind("../", 0) == 0) {
            return std::nullopt;  // out of the folder
        }
        at = it->target;
    }
    return std::nullopt;  // a loop
}

// More than four characters are needed, so a.bin is a recording and a bare .bin is not. The
// comparison minds case.
bool recordingName(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
}

// Expected entries by name: what each recording of the folder leads to now.
std::map<std::string, Look> expected(const std::vector<Name>& names, const Files& files) {
    std::map<std::string, Look> out;
    for (const Name& n : names) {
        // The name in the folder decides, not the target's: a link a.bin to notes counts, a link
        // notes to a.bin does not.
        if (!recordingName(n.name)) {
            continue;
        }
        // Several names may lead to one file. Each gets its own entry with the same contents, so
        // one change to the file must later show on all of them.
        if (const auto path = resolve(names, files, n.name)) {
            const std::vector<std::uint8_t>& bytes = files.at(*path);
            Look l;
            l.size = bytes.size();
            // Only whole blocks carry stamps. A file of a block and a half has its full size, one
            // block, and the same first and last stamp.
            const std::size_t blocks = bytes.size() / BLOCK_SIZE;
            if (blocks > 0) {
                l.first = stampAt(bytes, 0);
                l.last = stampAt(bytes, blocks - 1);
            }
            out[n.name] = l;
        }
    }
    return out;
}

// Writes the file and gives up the whole process on any failure, since the checks rest on the disk
// and Files holding the same bytes. Empty bytes skip fwrite but still create the file; "ab"
// appends instead of starting over.
void put(const fs::path& path, const std::vector<std::uint8_t>& bytes, const char* how = "wb") {
    std::FILE* f = std::fopen(path.c_str(), how);
    if (f == nullptr ||
        (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// Compares one state of the listing with what the layout holds, after each of the two scans. The
// root comes in with its links resolved, because the test for a path outside it works on text
// alone.
void checkEntries(const RecordingFolder& folder, const std::map<std::string, Look>& want,
                  const fs::path& root) {
    std::size_t present = 0;
    for (const FolderEntry& e : folder.entries()) {
        const auto it = want.find(e.name);
        // A removed recording keeps its entry and id, but neither way to its file may work any
        // more. It is left out of the count of present ones.
        if (e.removed) {
            if (it != want.end()) {
                fail("folder: a recording of the folder marked removed");
            }
            if (folder.open(e.id) || folder.pathOf(e.id)) {
                fail("folder: a removed entry opened");
            }
            continue;
        }
        ++present;
        if (it == want.end()) {
            std::fprintf(stderr, "entry '%s'\n", e.name.c_str());
            fail("folder: an entry that is no recording of the folder");
        }
        const Look& l = it->second;
        // The stamps are compared only when there is a whole block to take them from.
        if (e.size != l.size || e.blocks != l.size / BLOCK_SIZE ||
            (e.blocks > 0 && (e.firstStamp != l.first || e.lastStamp != l.last))) {
            fail("folder: an entry's size or blocks");
        }
        const std::unique_ptr<BlockFile> file = folder.open(e.id);
        const std::optional<std::string> path = folder.pathOf(e.id);
        // A relative path that begins with the component .. lies outside: below /t/f,
        // /t/outside/o.bin becomes ../outside/o.bin, while /t/f/s/inner.bin becomes s/inner.bin.
        // Comparing the whole component keeps a file named ..x.bin from being mistaken for one
        // outside.
        if (!file || file->size() != static_cast<std::int64_t>(l.size) || !path ||
            *fs::path(*path).lexically_relative(root).begin() == "..") {
            std::fprintf(stderr, "entry '%s': %s, size %lld of %llu, path %s\n", e.name.c_str(),
                         file ? "open" : "not open",
                         file ? static_cast<long long>(file->size()) : -1LL,
                         static_cast<unsigned long long>(l.size), path ? path->c_str() : "none");
            fail("folder: an entry that does not open, or opens outside");
        }
    }
    // The loop has shown each present entry to be wanted, so a smaller count here means that a
    // recording was missed.
    if (present != want.size()) {
        fail("folder: a recording of the folder not listed");
    }
    const std::vector<const FolderEntry*> order = folder.ordered();
    // The removed entries belong to the ordered list too.
    if (order.size() != folder.entries().size()) {
        fail("folder: ordered() is not every entry");
    }
    for (std::size_t i = 1; i < order.size(); ++i) {
        const FolderEntry& a = *order[i - 1];
        const FolderEntry& b = *order[i];
        // The order asked for: recordings with a whole block first, by first stamp, then name,
        // then id; those without one come last. Stamps 9 and 5 and a file without blocks give
        // (false, 5), (false, 9), (true, 0). The 0 keeps a stamp without meaning out of the
        // comparison.
        const auto key = [](const FolderEntry& e) {
            return std::tuple(e.blocks == 0, e.blocks > 0 ? e.firstStamp : 0, e.name, e.id);
        };
        // Strictly less, so that the same entry listed twice in a row fails as well.
        if (!(key(a) < key(b))) {
            fail("folder: ordered() out of order");
        }
    }
    // Names may hold quotes, control characters and bytes that are no UTF-8. Put into the list
    // raw, they would fail JsonCheck.
    const std::string json = recordingsJson(order);
    if (!JsonCheck(json).whole()) {
        std::fprintf(stderr, "%s", json.c_str());
        fail("folder: the list is not JSON");
    }
}

// Makes a name of at most 39 bytes that can stand in a folder: slash and zero cannot, so they
// become x. Nothing, . and .. would name no new file and get n.bin added, so . becomes .n.bin.
// Once the input is used up each name is n.bin, which the caller skips as a duplicate.
std::string nameFrom(fuzzrec::Input& in) {
    const std::size_t n = in.byte() % 40;
    std::string name;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(in.byte());
        name += c == '/' || c == 0 ? 'x' : c;
    }
    if (name.empty() || name == "." || name == "..") {
        name += "n.bin";
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process; the process id keeps fuzzers that run side by side out of each
    // other's folder.
    static const std::string work = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/folder_fuzz." +
               std::to_string(getpid());
    }();
    // Declared after work, so it is destroyed before it and can still use the path. It runs at a
    // normal exit; abort() skips it and leaves the layout on disk.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(work, ec);
        }
    } cleanup;
    const fs::path base(work);
    std::error_code ec;
    // Files left by the previous input would show up as entries the layout knows nothing of.
    fs::remove_all(base, ec);
    fs::create_directories(base / "f", ec);
    fs::create_directories(base / "outside", ec);
    if (ec) {
        std::abort();
    }
    fuzzrec::Input in(data, size);
    const std::size_t count = in.byte() % 8 + 1;
    std::vector<Name> names;
    Files files;
    // A target for links that lead out. Its key does not start with f/, so resolve cannot arrive
    // at it and the changes below pass it over.
    files["outside/o.bin"] = std::vector<std::uint8_t>(BLOCK_SIZE, 1);
    put(base / "outside/o.bin", files["outside/o.bin"]);
    for (std::size_t i = 0; i < count; ++i) {
        Name n;
        n.name = nameFrom(in);
        // The low two bits choose the kind, bit 2 a variant and the bits above an earlier name.
        // With three names made, 17 gives 17 % 4 = 1, a link, with bit 2 clear, to names[17 / 8 %
        // 3], which is names[2].
        const std::uint8_t kind = in.byte();
        const std::size_t length = in.number(2) % 4096;
        std::vector<std::uint8_t> bytes(length);
        for (std::uint8_t& b : bytes) {
            b = in.byte();
        }
        // Making a name twice would break the record: if the first were a link, put would write
        // through it to its target, while Files noted the bytes under the link's name.
        if (std::any_of(names.begin(), names.end(),
                        [&](const Name& m) { return m.name == n.name; })) {
            continue;
        }
        const fs::path path = base / "f" / n.name;
        switch (kind % 4) {
            case 0:
                n.kind = Name::File;
                put(path, bytes);
                files["f/" + n.name] = bytes;
                break;
            case 1: {
                // To another name of the folder (a file, a link, a folder, or one still to come).
                n.kind = Name::Link;
                // A fresh name may lead nowhere, to an entry made later, or to the link itself, a
                // loop on which resolve runs out of hops.
                n.target = names.empty() || (kind & 4) ? nameFrom(in)
                                                       : names[kind / 8 % names.size()].name;
                fs::create_symlink(n.target, path, ec);
                break;
            }
            case 2:
                n.kind = Name::Folder;
                fs::create_directory(path, ec);
                put(path / "inner.bin", bytes);
                files["f/" + n.name + "/inner.bin"] = bytes;
                break;
            default:
                n.kind = Name::Link;
                if (!names.empty() && names[kind / 8 % names.size()].kind == Name::Folder) {
                    n.target = names[kind / 8 % names.size()].name + "/inner.bin";
                } else {
                    // Out of the folder, or by way of its parent to itself: a loop.
                    n.target = (kind & 4) ? "../outside/o.bin" : "../f/" + n.name;
                }
                // A link can be made to a target that does not exist, so an error here is about
                // the link itself, not about where it leads.
                fs::create_symlink(n.target, path, ec);
        }
        if (ec) {
            fail("folder: the layout could not be made");
        }
        // Added only once made, so that a link choosing among names cannot choose itself by index.
        names.push_back(n);
    }
    RecordingFolder folder((base / "f").string());
    FolderChanges changes;
    if (!folder.scan(&changes)) {
        fail("folder: scan");
    }
    const fs::path root = fs::canonical(base / "f");
    const std::map<std::string, Look> before = expected(names, files);
    checkEntries(folder, before, root);
    // The map runs through the names in byte order, the order in which the first scan must hand
    // out ids from 0: b.bin and a.bin get 1 and 0.
    std::vector<std::string> sorted;
    for (const auto& [name, look] : before) {
        sorted.push_back(name);
    }
    if (changes.added.size() != sorted.size() || !changes.grown.empty() ||
        !changes.replaced.empty() || !changes.removed.empty()) {
        fail("folder: the first scan's changes");
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (folder.entries()[i].name != sorted[i] || changes.added[i] != i) {
            fail("folder: ids not in name order");
        }
    }
    // Marks each entry with its own id as the gap count, so that the checks after the second scan
    // can tell a count that was kept from one dropped or moved to another entry.
    for (const FolderEntry& e : folder.entries()) {
        RecordingStats stats;
        stats.gapBlocks = e.id;
        if (!folder.setCounts(e.id, stats) || folder.find(e.id)->gaps != e.id) {
            fail("folder: setCounts");
        }
    }

    // Changes to the regular files, each to the file a name leads to (all its names with it).
    std::vector<std::string> paths;
    // The paths are gathered before any change, so a removed file keeps its place here and has to
    // be looked for in files before each use.
    for (const auto& [path, bytes] : files) {
        if (path.rfind("f/", 0) == 0) {
            paths.push_back(path);
        }
    }
    const std::size_t changesWanted = paths.empty() ? 0 : in.byte() % 4;
    for (std::size_t i = 0; i < changesWanted; ++i) {
        // The low two bits choose the change, the rest the file. With two paths, 9 gives 9 % 4 =
        // 1, shortened, and 9 / 4 % 2 = 0, the first path.
        const std::uint8_t op = in.byte();
        const std::string& path = paths[op / 4 % paths.size()];
        if (!files.count(path)) {
            continue;
        }
        std::vector<std::uint8_t>& bytes = files[path];
        switch (op % 4) {
            case 0: {  // grown
                // At least one byte and at most 256, so this change does lengthen the file.
                const std::vector<std::uint8_t> more(in.byte() + 1u, in.byte());
                put(base / path, more, "ab");
                bytes.insert(bytes.end(), more.begin(), more.end());
                break;
            }
            case 1:  // shortened
                // An empty file stays empty, which must then be reported as no change.
                bytes.resize(bytes.size() / 2);
                if (truncate((base / path).c_str(), static_cast<off_t>(bytes.size())) != 0) {
                    std::abort();
                }
                break;
            case 2:  // its first block's stamp rewritten in place
                if (bytes.size() >= 8) {
                    // The or with 1 makes the xor flip at least one bit: 0x10 with an input byte
                    // of 0x06 becomes 0x10 ^ 0x07 = 0x17. "r+b" then writes that byte without
                    // touching the size.
                    bytes[4] ^= static_cast<std::uint8_t>(in.byte() | 1);
                    std::FILE* f = std::fopen((base / path).c_str(), "r+b");
                    if (f == nullptr || std::fseek(f, 4, SEEK_SET) != 0 ||
                        std::fputc(bytes[4], f) == EOF || std::fclose(f) != 0) {
                        std::abort();
                    }
                }
                break;
            default:  // removed
                // Links to the file stay and now dangle, so their entries must be reported removed
                // along with the file's own.
                fs::remove(base / path, ec);
                files.erase(path);
        }
    }
    const std::map<std::string, Look> after = expected(names, files);
    if (!folder.scan(&changes)) {
        fail("folder: the second scan");
    }
    checkEntries(folder, after, root);
    for (const FolderEntry& e : folder.entries()) {
        const auto was = before.find(e.name);
        const auto now = after.find(e.name);
        const auto listed = [&](const std::vector<std::uint64_t>& ids) {
            return std::find(ids.begin(), ids.end(), e.id) != ids.end();
        };
        const bool removed = was != before.end() && now == after.end();
        // Only the states at the two scans count, not the steps between. Shorter, or another first
        // stamp where there was a whole block, means replaced, and this goes before grown. 200
        // bytes halved and then grown by 150 make 250, which is growth as long as the first stamp
        // stands.
        const bool replaced =
            was != before.end() && now != after.end() &&
            (now->second.size < was->second.size ||
             (was->second.size >= BLOCK_SIZE && now->second.first != was->second.first));
        const bool grown = was != before.end() && now != after.end() && !replaced &&
                           now->second.size > was->second.size;
        // Nothing may be listed as added, since the changes create no file and so no name newly
        // leads to a recording.
        if (listed(changes.removed) != removed || listed(changes.replaced) != replaced ||
            listed(changes.grown) != grown || listed(changes.added)) {
            std::fprintf(stderr, "entry '%s': removed %d replaced %d grown %d\n", e.name.c_str(),
                         removed, replaced, grown);
            fail("folder: a change reported as another");
        }
        // Counts belong to the contents they were taken from: a replaced file must lose them, a
        // grown or untouched one must keep the mark set above.
        if (replaced && e.gaps) {
            fail("folder: counts kept over a replaced file");
        }
        if (!replaced && !removed && e.gaps != e.id) {
            fail("folder: counts dropped");
        }
    }
    return 0;
}
