#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/shutdown.h"

namespace dropvane::platform {
namespace {

std::string read_to_end(PipeReader& reader) {
    std::string all;
    char buffer[4096];
    for (;;) {
        std::error_code ec;
        std::size_t n = reader.read_some(buffer, sizeof buffer, ec);
        EXPECT_FALSE(ec);
        if (ec || n == 0) return all;
        all.append(buffer, n);
    }
}

TEST(Pipe, CarriesBytesInOrderUntilTheWriterCloses) {
    Pipe pipe = Pipe::create().value();
    // More than a pipe holds, so the writer has to wait for the reader.
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
    auto writer = std::async(std::launch::async, [&] {
        PipeWriter end = std::move(pipe.writer);  // closed when the writing is done
        return end.write_all(sent.data(), sent.size());
    });
    EXPECT_EQ(read_to_end(pipe.reader), sent);
    EXPECT_FALSE(writer.get());
}

TEST(Pipe, AskedCapacityTakesAWholeMebibyteWithoutAReader) {
    Pipe pipe = Pipe::create(1 << 20).value();
    std::error_code ec;
    std::string sent(1 << 20, 'm');
    auto writer = std::async(std::launch::async, [&] { return pipe.writer.write_all(sent.data(), sent.size()); });
    // A pipe of the default size would hold the writer until someone reads.
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::string received(sent.size(), '\0');
    for (std::size_t got = 0; got < received.size();) {
        std::size_t n = pipe.reader.read_some(received.data() + got, received.size() - got, ec);
        ASSERT_FALSE(ec);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_FALSE(writer.get());
    EXPECT_EQ(received, sent);
}

TEST(Pipe, WriterFailsOnceTheReaderIsGoneEvenWhileWaiting) {
    ignore_broken_pipes();
    Pipe pipe = Pipe::create().value();
    std::error_code ec;
    std::string big(4 << 20, 'x');
    auto blocked = std::async(std::launch::async, [&] { return pipe.writer.write_all(big.data(), big.size()); });
    char first[16];
    ASSERT_GT(pipe.reader.read_some(first, sizeof first, ec), 0u);
    pipe.reader = PipeReader();  // closes the read end while the writer waits on a full pipe
    EXPECT_EQ(blocked.get(), std::errc::broken_pipe);
    EXPECT_EQ(pipe.writer.write_all("y", 1), std::errc::broken_pipe);
}

}  // namespace
}  // namespace dropvane::platform
