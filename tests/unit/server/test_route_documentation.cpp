// POSIX only: reads docs/ARCHITECTURE.md from the source tree by its Linux path.
// The route table in docs/ARCHITECTURE.md against the program's own tables: a route added,
// renamed or removed on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "server/control_api.h"
#include "server/phone_api.h"

namespace dropvane {
namespace {

// The routes of the document's table, in the form "/a/<key>/pick", "/<token>/f/<id>/<name>".
std::set<std::string> documented_routes() {
    std::ifstream document(DROPVANE_ARCHITECTURE_DOC);
    std::set<std::string> routes;
    bool in_table = false;
    for (std::string line; std::getline(document, line);) {
        if (line.starts_with("<!-- routes")) in_table = true;
        if (line.starts_with("<!-- end of routes")) in_table = false;
        if (!in_table || !line.starts_with("| `")) continue;
        std::size_t end = line.find('`', 3);
        if (end != std::string::npos) routes.insert(line.substr(3, end - 3));
    }
    return routes;
}

// A documented path after the token, up to its first placeholder: "f/<id>/<name>" -> "f".
std::string fixed_part(std::string path) {
    std::size_t placeholder = path.find("/<");
    if (placeholder != std::string::npos) path.resize(placeholder);
    return path;
}

TEST(RouteDocumentation, ListsEveryRouteOfTheProgramAndNoOther) {
    std::set<std::string> documented = documented_routes();
    ASSERT_FALSE(documented.empty()) << "no route table in " << DROPVANE_ARCHITECTURE_DOC;

    // Answered by route_request and handle_control_request themselves, before their tables.
    std::set<std::string> expected = {"/__ping", "/<token>", "/a/<key>/", "/a/<key>/state", "/a/<key>/text"};
    for (std::string_view name : control_command_names()) expected.insert("/a/<key>/" + std::string(name));
    std::set<std::string> phone_paths;
    for (const std::string& path : phone_route_paths()) phone_paths.insert(path);

    std::set<std::string> documented_phone_paths;
    for (const std::string& route : documented) {
        if (route.starts_with("/<token>/")) {
            documented_phone_paths.insert(fixed_part(route.substr(9)));
        } else {
            EXPECT_TRUE(expected.contains(route)) << route << " is documented but not a route of the program";
        }
    }
    for (const std::string& route : expected) {
        EXPECT_TRUE(documented.contains(route)) << route << " is missing from the document's route table";
    }
    EXPECT_EQ(documented_phone_paths, phone_paths) << "the routes under the token differ";
}

}  // namespace
}  // namespace dropvane
