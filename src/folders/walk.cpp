/*
 * Walks folders through open directory handles, either to write them into a zip stream or to add
 * up their sizes. `add_folder` and `add_sources` open the starting folder, settle its archive name
 * and hand over to `add_open_folder`, which writes the folder's own entry and then calls itself
 * for each subfolder. Errors travel up as `std::error_code` and end the walk, while an entry that
 * is merely left out reports success. The size count has a recursion of its own, which skips what
 * it cannot open.
 */
#include "folders/walk.h"

#include <algorithm>
#include <vector>

#include "platform/dirs.h"
#include "util/text.h"

namespace dropvane {
namespace {

// A file name as an archive stores it. "\\" is legal in a name here, but unzippers that
// take it for a separator would make "..\\..\\x" a path out of the folder they unpack into.
std::string entry_name_part(std::string_view name) {
    // The name is made valid first, then each backslash replaced: "..\\x" is stored as ".._x", one
    // harmless-looking name without a separator.
    std::string part = to_valid_utf8(name);
    std::replace(part.begin(), part.end(), '\\', '_');
    return part;
}

}  // namespace

std::vector<NamedEntry> sorted_entries(platform::Directory& dir, std::string_view parent_name, std::size_t most) {
    std::vector<NamedEntry> named;
    for (platform::DirEntry& entry : dir.list(most)) {
        std::string archive_name = std::string(parent_name) + "/" + entry_name_part(entry.name);
        named.push_back({std::move(archive_name), std::move(entry)});
    }
    // Two disk names can become one stored name: "a\\b" and "a_b" are both stored as "a_b". The
    // raw names then decide, "a\\b" first, so the order does not hang on how the file system lists
    // them.
    std::sort(named.begin(), named.end(), [](const NamedEntry& a, const NamedEntry& b) {
        if (a.archive_name != b.archive_name) return a.archive_name < b.archive_name;
        return a.entry.name < b.entry.name;
    });
    return named;
}

namespace {

// An empty error code here means "carry on", whether the file was written or left out; only what
// the writer returns ends the walk. The time comes from the opened file, so it belongs to the
// content being read.
std::error_code add_file_entry(ZipStreamWriter& writer, const platform::Directory& dir, const NamedEntry& named) {
    std::error_code ec;
    platform::File file = dir.open_regular_file(named.entry.name, ec);
    if (ec) return {};  // unreadable, not a regular file, or gone: left out
    Result<platform::FileStamp> stamp = file.stamp();
    if (stamp.is_error()) return {};  // as the plan leaves it out
    std::uint64_t position = 0;
    return writer.add_file(
        named.archive_name,
        [&](void* data, std::size_t size, std::error_code& read_ec) {
            // `position` outlives the single calls, so each read goes on where the last one ended.
            std::size_t n = file.read_at(position, data, size, read_ec);
            position += n;
            return n;
        },
        entry_time(stamp->modified_ns));
}

std::error_code add_open_folder(ZipStreamWriter& writer, platform::Directory& dir, std::string_view name) {
    // Taken before the listing, as the plan takes it.
    Result<platform::FileStamp> stamp = dir.stamp();
    if (stamp.is_error()) return stamp.error();
    std::vector<NamedEntry> entries = sorted_entries(dir, name);
    if (auto ec = writer.add_directory(std::string(name) + "/", entry_time(stamp->modified_ns))) return ec;
    for (const NamedEntry& named : entries) {
        // The 1 added below is for the "/" that ends a folder's entry: a name of exactly
        // `max_entry_name_bytes` is already too long.
        if (named.entry.kind == platform::EntryKind::folder) {
            // Every name below would be longer still, so the whole subfolder is left out.
            if (named.archive_name.size() + 1 > max_entry_name_bytes) continue;
            std::error_code ec;
            platform::Directory child = dir.open_folder(named.entry.name, ec);
            // Unlike an unreadable file, a subfolder that cannot be opened fails the whole archive
            // instead of leaving a gap in it.
            if (ec) return ec;
            if ((ec = add_open_folder(writer, child, named.archive_name))) return ec;
        } else if (named.entry.kind == platform::EntryKind::file || named.entry.kind == platform::EntryKind::link) {
            if (auto ec = add_file_entry(writer, dir, named)) return ec;
        }
        // Pipes, sockets and devices are never opened: reading them could block forever.
    }
    return {};
}

std::uint64_t count_open_folder(platform::Directory& dir, const std::stop_token& stop) {
    std::uint64_t total = 0;
    for (const platform::DirEntry& entry : dir.list()) {
        // The partial total returned on a stop is discarded by `count_folder_size`, which asks
        // `stop` again.
        if (stop.stop_requested()) return total;
        if (entry.kind == platform::EntryKind::folder) {
            std::error_code ec;
            platform::Directory child = dir.open_folder(entry.name, ec);
            if (!ec) total += count_open_folder(child, stop);
        } else {
            total += entry.size;
        }
    }
    return total;
}

}  // namespace

bool is_single_entry_name(std::string_view name) {
    // The length 3 is needed to get the NUL into the set, as the literal would otherwise end
    // before it. "a/b" and "a\\b" are refused, "..." is accepted.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string archive_root_name(std::string_view item_name) {
    std::string root;
    for (std::string_view segment : split(item_name, '/')) {
        // "/srv/../x\\y" becomes "srv/x_y": the empty and ".." segments go, and the backslash is
        // replaced within its segment.
        if (segment.empty() || segment == "." || segment == "..") continue;
        if (!root.empty()) root += '/';
        root += entry_name_part(segment);
    }
    return root.empty() ? "folder" : root;
}

std::error_code add_sources(ZipStreamWriter& writer, const std::vector<ArchiveSource>& sources) {
    for (const ArchiveSource& source : sources) {
        // Checked before this source is opened, so a step such as ".." never reaches
        // `open_folder`. Sources earlier in the list have already been written by then.
        if (!std::all_of(source.steps.begin(), source.steps.end(), is_single_entry_name) ||
            !(source.file.empty() || is_single_entry_name(source.file)))
            return std::make_error_code(std::errc::invalid_argument);
        std::error_code ec;
        platform::Directory dir = platform::Directory::open(source.base, ec);
        // Each step is opened from the folder before it, which is then replaced; the first failure
        // ends the loop.
        for (std::size_t i = 0; !ec && i < source.steps.size(); ++i) dir = dir.open_folder(source.steps[i], ec);
        if (ec) return ec;
        std::string name = archive_root_name(source.archive_name);
        // For a chosen file only the entry's name is filled in, which is all `add_file_entry`
        // reads of it.
        if (source.file.empty()) {
            if (name.size() + 1 > max_entry_name_bytes) continue;
            if ((ec = add_open_folder(writer, dir, name))) return ec;
        } else if ((ec = add_file_entry(writer, dir, {name, {source.file}}))) {
            return ec;
        }
    }
    return {};
}

std::error_code add_folder(ZipStreamWriter& writer, const std::filesystem::path& dir_path,
                           std::string_view archive_name) {
    std::error_code ec;
    platform::Directory dir = platform::Directory::open(dir_path, ec);
    if (ec) return ec;
    std::string root = archive_root_name(archive_name);
    // Too long a root name would leave no entry that fits, so nothing is written and the call
    // still succeeds.
    if (root.size() + 1 > max_entry_name_bytes) return {};
    return add_open_folder(writer, dir, root);
}

std::optional<std::uint64_t> count_folder_size(const std::filesystem::path& dir_path, std::stop_token stop) {
    std::error_code ec;
    platform::Directory dir = platform::Directory::open(dir_path, ec);
    if (ec) return std::nullopt;
    std::uint64_t total = count_open_folder(dir, stop);
    // A stop during the count leaves a total that is too small, so no number is given.
    if (stop.stop_requested()) return std::nullopt;
    return total;
}

}  // namespace dropvane
