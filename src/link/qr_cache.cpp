/*
 * Keeps two SVGs, replaced in turn, and draws outside the lock so that lookups need not wait.
 */
#include "link/qr_cache.h"

#include "link/qr.h"

namespace dropvane {

std::string QrSvgCache::svg(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            // Unused slots and failed drawings have no SVG.
            if (!entry.svg.empty() && entry.text == text) return entry.svg;
        }
    }
    std::string drawn = qr_svg(text);
    std::lock_guard lock(mutex_);
    entries_[next_] = {std::string(text), drawn};
    next_ = (next_ + 1) % entries_.size();
    return drawn;
}

}  // namespace dropvane
