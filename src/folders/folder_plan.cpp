/*
 * Turns sources into a list of archive entries with sizes and times, and later writes a chosen
 * byte range of that archive. Planning lists folders and stamps files but reads no content: names
 * and sizes alone fix the offsets and the total length. Writing walks the entries in the same
 * order, skips by arithmetic what lies outside the range, and gives up when a file it opens
 * differs from the plan. `complete_layout`, `RangeWriter` and `crc_reading_for_range` must agree
 * on the layout to the byte.
 */
#include "folders/folder_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "folders/walk.h"
#include "platform/crc32.h"
#include "platform/dirs.h"
#include "platform/paths.h"

namespace dropvane {
namespace {

// A file that no longer is what was planned: the archive cannot go on truthfully.
const std::error_code file_changed = std::make_error_code(std::errc::io_error);

// Appends entries depth first, so a folder stands before what it holds. An entry names its folder
// by its index in `plan_.entries`; a root is its own parent, which ends the climb in
// `PlannedFiles`. The deadline is set at construction and shared by the sources added.
class Planner {
public:
    Planner(FolderPlan& plan, const PlanBudget& budget, const WorkStop& stop)
        : plan_(plan), budget_(budget), stop_(stop), deadline_(std::chrono::steady_clock::now() + budget.max_time) {}

    // False when the source cannot be planned: its steps cannot be followed, a folder that
    // cannot be listed, the budget, or a stop.
    bool add_source(const ArchiveSource& source) {
        if (!std::all_of(source.steps.begin(), source.steps.end(), is_single_entry_name) ||
            !(source.file.empty() || is_single_entry_name(source.file)))
            return false;
        std::error_code ec;
        platform::Directory dir = platform::Directory::open(source.base, ec);
        if (ec) return false;
        std::string name = archive_root_name(source.archive_name);
        if (name.size() + 1 > max_entry_name_bytes) return true;  // as the walk leaves it out
        auto root = static_cast<std::uint32_t>(plan_.roots.size());
        plan_.roots.push_back(source.base);
        auto self = static_cast<std::uint32_t>(plan_.entries.size());
        // Here the base itself is the chosen folder. Passing `self` as the parent makes its entry
        // a root; `root` is filled in afterwards, as `add_folder` does not set it.
        if (source.file.empty() && source.steps.empty()) {
            if (!add_folder(dir, name, {}, self)) return false;
            plan_.entries[self].root = root;
            return true;
        }
        // The folders on the way are opened, not stored.
        if (!add({{}, {}, 0, 0, {}, self, true, false, root, true})) return false;
        std::uint32_t parent = self;
        // With steps a, b, c and no file, the loop opens a and b, and c is the chosen folder
        // stored below; with a file it opens a, b and c. The subtraction cannot wrap, as having
        // neither was handled above.
        std::size_t folder_steps = source.file.empty() ? source.steps.size() - 1 : source.steps.size();
        for (std::size_t i = 0; i < folder_steps; ++i) {
            dir = dir.open_folder(source.steps[i], ec);
            if (ec) return false;
            auto step = static_cast<std::uint32_t>(plan_.entries.size());
            if (!add({{}, source.steps[i], 0, 0, {}, parent, true, false, 0, true})) return false;
            parent = step;
        }
        if (source.file.empty()) {
            platform::Directory chosen = dir.open_folder(source.steps.back(), ec);
            return !ec && add_folder(chosen, name, source.steps.back(), parent);
        }
        platform::File file = dir.open_regular_file(source.file, ec);
        if (ec || !is_storable_entry_name(name)) return true;  // left out, as the walk leaves files out
        Result<platform::FileStamp> stamp = file.stamp();
        if (stamp.is_error()) return true;
        return add({std::move(name), source.file, stamp->size, stamp->modified_ns, entry_time(stamp->modified_ns),
                    parent, false, true});
    }

    // False when the folder cannot be planned: a folder that cannot be listed, the budget,
    // or a stop.
    bool add_folder(platform::Directory& dir, std::string_view name, std::string disk_name, std::uint32_t parent) {
        if (plan_.entries.size() >= budget_.max_entries || out_of_time()) return false;
        // The folder's own entry and its children must fit in what is left: a listing that
        // fills all of it is too long, and is not read further.
        std::size_t room = budget_.max_entries - plan_.entries.size();
        // Taken before the listing, so that an entry added while it is read shows later.
        Result<platform::FileStamp> folder_stamp = dir.stamp();
        if (folder_stamp.is_error()) return false;
        std::vector<NamedEntry> listed = sorted_entries(dir, name, room);
        // With 10 entries left, nine children and the folder's own entry just fit; ten children
        // would need eleven.
        if (listed.size() >= room) return false;
        std::string entry_name = std::string(name) + "/";
        // A folder whose name cannot be stored is still added, as unstored: its children need it
        // as their parent, and `folders_unchanged` compares its time.
        bool stored = is_storable_entry_name(entry_name);
        auto self = static_cast<std::uint32_t>(plan_.entries.size());
        if (!add({std::move(entry_name), std::move(disk_name), 0, folder_stamp->modified_ns,
                  entry_time(folder_stamp->modified_ns), parent, true, stored}))
            return false;
        for (NamedEntry& named : listed) {
            if (named.entry.kind == platform::EntryKind::folder) {
                if (named.archive_name.size() + 1 > max_entry_name_bytes) continue;  // as the walk does
                std::error_code ec;
                platform::Directory child = dir.open_folder(named.entry.name, ec);
                // Unlike a file that cannot be opened, such a folder is not left out: the whole
                // plan is given up.
                if (ec || !add_folder(child, named.archive_name, std::move(named.entry.name), self)) return false;
            } else if (named.entry.kind == platform::EntryKind::file || named.entry.kind == platform::EntryKind::link) {
                std::error_code ec;
                platform::File file = dir.open_regular_file(named.entry.name, ec);
                if (ec || !is_storable_entry_name(named.archive_name)) continue;  // left out, as the walk does
                Result<platform::FileStamp> stamp = file.stamp();
                if (stamp.is_error()) continue;
                if (!add({std::move(named.archive_name), std::move(named.entry.name), stamp->size, stamp->modified_ns,
                          entry_time(stamp->modified_ns), self, false, true}))
                    return false;
            }
        }
        return true;
    }

private:
    // Entries are added nowhere else, so the limit holds here. Time and stop are asked about at
    // entries 0, 256, 512 and so on, so that a folder of many files can be interrupted too.
    bool add(PlannedEntry entry) {
        if (plan_.entries.size() >= budget_.max_entries) return false;
        if (plan_.entries.size() % 256 == 0 && out_of_time()) return false;
        plan_.entries.push_back(std::move(entry));
        return true;
    }

    bool out_of_time() const { return std::chrono::steady_clock::now() > deadline_ || stop_.requested(); }

    FolderPlan& plan_;
    const PlanBudget& budget_;
    const WorkStop& stop_;
    std::chrono::steady_clock::time_point deadline_;
};

// Two FNV-1a hashes from different starts: a 128-bit fingerprint of the plan, for the ETag.
class Fingerprint {
public:
    void add(std::string_view bytes) {
        for (unsigned char byte : bytes) {
            first_ = (first_ ^ byte) * 0x100000001B3;
            second_ = (second_ ^ byte) * 0x100000001B3;
        }
        // A separator, so that "ab","c" and "a","bc" differ.
        first_ = (first_ ^ 0x100) * 0x100000001B3;
        // 0x100 and 0x101 flip bit 8, which no byte value reaches, so a separator is not mistaken
        // for content.
        second_ = (second_ ^ 0x101) * 0x100000001B3;
    }
    void add(std::uint64_t value) { add(std::string_view(reinterpret_cast<const char*>(&value), sizeof value)); }

    std::string hex() const {
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first_),
                      static_cast<unsigned long long>(second_));
        return text;
    }

private:
    std::uint64_t first_ = 0xCBF29CE484222325;
    std::uint64_t second_ = 0x84222325CBF29CE4;
};

// Adds up the pieces that `RangeWriter` writes: a local header, content and data descriptor for
// each stored entry, then the central headers and the end record. Folders have size 0 but get a
// descriptor too. A piece counted here and not written there would shift the offsets after it.
void complete_layout(FolderPlan& plan, std::string_view archive_name) {
    Fingerprint fingerprint;
    fingerprint.add(archive_name);
    std::uint64_t offset = 0, central_size = 0;
    for (const PlannedEntry& entry : plan.entries) {
        if (!entry.stored) continue;
        offset += local_header_size(entry.name.size()) + entry.size + data_descriptor_size;
        central_size += central_header_size(entry.name.size());
        fingerprint.add(entry.name);
        fingerprint.add(entry.size);
        fingerprint.add(static_cast<std::uint64_t>(entry.modified_ns));
        // The stored time too: the same instant reads otherwise in another time zone.
        fingerprint.add((std::uint64_t{entry.time.dos_date} << 16) | entry.time.dos_time);
        plan.last_modified_ns = std::max(plan.last_modified_ns, entry.modified_ns);
    }
    // An archive that holds nothing changes with nothing; its time is when it was made.
    if (plan.last_modified_ns == 0) plan.last_modified_ns = plan.planned_ns;
    plan.length = offset + central_size + archive_end_size;
    fingerprint.add(plan.length);
    plan.etag = "\"z" + fingerprint.hex() + "\"";
}

// Part of the archive, [first, end), into a sink through one buffer; bytes outside the
// range are counted but not written.
class RangeOutput {
public:
    // `buffer_` is sized by `capacity_`, which is set first because it is declared first; the
    // order of the two members matters.
    RangeOutput(ByteSink& sink, std::uint64_t first, std::uint64_t end)
        : sink_(sink), first_(first), end_(end), buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

    std::uint64_t first() const { return first_; }
    std::uint64_t end() const { return end_; }
    std::uint64_t position() const { return position_; }
    // True when some of the next `size` bytes fall into the range.
    bool reaches(std::uint64_t size) const { return position_ + size > first_ && position_ < end_; }
    bool done() const { return position_ >= end_; }
    void skip(std::uint64_t size) { position_ += size; }

    // Clips `bytes` to the range. With the range [100, 200), position 90 and 30 bytes, `from` is
    // 100 and `to` 120: 20 bytes are copied from offset 10, and the position becomes 120. Outside
    // the range the loop does not run and the position alone moves.
    Result<void> put(std::string_view bytes) {
        std::uint64_t from = std::max(first_, position_), to = std::min(end_, position_ + bytes.size());
        for (std::uint64_t at = from; at < to;) {
            if (held_ == capacity_) DV_TRY(flush());
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, capacity_ - held_));
            std::memcpy(buffer_.get() + held_, bytes.data() + (at - position_), n);
            held_ += n;
            at += n;
        }
        position_ += bytes.size();
        return {};
    }

    // Room at the end of the buffer for file content that belongs at position(); commit
    // what went in. As the archive writer's, the buffer takes its full size only once file
    // content fills it.
    Result<std::span<char>> room() {
        // A full buffer is emptied first, so the span has at least one byte; with an empty one,
        // `send_data` would read 0 bytes and take the file for cut short.
        if (held_ == capacity_) {
            DV_TRY(flush());
            if (capacity_ < ZipStreamWriter::buffer_size) {
                capacity_ = ZipStreamWriter::buffer_size;
                buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
            }
        }
        return std::span<char>(buffer_.get() + held_, capacity_ - held_);
    }
    // Unlike `put`, this does not clip: the caller must stay within the range and the room it was
    // given.
    void commit(std::size_t size) {
        held_ += size;
        position_ += size;
    }

    Result<void> flush() {
        // Zeroed before the write, so that a later flush does not send the bytes of a failed write
        // again.
        std::size_t size = std::exchange(held_, 0);
        if (size == 0) return {};
        return sink_.write(buffer_.get(), size);
    }

private:
    ByteSink& sink_;
    std::uint64_t first_, end_;
    std::uint64_t position_ = 0;
    std::size_t capacity_ = ZipStreamWriter::first_buffer_size;
    std::unique_ptr<char[]> buffer_;
    std::size_t held_ = 0;
};

// Opens the planned files again, keeping the folders on the way to the last one open.
class PlannedFiles {
public:
    explicit PlannedFiles(const FolderPlan& plan) : plan_(plan) {}

    // The file of entry `index`, if it still has its planned size and time.
    Result<platform::File> open(std::uint32_t index) {
        const PlannedEntry& entry = plan_.entries[index];
        platform::Directory* dir = DV_TRY(folder(entry.parent));
        std::error_code ec;
        platform::File file = dir->open_regular_file(entry.disk_name, ec);
        if (ec) return ec;
        DV_TRY(check_unchanged(file, index));
        return file;
    }

    // The folder of the folder entry `index`.
    Result<platform::Directory*> folder(std::uint32_t index) {
        // The pointer returned leads into `open_` and holds until the next call, which may close
        // or move that folder.
        std::vector<std::uint32_t> folders;  // from its root down to this one
        for (std::uint32_t at = index;; at = plan_.entries[at].parent) {
            folders.push_back(at);
            if (plan_.entries[at].parent == at) break;
        }
        std::reverse(folders.begin(), folders.end());
        // If entries 0, 3, 5 are open and 0, 3, 8 are wanted, `kept` is 2: folder 5 is closed and
        // 8 is opened below 3. Under another root it is 0 and nothing is kept.
        std::size_t kept = 0;
        while (kept < open_.size() && kept < folders.size() && open_[kept].first == folders[kept]) ++kept;
        open_.resize(kept);
        std::error_code ec;
        for (std::size_t i = kept; i < folders.size(); ++i) {
            const PlannedEntry& folder = plan_.entries[folders[i]];
            platform::Directory dir = i == 0 ? platform::Directory::open(plan_.roots[folder.root], ec)
                                             : open_.back().second.open_folder(folder.disk_name, ec);
            if (ec) return ec;
            open_.emplace_back(folders[i], std::move(dir));
        }
        return &open_.back().second;
    }

    Result<void> check_unchanged(const platform::File& file, std::uint32_t index) const {
        const PlannedEntry& entry = plan_.entries[index];
        Result<platform::FileStamp> stamp = file.stamp();
        if (stamp.is_error()) return stamp.error();
        // `file_changed` is an `io_error`, which `planned_zip_producer` takes as the sign to
        // forget the plan.
        if (*stamp != platform::FileStamp{entry.size, entry.modified_ns}) return file_changed;
        return {};
    }

    // The cache's key: the file's path.
    std::string key(std::uint32_t index) const {
        // Built from the end upwards, stopping at the root entry, which has no disk name; its
        // `root` picks the base path instead. With the base /srv/pics, a folder a and a file
        // x.jpg, the path grows from x.jpg to a/x.jpg to /srv/pics/a/x.jpg.
        std::string path = plan_.entries[index].disk_name;
        std::uint32_t at = plan_.entries[index].parent;
        for (; plan_.entries[at].parent != at; at = plan_.entries[at].parent)
            path = plan_.entries[at].disk_name + "/" + path;
        return platform::path_to_utf8(plan_.roots[plan_.entries[at].root]) + "/" + path;
    }

private:
    const FolderPlan& plan_;
    std::vector<std::pair<std::uint32_t, platform::Directory>> open_;
};

// Walks the plan from the start, counting positions, and writes what the range holds. `crc_` and
// `crc_known_` have a slot per entry, so a CRC learnt while the content went by serves the
// descriptor and the central header without another read. The plan, sink, cache and stop must
// outlive the writer.
class RangeWriter {
public:
    RangeWriter(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, ByteSink& sink, CrcCache& crcs,
                const WorkStop& stop)
        : plan_(plan),
          out_(sink, first, end),
          files_(plan),
          crcs_(crcs),
          stop_(stop),
          crc_(plan.entries.size()),
          crc_known_(plan.entries.size()) {}

    std::error_code run() {
        for (std::uint32_t i = 0; i < plan_.entries.size() && !out_.done(); ++i) {
            const PlannedEntry& entry = plan_.entries[i];
            if (!entry.stored) continue;
            std::uint64_t header_size = local_header_size(entry.name.size());
            if (!out_.reaches(header_size + entry.size + data_descriptor_size)) {
                out_.skip(header_size + entry.size + data_descriptor_size);
                continue;
            }
            // The local header is made from name and time alone, so it can go out before the
            // content is read; the CRC and size follow in the descriptor.
            DV_TRY(out_.put(local_header(entry.name, entry.time)));
            if (!entry.directory) DV_TRY(send_data(i));
            // The CRC is asked for only when the range holds some of the descriptor, because
            // finding it may mean reading the whole file.
            if (out_.reaches(data_descriptor_size)) {
                std::uint32_t crc = DV_TRY(crc_of(i));
                DV_TRY(out_.put(data_descriptor(crc, entry.size)));
            } else {
                out_.skip(data_descriptor_size);
            }
        }
        if (!out_.done()) DV_TRY(send_central_directory());
        return out_.flush().error();
    }

private:
    // `local_offset` is counted again from zero, over skipped entries too, since a central header
    // tells where its local header starts. The position here is just past the last descriptor,
    // whether the entries were written or skipped.
    Result<void> send_central_directory() {
        std::uint64_t central_start = out_.position(), local_offset = 0;
        for (std::uint32_t i = 0; i < plan_.entries.size() && !out_.done(); ++i) {
            const PlannedEntry& entry = plan_.entries[i];
            if (!entry.stored) continue;
            std::uint64_t header_size = central_header_size(entry.name.size());
            if (out_.reaches(header_size)) {
                std::uint32_t crc = DV_TRY(crc_of(i));
                DV_TRY(
                    out_.put(central_header({entry.name, entry.size, local_offset, crc, entry.directory, entry.time})));
            } else {
                out_.skip(header_size);
            }
            local_offset += local_header_size(entry.name.size()) + entry.size + data_descriptor_size;
        }
        std::size_t count = std::count_if(plan_.entries.begin(), plan_.entries.end(),
                                          [](const PlannedEntry& entry) { return entry.stored; });
        // When `done()` ended the loop early, the central size given here may fall short, but then
        // the end record lies outside the range and `put` copies none of it.
        return out_.put(archive_end(count, central_start, out_.position() - central_start));
    }

    // Sends the part of the file's content that the range holds; learns its CRC on the way
    // when the range goes on past it.
    Result<void> send_data(std::uint32_t index) {
        const PlannedEntry& entry = plan_.entries[index];
        std::uint64_t data_start = out_.position();
        if (!out_.reaches(entry.size)) {
            out_.skip(entry.size);
            return {};
        }
        // For 1000 bytes of content at position 5000 and the range [5300, 5800), `from` is 300 and
        // `to` 800, counted from the start of the file. Neither subtraction can wrap: the first is
        // guarded, and `reaches` has shown that the range ends after `data_start`.
        std::uint64_t from = out_.position() < first() ? first() - data_start : 0;
        std::uint64_t to = std::min(entry.size, end() - data_start);
        // Learn the CRC whenever the whole file goes by. When the range starts inside the file
        // and its descriptor follows, the CRC is found first, by reading the whole file once
        // for every range that needs it.
        bool learn = to == entry.size && from == 0 && !known_crc(index);
        // With the same file and the range [5300, 7000), the descriptor at 6000 is wanted, but the
        // first 300 bytes do not pass here. A range ending at 6000 needs no CRC.
        if (from > 0 && to == entry.size && end() > data_start + entry.size) DV_TRY(crc_of(index));
        platform::File file = DV_TRY(files_.open(index));
        std::uint32_t crc = 0;
        out_.skip(from);
        for (std::uint64_t at = from; at < to;) {
            if (stop_.requested()) return std::errc::operation_canceled;
            std::span<char> room = DV_TRY(out_.room());
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, room.size()));
            std::error_code ec;
            std::size_t n = file.read_at(at, room.data(), want, ec);
            if (ec) return ec;
            // The file ended before its planned size; without this check the loop would not end.
            if (n == 0) return file_changed;
            if (learn) crc = platform::crc32(crc, room.data(), n);
            out_.commit(n);
            at += n;
        }
        out_.skip(entry.size - to);
        // Looked at again because the file may have changed during the read. This must come before
        // `remember`, or the CRC of mixed content would reach the cache under the planned stamp.
        DV_TRY(files_.check_unchanged(file, index));
        if (learn) remember(index, crc);
        return {};
    }

    // Answers without reading the file: from this writer's slots, else from the cache, whose value
    // is copied into the slot. A folder has no content, and the CRC-32 of no bytes is 0.
    bool known_crc(std::uint32_t index) {
        if (crc_known_[index]) return true;
        const PlannedEntry& entry = plan_.entries[index];
        if (entry.directory) {
            remember(index, 0, false);
            return true;
        }
        if (auto cached = crcs_.find(files_.key(index), {entry.size, entry.modified_ns})) {
            remember(index, *cached, false);
            return true;
        }
        return false;
    }

    Result<std::uint32_t> crc_of(std::uint32_t index) {
        if (!known_crc(index)) {
            const PlannedEntry& entry = plan_.entries[index];
            auto read_whole_file = [&]() -> Result<std::uint32_t> {
                platform::File file = DV_TRY(files_.open(index));
                std::uint32_t computed = DV_TRY(crc_of_part(file, 0, entry.size, 0));
                // An error here makes the computation fail, so a file that changed during the read
                // leaves nothing in the cache.
                DV_TRY(files_.check_unchanged(file, index));
                return computed;
            };
            Result<std::uint32_t> crc =
                crcs_.find_or_compute(files_.key(index), {entry.size, entry.modified_ns}, stop_, read_whole_file);
            if (crc.is_error()) return crc.error();
            remember(index, *crc, false);  // the cache has it already
        }
        return crc_[index];
    }

    // Reads into a buffer of its own, because the one in `out_` may hold bytes not yet written. It
    // is allocated at first use and kept for later files.
    Result<std::uint32_t> crc_of_part(platform::File& file, std::uint64_t from, std::uint64_t to, std::uint32_t crc) {
        if (!scratch_) scratch_ = std::make_unique_for_overwrite<char[]>(ZipStreamWriter::buffer_size);
        for (std::uint64_t at = from; at < to;) {
            if (stop_.requested()) return std::errc::operation_canceled;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, ZipStreamWriter::buffer_size));
            std::error_code ec;
            std::size_t n = file.read_at(at, scratch_.get(), want, ec);
            if (ec) return ec;
            if (n == 0) return file_changed;
            crc = platform::crc32(crc, scratch_.get(), n);
            at += n;
        }
        return crc;
    }

    // `learnt` stays true for a CRC computed in `send_data`, which the cache must be told of; the
    // other callers' values came through the cache or belong to folders.
    void remember(std::uint32_t index, std::uint32_t crc, bool learnt = true) {
        crc_[index] = crc;
        crc_known_[index] = true;
        const PlannedEntry& entry = plan_.entries[index];
        if (learnt) crcs_.store(files_.key(index), {entry.size, entry.modified_ns}, crc);
    }

    std::uint64_t first() const { return out_.first(); }
    std::uint64_t end() const { return out_.end(); }

    const FolderPlan& plan_;
    RangeOutput out_;
    PlannedFiles files_;
    CrcCache& crcs_;
    const WorkStop& stop_;
    std::vector<std::uint32_t> crc_;
    std::vector<bool> crc_known_;
    std::unique_ptr<char[]> scratch_;
};

}  // namespace

std::optional<FolderPlan> plan_folder(const std::filesystem::path& dir_path, std::string_view archive_name,
                                      const PlanBudget& budget, const WorkStop& stop) {
    return plan_archive({{dir_path, {}, {}, std::string(archive_name)}}, archive_name, budget, stop);
}

std::optional<FolderPlan> plan_archive(const std::vector<ArchiveSource>& sources, std::string_view archive_name,
                                       const PlanBudget& budget, const WorkStop& stop) {
    FolderPlan plan;
    // Read before the walk, so that a change made during the walk does not look older than the
    // plan.
    plan.planned_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    Planner planner(plan, budget, stop);
    for (const ArchiveSource& source : sources) {
        if (!planner.add_source(source)) return std::nullopt;
    }
    complete_layout(plan, archive_name);
    return plan;
}

std::error_code write_planned_range(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, ByteSink& sink,
                                    CrcCache& crcs, const WorkStop& stop) {
    // An `end` past the archive is allowed, and an empty range succeeds without writing.
    end = std::min(end, plan.length);
    if (first >= end) return {};
    RangeWriter writer(plan, first, end, sink, crcs, stop);
    return writer.run();
}

// Notices entries added, removed or renamed since planning by the times of their folders. A change
// to a file's content alone is left to `check_unchanged`, when the file is read.
bool folders_unchanged(const FolderPlan& plan) {
    constexpr std::int64_t clock_tick_margin_ns = 1'000'000'000;
    PlannedFiles files(plan);
    for (std::uint32_t i = 0; i < plan.entries.size(); ++i) {
        if (!plan.entries[i].directory || plan.entries[i].only_opens) continue;
        // A folder changed just before planning could change again without its time moving, if the
        // clock is coarse. Planned at 10.0 s, a folder time of 9.4 s is later than 9.0 s, so the
        // answer is false even if nothing changed since.
        if (plan.entries[i].modified_ns > plan.planned_ns - clock_tick_margin_ns) return false;
        Result<platform::Directory*> dir = files.folder(i);
        if (dir.is_error()) return false;
        Result<platform::FileStamp> stamp = (*dir)->stamp();
        if (stamp.is_error() || stamp->modified_ns != plan.entries[i].modified_ns) return false;
    }
    return true;
}

// Foretells how many bytes `write_planned_range` would read merely for CRC values. It marks the
// files whose descriptor or central header the range touches, then leaves out those whose CRC is
// cached or learnt while sending. The plan and the cache suffice; no file is opened.
std::uint64_t crc_reading_for_range(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, CrcCache& crcs) {
    auto overlap = [&](std::uint64_t from, std::uint64_t to) {
        std::uint64_t low = std::max(from, first), high = std::min(to, end);
        return high > low ? high - low : 0;
    };
    std::vector<std::uint64_t> data_start(plan.entries.size());
    std::vector<bool> needed(plan.entries.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedEntry& entry = plan.entries[i];
        if (!entry.stored) continue;
        data_start[i] = offset + local_header_size(entry.name.size());
        offset = data_start[i] + entry.size + data_descriptor_size;
        needed[i] = overlap(offset - data_descriptor_size, offset) > 0;
    }
    for (std::size_t i = 0; i < plan.entries.size() && offset < end; ++i) {
        if (!plan.entries[i].stored) continue;
        std::uint64_t header_end = offset + central_header_size(plan.entries[i].name.size());
        if (overlap(offset, header_end) > 0) needed[i] = true;
        offset = header_end;
    }
    PlannedFiles files(plan);
    std::uint64_t reading = 0;
    for (std::uint32_t i = 0; i < plan.entries.size(); ++i) {
        const PlannedEntry& entry = plan.entries[i];
        if (!needed[i] || entry.directory || entry.size == 0) continue;
        // A file wholly in the range gets its CRC as it is sent. For 1000 bytes at 5000 and the
        // range [5300, 7000) the overlap is 700, so the full 1000 are counted, as `crc_of` reads
        // from the start.
        if (overlap(data_start[i], data_start[i] + entry.size) == entry.size ||
            crcs.find(files.key(i), {entry.size, entry.modified_ns}))
            continue;
        reading += entry.size;
    }
    return reading;
}

}  // namespace dropvane
