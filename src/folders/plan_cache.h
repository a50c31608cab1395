#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/limits.h"
#include "folders/folder_plan.h"
#include "folders/work_stop.h"
#include "util/work_slots.h"

namespace dropvane {

// The plans of shared folders' archives, each made once for all the requests that want it
// at the time and kept a short while after, so that a flood of requests of one folder costs
// one walk. A kept plan may lag behind the folder but never sends it wrongly: every file is
// checked against its planned size and time when it is opened, and a download that finds
// one changed forgets the plan. Safe to use from several threads.
class PlanCache {
public:
    // Null: the folder is beyond the planning budget, or cannot be read whole.
    using Plan = std::shared_ptr<const FolderPlan>;

    explicit PlanCache(const FolderWorkCaps& caps = {}, const PlanBudget& budget = {});

    // The plan of the folder at `path` with its entries under `archive_name`: a kept one, the
    // one another request is making, or one made now once `client` may plan (caps).
    // Nothing once `stop` is requested while it waits or plans; the planning goes on while
    // other requests wait for it.
    std::optional<Plan> plan(const std::filesystem::path& path, std::string_view archive_name,
                             const std::string& client, const WorkStop& stop);
    // The same for an archive of several items (plan_archive).
    std::optional<Plan> plan(const std::vector<ArchiveSource>& sources, std::string_view archive_name,
                             const std::string& client, const WorkStop& stop);

    // Drops `plan`, which met a file that changed since, so that the next request plans anew.
    void forget(const Plan& plan);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        bool planning = true;
        Plan plan;
        Clock::time_point made;
        std::atomic<std::size_t> waiting{0};  // requests waiting for it besides its planner
    };

    void drop_old(Clock::time_point now);

    const FolderWorkCaps caps_;
    const PlanBudget budget_;
    WorkSlots planners_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// The program's one cache of plans.
PlanCache& shared_plan_cache();

}  // namespace dropvane
