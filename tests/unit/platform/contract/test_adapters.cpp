#include "platform/adapters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dropvane::platform {
namespace {

// Every address is an IPv4 one of a named adapter, and the address that carries traffic to
// the outside, where there is one, is among them.
TEST(Adapters, ListTheAddressesTheRouteUses) {
    std::vector<AdapterRecord> adapters = list_ipv4_adapters();
    for (const AdapterRecord& adapter : adapters) {
        EXPECT_FALSE(adapter.address.v6);
        EXPECT_FALSE(adapter.name.empty()) << adapter.address.to_string();
    }
    auto source = route_source_ipv4("1.1.1.1");
    if (!source || source->is_loopback()) GTEST_SKIP() << "no route to the outside here";
    auto found = std::find_if(adapters.begin(), adapters.end(),
                              [&](const AdapterRecord& adapter) { return adapter.address.bytes == source->bytes; });
    ASSERT_NE(found, adapters.end()) << source->to_string();
    EXPECT_NE(found->layer, LinkLayer::loopback);
}

}  // namespace
}  // namespace dropvane::platform
