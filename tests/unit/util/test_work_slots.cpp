/*
 * Drives a WorkSlots with room for three slots in all and two per client to its limits, frees room
 * by destroying Slot objects, and checks what try_take then grants or refuses.
 */
#include "util/work_slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace dropvane {
namespace {

TEST(WorkSlots, CapsEachClientAndAllAndTakesBackWhatGoes) {
    WorkSlots slots(3, 2);
    std::vector<WorkSlots::Slot> held;
    held.push_back(slots.try_take("a").value());
    held.push_back(slots.try_take("a").value());
    EXPECT_FALSE(slots.try_take("a")) << "a third for one client";
    held.push_back(slots.try_take("b").value());
    EXPECT_FALSE(slots.try_take("c")) << "a fourth in all";

    held.erase(held.begin());  // one of "a" ends
    WorkSlots::Slot moved = slots.try_take("a").value();
    WorkSlots::Slot kept = std::move(moved);  // the moved-from slot gives nothing back
    { WorkSlots::Slot gone = std::move(moved); }
    EXPECT_FALSE(slots.try_take("c"));

    held.clear();
    { WorkSlots::Slot ended = std::move(kept); }
    // Three new clients fit only if every place came back.
    for (const char* client : {"x", "y", "z"}) held.push_back(slots.try_take(client).value());
    // This refusal shows that no place came back twice.
    EXPECT_FALSE(slots.try_take("w"));
}

}  // namespace
}  // namespace dropvane
