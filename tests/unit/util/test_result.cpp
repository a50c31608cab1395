/*
 * Runs a chain of three fallible steps, returning a move-only value, a void Result and a bare
 * std::error_code, to check how DV_TRY hands an error on. Flags in Steps choose which steps fail,
 * and run() counts those it got past, so a case can pin both the error and the place where the
 * chain stopped. run_for_error_code() sends the same outcome through a different return type.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dropvane {
namespace {

// A move-only value, as File and Socket are.
Result<std::unique_ptr<std::string>> load(bool ok) {
    if (!ok) return std::errc::no_such_file_or_directory;
    return std::make_unique<std::string>("content");
}

Result<void> check(bool ok) {
    if (!ok) return std::errc::permission_denied;
    return {};
}

std::error_code store(bool ok) { return ok ? std::error_code{} : std::make_error_code(std::errc::no_space_on_device); }

struct Steps {
    bool load_ok = true, check_ok = true, store_ok = true;
    int ran = 0;  // how many steps ran to their end
};

// Each step runs only when the one before it succeeded.
Result<std::size_t> run(Steps& steps) {
    // Used as an expression, DV_TRY gives the unwrapped value, which has to be moved out because a
    // unique_ptr cannot be copied.
    std::unique_ptr<std::string> text = DV_TRY(load(steps.load_ok));
    ++steps.ran;
    DV_TRY(check(steps.check_ok));
    ++steps.ran;
    DV_TRY(store(steps.store_ok));
    ++steps.ran;
    return text->size();
}

// The same, passed on by a function that returns a plain error_code.
std::error_code run_for_error_code(Steps steps) {
    // The size is dropped here. Steps came in by value, so counting in this call leaves the
    // caller's copy alone.
    DV_TRY(run(steps));
    return {};
}

TEST(Result, TryPassesTheFirstErrorOnAndStopsThere) {
    struct Case {
        Steps steps;
        std::errc error;  // std::errc{} for none
        int ran;
    };
    const Case cases[] = {
        {{true, true, true}, std::errc{}, 3},
        {{false, true, true}, std::errc::no_such_file_or_directory, 0},
        {{true, false, true}, std::errc::permission_denied, 1},
        {{true, true, false}, std::errc::no_space_on_device, 2},
        {{false, false, false}, std::errc::no_such_file_or_directory, 0},
    };
    for (const Case& c : cases) {
        // The case is const and run() counts in its argument, so each case works on a copy that
        // starts at zero.
        Steps steps = c.steps;
        SCOPED_TRACE(testing::Message() << steps.load_ok << steps.check_ok << steps.store_ok);
        Result<std::size_t> result = run(steps);
        EXPECT_EQ(steps.ran, c.ran);
        EXPECT_EQ(result.is_error(), c.error != std::errc{});
        if (result.is_error()) {
            EXPECT_EQ(result.error(), c.error);
            EXPECT_THROW((void)result.value(), std::system_error);
        } else {
            EXPECT_EQ(result.value(), 7u);
            EXPECT_FALSE(result.error());
        }
        std::error_code ec = run_for_error_code(c.steps);
        EXPECT_EQ(ec, c.error == std::errc{} ? std::error_code{} : std::make_error_code(c.error));
    }
}

TEST(Result, VoidResultFromAnErrorCodeFailsOnlyWhenTheCodeHoldsAnError) {
    EXPECT_FALSE(Result<void>(std::error_code{}).is_error());
    Result<void> failed(std::make_error_code(std::errc::timed_out));
    EXPECT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error(), std::errc::timed_out);
}

}  // namespace
}  // namespace dropvane
