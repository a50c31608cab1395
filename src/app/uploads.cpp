/*
 * Tracks each upload from its first chunk to its stored file, and the totals that limit them. An
 * upload enters through begin, directly or by way of restore or note_failure; reserve then takes
 * room for a chunk, cover counts its bytes, and stored moves the upload to the finished ones. The
 * totals by client and overall are running sums, so a change to an entry's `got`, `reserved_to` or
 * `done` must be matched by recount_unwritten or forget_unfinished. The table takes no lock of its
 * own.
 */
#include "app/uploads.h"

#include <algorithm>
#include <iterator>

namespace dropvane {

std::optional<std::int64_t> plausible_file_time(std::optional<std::uint64_t> unix_ms, std::int64_t now_ms) {
    if (!unix_ms || *unix_ms < static_cast<std::uint64_t>(earliest_file_time_ms) ||
        *unix_ms > static_cast<std::uint64_t>(now_ms + file_time_ahead_ms)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*unix_ms);
}

// With 0-10 and 20-30 covered, adding [5, 25) starts from 20 new bytes, takes off 5 for each
// overlap and returns 10, leaving the single range 0-30. An empty range changes nothing.
std::uint64_t cover_range(ByteRanges& covered, std::uint64_t first, std::uint64_t end) {
    if (first >= end) return 0;
    std::uint64_t added = end - first;
    std::uint64_t merged_first = first, merged_end = end;
    // Merge every range that overlaps or touches [first, end) into one.
    auto it = covered.upper_bound(first);
    // upper_bound skips a range that starts at or before `first`. Only the nearest such range can
    // reach `first`, since the ranges are disjoint, so one step back is enough.
    if (it != covered.begin() && std::prev(it)->second >= first) --it;
    while (it != covered.end() && it->first <= end) {
        std::uint64_t overlap_first = std::max(it->first, first), overlap_end = std::min(it->second, end);
        if (overlap_end > overlap_first) added -= overlap_end - overlap_first;
        merged_first = std::min(merged_first, it->first);
        merged_end = std::max(merged_end, it->second);
        it = covered.erase(it);
    }
    covered.emplace(merged_first, merged_end);
    return added;
}

// With total 100, got 60, arrived 90 and settled 70, 20 bytes are on their way and the result is
// 80. The cap at `total` matters when a chunk sent again brings bytes already held.
std::uint64_t UploadEntry::got_with_arriving() const {
    // Read once, since requests may raise it between the comparison and the subtraction.
    std::uint64_t arrived_now = *arrived;
    std::uint64_t on_the_way = arrived_now > settled ? arrived_now - settled : 0;
    return std::min(total, got + on_the_way);
}

std::uint64_t UploadEntry::unwritten() const { return done || got >= reserved_to ? 0 : reserved_to - got; }

const UploadEntry* UploadTable::find(const std::string& id) const {
    auto found = uploads_.find(id);
    return found == uploads_.end() ? nullptr : &found->second;
}

bool UploadTable::room_for(const std::string& client, const LoadCaps& caps) const {
    if (unfinished_ >= caps.unfinished_uploads) return false;
    auto it = unfinished_by_client_.find(client);
    return it == unfinished_by_client_.end() || it->second < caps.unfinished_uploads_per_client;
}

const UploadEntry& UploadTable::begin(UploadEntry entry) {
    entry.done = false;
    // Copied first, because `entry` is moved from in the same call that needs its id as the key.
    std::string id = entry.id;
    auto [placed, added] = uploads_.try_emplace(std::move(id), std::move(entry));
    if (!added) return placed->second;
    ++unfinished_by_client_[placed->second.client];
    ++unfinished_;
    upload_order_.push_back(placed->first);
    return placed->second;
}

void UploadTable::restore(UploadEntry entry) {
    // Without this check begin would return the upload already held, and its unwritten bytes would
    // be counted a second time below.
    if (uploads_.contains(entry.id)) return;
    const UploadEntry& placed = begin(std::move(entry));
    // begin does not count unwritten bytes, so the whole of the entry's share is added here, from
    // 0.
    recount_unwritten(placed, 0);
}

void UploadTable::note_failure(UploadEntry entry, std::string failure, std::uint64_t free_bytes,
                               const LoadCaps& caps) {
    auto found = uploads_.find(entry.id);
    if (found == uploads_.end()) {
        if (!room_for(entry.client, caps)) return;
        found = uploads_.find(begin(std::move(entry)).id);
    }
    if (found->second.done) return;
    found->second.failure = std::move(failure);
    found->second.free_bytes = free_bytes;
}

void UploadTable::note_recorded(const std::string& id) {
    if (auto found = uploads_.find(id); found != uploads_.end()) ++found->second.recorded_chunks;
}

Reservation UploadTable::reserve(const std::string& id, std::uint64_t end, std::uint64_t spare,
                                 const LoadCaps& caps) {
    auto found = uploads_.find(id);
    // Room up to `end` is already held, or there is no unfinished upload to take it for: no total
    // changes.
    if (found == uploads_.end() || found->second.done || end <= found->second.reserved_to) return Reservation::taken;
    UploadEntry& entry = found->second;
    std::uint64_t extra = end - entry.reserved_to;
    // The same as unwritten_ + extra > spare, without a sum that could overflow. With 40 reserved,
    // `end` 100, `spare` 100 and 50 unwritten, `extra` is 60 and 50 > 40 means no space.
    if (extra > spare || unwritten_ > spare - extra) return Reservation::no_space;
    std::uint64_t& by_client = unwritten_by_client_[entry.client];
    // restore checks no budget, so a total may already be past its cap; the min keeps the unsigned
    // subtraction from wrapping and leaves 0.
    if (extra > caps.unwritten_bytes_per_client - std::min(by_client, caps.unwritten_bytes_per_client) ||
        extra > caps.unwritten_bytes - std::min(unwritten_, caps.unwritten_bytes)) {
        // The lookup above may have just added this client at 0; a refusal must not leave it in
        // the map.
        if (by_client == 0) unwritten_by_client_.erase(entry.client);
        return Reservation::over_budget;
    }
    std::uint64_t before = entry.unwritten();
    entry.reserved_to = end;
    recount_unwritten(entry, before);
    return Reservation::taken;
}

void UploadTable::learn_folder(const std::string& id, const std::string& batch,
                               const std::vector<std::string>& folder) {
    auto found = uploads_.find(id);
    if (found == uploads_.end() || !found->second.batch.empty() || found->second.done) return;
    found->second.batch = batch;
    found->second.folder = folder;
}

void UploadTable::note_chunk(const std::string& id, MonotonicClock::time_point now) {
    if (auto found = uploads_.find(id); found != uploads_.end()) found->second.last_chunk = now;
}

void UploadTable::settle(const std::string& id, std::uint64_t written, MonotonicClock::time_point now) {
    auto found = uploads_.find(id);
    if (found == uploads_.end()) return;
    UploadEntry& entry = found->second;
    entry.settled += written;
    entry.meter.sample(now, *entry.arrived);
}

bool UploadTable::cover(const std::string& id, std::uint64_t first, std::uint64_t end) {
    auto found = uploads_.find(id);
    if (found == uploads_.end()) return false;
    UploadEntry& entry = found->second;
    // Taken before `got` changes: recount_unwritten needs the old share to replace it with the new
    // one.
    std::uint64_t before = entry.unwritten();
    entry.failure.clear();
    entry.got += cover_range(entry.covered, first, end);
    recount_unwritten(entry, before);
    // A chunk sent again adds 0 to `got`, so repeats cannot complete an upload. The entry is not
    // done yet: that waits for stored.
    return entry.got >= entry.total;
}

void UploadTable::stored(const std::string& id, std::filesystem::path final_path) {
    auto found = uploads_.find(id);
    if (found == uploads_.end() || found->second.done) return;
    // Must come before `done` is set: unwritten() is 0 for a done entry, and its bytes would then
    // stay in the totals for good.
    forget_unfinished(found->second);
    found->second.final_path = std::move(final_path);
    found->second.done = true;
    // Room is made before this one counts, so that it is never the one forgotten.
    if (finished_ >= kept_finished_uploads) {
        // If one client holds 5 finished uploads and another 2, the first loses its oldest, so a
        // busy client does not push out the few of a quiet one.
        auto largest = std::max_element(finished_by_client_.begin(), finished_by_client_.end(),
                                        [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        std::string oldest = std::move(largest->second.front());
        largest->second.pop_front();
        if (largest->second.empty()) finished_by_client_.erase(largest);
        --finished_;
        uploads_.erase(oldest);
        upload_order_.erase(std::find(upload_order_.begin(), upload_order_.end(), oldest));
    }
    finished_by_client_[found->second.client].push_back(found->first);
    ++finished_;
}

std::uint64_t& UploadTable::next_copy_number(const std::string& name_path) {
    // Forgetting all the numbers at the bound only makes later searches start from 0 again. It
    // also ends the references returned before, so none may be kept across calls.
    if (next_copy_numbers_.size() >= remembered_names) next_copy_numbers_.clear();
    return next_copy_numbers_[name_path];
}

std::vector<std::filesystem::path> UploadTable::drop_stale(MonotonicClock::time_point now) {
    std::vector<std::filesystem::path> parts;
    if (now < next_stale_sweep_) return parts;
    next_stale_sweep_ = now + stale_upload_sweep_interval;
    std::erase_if(uploads_, [&](const auto& item) {
        const UploadEntry& entry = item.second;
        if (entry.done || now - entry.last_chunk < stale_upload_age) return false;
        parts.push_back(entry.part_path);
        // The totals are lowered while the entry still exists, as its client and its unwritten
        // bytes are read from it.
        forget_unfinished(entry);
        return true;
    });
    // One pass after the sweep, instead of a search of the order for each upload dropped.
    if (!parts.empty()) std::erase_if(upload_order_, [&](const std::string& id) { return !uploads_.contains(id); });
    return parts;
}

void UploadTable::forget(const std::string& id) {
    auto found = uploads_.find(id);
    if (found == uploads_.end()) return;
    if (!found->second.done) forget_unfinished(found->second);
    uploads_.erase(found);
    // The newest, as a rule.
    auto in_order = std::find(upload_order_.rbegin(), upload_order_.rend(), id);
    // base() of a reverse iterator points one past its element, hence the step before it.
    if (in_order != upload_order_.rend()) upload_order_.erase(std::next(in_order).base());
}

void UploadTable::clear_done() {
    std::erase_if(uploads_, [](const auto& item) { return item.second.done; });
    // Emptied along with the entries: stored picks the upload to forget from these lists and
    // expects to find it in the table.
    finished_by_client_.clear();
    finished_ = 0;
    std::erase_if(upload_order_, [&](const std::string& id) { return !uploads_.contains(id); });
}

void UploadTable::sample_rates(MonotonicClock::time_point now) {
    for (auto& [id, entry] : uploads_) {
        if (!entry.done) entry.meter.sample(now, *entry.arrived);
    }
}

std::vector<const UploadEntry*> UploadTable::newest_first() const {
    std::vector<const UploadEntry*> entries;
    entries.reserve(upload_order_.size());
    // at() throws for an id the table lacks, so whatever erases from `uploads_` must erase from
    // `upload_order_` too. The pointers hold until their entry is erased.
    for (auto id = upload_order_.rbegin(); id != upload_order_.rend(); ++id) entries.push_back(&uploads_.at(*id));
    return entries;
}

std::vector<std::filesystem::path> UploadTable::unfinished_parts() const {
    std::vector<std::filesystem::path> parts;
    for (const auto& [id, entry] : uploads_) {
        if (!entry.done) parts.push_back(entry.part_path);
    }
    return parts;
}

// To be called once for an upload, while it is not done and still in the table.
void UploadTable::forget_unfinished(const UploadEntry& entry) {
    auto it = unfinished_by_client_.find(entry.client);
    if (it != unfinished_by_client_.end() && --it->second == 0) unfinished_by_client_.erase(it);
    --unfinished_;
    std::uint64_t unwritten = entry.unwritten();
    if (unwritten == 0) return;
    unwritten_ -= unwritten;
    auto by_client = unwritten_by_client_.find(entry.client);
    // The client is sure to be found: recount_unwritten keeps an entry for as long as its sum is
    // not 0.
    if ((by_client->second -= unwritten) == 0) unwritten_by_client_.erase(by_client);
}

void UploadTable::recount_unwritten(const UploadEntry& entry, std::uint64_t before) {
    std::uint64_t now = entry.unwritten();
    if (now == before) return;
    std::uint64_t& by_client = unwritten_by_client_[entry.client];
    // `before` is part of the sum, so taking it off first cannot wrap, even when the share
    // shrinks.
    by_client = by_client - before + now;
    unwritten_ = unwritten_ - before + now;
    if (by_client == 0) unwritten_by_client_.erase(entry.client);
}

}  // namespace dropvane
