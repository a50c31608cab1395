/*
 * A ByteSink that appends each block it is given to the caller's string, held by reference, so the
 * string must outlive the sink.
 */
#pragma once

#include <string>

#include "zipstream/zip_stream_writer.h"

namespace dropvane::testing {

// An archive written into a string.
class StringSink : public ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    std::error_code write(const void* data, std::size_t size) override {
        out_.append(static_cast<const char*>(data), size);
        return {};
    }

private:
    std::string& out_;
};

}  // namespace dropvane::testing
