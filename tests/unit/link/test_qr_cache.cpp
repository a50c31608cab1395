#include "link/qr_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "link/qr.h"

namespace dropvane {
namespace {

// Every answer is the code of the text asked for, whichever texts came before: the two links
// taking turns, a new link replacing one, a text asked for again after it was pushed out,
// and a text too long for any code, which is never taken for another.
TEST(QrSvgCache, AnswersTheCodeOfTheTextAskedFor) {
    const std::string lan = "http://192.168.1.20:8686/AbCdEfGhJkLm/";
    const std::string net = "https://quiet-river.example.net/AbCdEfGhJkLm/";
    const std::string renewed = "http://192.168.1.20:8686/ZyXwVuTsRqPn/";
    const std::string too_long(8000, 'x');
    const std::vector<std::string> asked = {lan, net, lan, net,      renewed, net, renewed,
                                            lan, lan, "",  too_long, lan,     "",  too_long};
    QrSvgCache cache;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(cache.svg(asked[i]), qr_svg(asked[i])) << "request " << i;
    }
    EXPECT_TRUE(cache.svg(too_long).empty());
}

TEST(QrSvgCache, ManyThreadsAtOnce) {
    const std::vector<std::string> texts = {"http://10.0.0.1:8686/a/", "http://10.0.0.1:8686/b/",
                                            "http://10.0.0.1:8686/c/"};
    std::vector<std::string> expected;
    for (const std::string& text : texts) expected.push_back(qr_svg(text));
    QrSvgCache cache;
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                std::size_t which = static_cast<std::size_t>(i + t) % texts.size();
                if (cache.svg(texts[which]) != expected[which]) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace dropvane
