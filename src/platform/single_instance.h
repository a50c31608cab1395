#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace dropvane::platform {

// The one windowed run of the program for a data folder (one user's). A later start finds
// it, asks it to show its window and ends, instead of serving a second copy of everything.
class SingleInstance {
public:
    enum class Claim {
        first,          // this run is the one; later starts will ask it
        other_running,  // another run holds the place (and was asked to show its window)
        unknown,        // neither could be made sure of: the run goes on as if alone
    };

    // `show_other`: a run found there is asked to show its window (not for a start with the
    // session, which finds the program running already).
    SingleInstance(const std::filesystem::path& data_folder, bool show_other);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim claim() const { return claim_; }

    // First only: from now on, each later start calls `on_show` on a thread of this object's
    // own, until the object goes.
    void serve_show_requests(std::function<void()> on_show);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Claim claim_ = Claim::unknown;
};

}  // namespace dropvane::platform
