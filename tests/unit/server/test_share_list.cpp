/*
 * Checks the JSON list a phone gets, compared as the exact text of the dump. The keys stand in
 * alphabetical order because nlohmann::json sorts them by default.
 */
#include "server/share_list.h"

#include "app/texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dropvane {
namespace {

TEST(ListJson, ItemsInShareOrderThenComputerName) {
    AppState state;
    state.computer_name = "Ph\xC3\xB2ng \"A\"";
    // The expected text is pieced together because \xC3\xB2 is not an escape inside a raw string.
    EXPECT_EQ(list_json(state).dump(), R"({"items":[],"pc":"Ph)" "\xC3\xB2" R"(ng \"A\"","texts":[]})");

    state.items.push_back({"/srv/a.txt", "a.txt", 5, 3, false});
    state.items.push_back({"/srv/Photos", "Photos", 0, 4, true});
    // The size does not fit in 32 bits and must come out whole.
    state.items.push_back({"/srv/big.bin", "big.bin", 5'000'000'000, 9, false});
    EXPECT_EQ(list_json(state).dump(),
              R"({"items":[{"dir":false,"id":3,"name":"a.txt","size":5},)"
              R"({"dir":true,"id":4,"name":"Photos.zip","size":0},)"
              R"({"dir":false,"id":9,"name":"big.bin","size":5000000000}],"pc":"Ph)" "\xC3\xB2" R"(ng \"A\"","texts":[]})");
}

TEST(ListJson, AReceiveOnlyLinkShowsNothingShared) {
    AppState state;
    state.computer_name = "PC";
    state.items.push_back({"/srv/a.txt", "a.txt", 5, 3, false});
    share_text(state.texts, "wifi password");
    // Receive mode hides both the item and the text, but the computer's name still goes out.
    state.access.mode = LinkMode::receive;
    EXPECT_EQ(list_json(state).dump(), R"({"items":[],"pc":"PC","texts":[]})");
}

}  // namespace
}  // namespace dropvane
