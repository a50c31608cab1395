/*
 * Hands out archive plans, letting one request at a time make the plan for a key while the others
 * wait for it. A request looks its key up in `entries_`: a finished plan is returned once its
 * folders are checked, one in the making is waited for, and with none there the request enters a
 * `planning` entry and does the work itself. `mutex_` guards the map but is released for disk
 * work, and `changed_` wakes the waiters when a planning ends.
 */
#include "folders/plan_cache.h"

#include <algorithm>
#include <vector>

#include "platform/paths.h"

namespace dropvane {
namespace {

// How often a request waiting for a plan asks whether its phone is still there.
constexpr std::chrono::milliseconds stop_poll(100);

}  // namespace

PlanCache::PlanCache(const FolderWorkCaps& caps, const PlanBudget& budget)
    : caps_(caps), budget_(budget), planners_(caps.planning, caps.planning_per_client) {}

std::optional<PlanCache::Plan> PlanCache::plan(const std::filesystem::path& path, std::string_view archive_name,
                                               const std::string& client, const WorkStop& stop) {
    return plan({{path, {}, {}, std::string(archive_name)}}, archive_name, client, stop);
}

std::optional<PlanCache::Plan> PlanCache::plan(const std::vector<ArchiveSource>& sources, std::string_view archive_name,
                                               const std::string& client, const WorkStop& stop) {
    // Names hold no NUL, so the separators keep every two different archives apart.
    std::string key(archive_name);
    for (const ArchiveSource& source : sources) {
        key += std::string_view("\0\0", 2);
        key += platform::path_to_utf8(source.base);
        for (const std::string& step : source.steps) (key += '\0') += step;
        (key += std::string_view("\0\1", 2)) += source.file;
        (key += '\0') += source.archive_name;
    }
    std::shared_ptr<Entry> mine;
    std::optional<WorkSlots::Slot> slot;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            drop_old(Clock::now());
            auto found = entries_.find(key);
            if (found != entries_.end() && !found->second->planning) {
                // A kept plan serves while its folders hold what they held; the files are checked
                // as they are sent.
                std::shared_ptr<Entry> kept = found->second;
                // Null is a kept answer too: a folder that could not be planned is not walked
                // again until its entry ages out. The optional returned here holds a null plan,
                // unlike the nullopt that means stopped.
                if (!kept->plan) return kept->plan;
                // The check reads the disk, so it runs unlocked while `kept` holds the entry
                // alive. Another request may have replaced the entry by then, hence the second
                // lookup.
                lock.unlock();
                bool current = folders_unchanged(*kept->plan);
                lock.lock();
                if (current) return kept->plan;
                if (auto again = entries_.find(key); again != entries_.end() && again->second == kept)
                    entries_.erase(again);
                continue;
            }
            // The lock is held from the lookup until the new entry is in the map, so two requests
            // cannot both start planning one key.
            if (found == entries_.end() && (slot = planners_.try_take(client))) break;
            if (stop.requested()) return std::nullopt;
            std::shared_ptr<Entry> awaited = found != entries_.end() ? found->second : nullptr;
            if (awaited) ++awaited->waiting;
            changed_.wait_for(lock, stop_poll);
            if (awaited) --awaited->waiting;
        }
        mine = std::make_shared<Entry>();
        entries_[key] = mine;
    }

    // The planner's phone leaving ends the planning only when nobody else waits for it.
    WorkStop planning_stop{{}, [&] { return stop.requested() && mine->waiting.load() == 0; }};
    std::optional<FolderPlan> made = plan_archive(sources, archive_name, budget_, planning_stop);
    // A planning that failed by itself, say over budget, is kept as null; a stopped one says
    // nothing about the folder, so its entry is erased.
    bool stopped = !made && planning_stop.requested();
    // Given back before the notify below, so that a request woken by it can take the slot.
    slot.reset();
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        bool still_mine = found != entries_.end() && found->second == mine;
        if (stopped) {
            if (still_mine) entries_.erase(found);
        } else {
            mine->plan = made ? std::make_shared<const FolderPlan>(std::move(*made)) : nullptr;
            mine->planning = false;
            mine->made = Clock::now();
            if (!still_mine) entries_[key] = mine;
            // This may drop even the plan just made, if it alone is over the cap; `mine` still
            // holds it for the return.
            drop_old(mine->made);
        }
    }
    changed_.notify_all();
    if (stopped) return std::nullopt;
    return mine->plan;
}

void PlanCache::forget(const Plan& plan) {
    if (!plan) return;
    std::lock_guard lock(mutex_);
    // Compared by pointer, so a newer plan under the same key stays.
    std::erase_if(entries_, [&](const auto& entry) { return !entry.second->planning && entry.second->plan == plan; });
}

// Plans past their time go, then the oldest until the kept plans hold no more entries than
// allowed in all.
void PlanCache::drop_old(Clock::time_point now) {
    // The caller holds `mutex_`. Entries still being planned are passed over here and below, as
    // their planner and waiters rely on them.
    std::erase_if(entries_, [&](const auto& entry) {
        return !entry.second->planning && now - entry.second->made > caps_.plan_kept;
    });
    std::size_t kept = 0;
    std::vector<std::pair<Clock::time_point, std::string>> by_age;
    for (const auto& [key, entry] : entries_) {
        if (entry->planning || !entry->plan) continue;
        kept += entry->plan->entries.size();
        by_age.emplace_back(entry->made, key);
    }
    std::sort(by_age.begin(), by_age.end());
    // With a cap of 100 entries and plans of 60 (older) and 50, the total of 110 drops the older
    // one and stops at 50.
    for (const auto& [made, key] : by_age) {
        if (kept <= caps_.kept_plan_entries) break;
        kept -= entries_[key]->plan->entries.size();
        entries_.erase(key);
    }
}

PlanCache& shared_plan_cache() {
    static PlanCache cache;
    return cache;
}

}  // namespace dropvane
