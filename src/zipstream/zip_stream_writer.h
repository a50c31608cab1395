#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.h"

namespace dropvane {

// Where an archive goes: a forward-only stream of bytes, closed when destroyed.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes every byte or fails.
    virtual std::error_code write(const void* data, std::size_t size) = 0;
};

// Fills `data` with up to `size` bytes of an entry's content; 0 at its end.
using ByteReader = std::function<std::size_t(void* data, std::size_t size, std::error_code& ec)>;

// When an entry last changed, in the two forms an archive stores: the MS-DOS date and time
// in the computer's local time (two-second steps, 1980 to 2107), and the seconds since 1970
// in UTC of the extended-timestamp field, which unzippers prefer where they know it.
struct EntryTime {
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = (1 << 5) | 1;  // 1 January 1980, the earliest the fields hold
    std::int32_t unix_seconds = 315532800;

    bool operator==(const EntryTime&) const = default;
};

// The archive's time for a file changed `modified_ns` after 1970: cut to the second, and
// clamped to what each field can hold.
EntryTime entry_time(std::int64_t modified_ns);

struct CentralRecord {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc = 0;
    bool directory = false;
    EntryTime time;
};

// Longest entry name the archive's 16-bit name fields can describe.
constexpr std::size_t max_entry_name_bytes = 65535;

// The records of the archive, byte for byte as ZipStreamWriter writes them. Their sizes
// depend only on the names, so an archive's whole layout is known before its content is
// read: an entry takes local_header_size + its data + data_descriptor_size, and the
// central directory one central_header_size per entry, followed by archive_end_size.
constexpr std::uint64_t local_header_size(std::size_t name_size) { return 59 + name_size; }
constexpr std::uint64_t data_descriptor_size = 24;
constexpr std::uint64_t central_header_size(std::size_t name_size) { return 83 + name_size; }
constexpr std::uint64_t archive_end_size = 98;

std::string local_header(std::string_view name, const EntryTime& time);
std::string data_descriptor(std::uint32_t crc, std::uint64_t size);
std::string central_header(const CentralRecord& record);
std::string archive_end(std::uint64_t entry_count, std::uint64_t central_start, std::uint64_t central_size);

// Writes a ZIP archive, always in ZIP64 form and uncompressed, to a sink it never seeks
// back in: every entry's CRC and sizes follow its data in a data descriptor, and the
// central directory is written at the end from records kept meanwhile.
//
// Names use "/" between folders and a folder's name ends in "/". A name that is too
// long, starts with "/" or holds a ".." segment is skipped by add_directory and add_file,
// so an archive never describes a place outside the folder it is unpacked into.
//
// After any error the writer must not be used further; destroying it pushes out what is
// buffered as far as the sink takes it and closes the sink.
class ZipStreamWriter {
public:
    // The write buffer starts small and takes its full size once file content fills it, so
    // the archive of a small folder does not hold a large buffer. Its full size is what a
    // writer blocked by a reader that has stopped holds.
    static constexpr std::size_t first_buffer_size = 64 * 1024;
    static constexpr std::size_t buffer_size = 256 * 1024;

    explicit ZipStreamWriter(std::unique_ptr<ByteSink> sink);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter&) = delete;
    ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

    // Writes the local header for `name`; returns the offset at which it begins. Fails
    // with filename_too_long for a name the header cannot hold.
    Result<std::uint64_t> begin_entry(std::string_view name, const EntryTime& time);
    // Writes the data descriptor that ends an entry.
    Result<void> end_entry(std::uint32_t crc, std::uint64_t size);

    std::error_code add_directory(std::string_view name, const EntryTime& time = {});
    // Copies `reader` to its end into a new entry. A read error leaves the entry
    // unfinished and is returned.
    std::error_code add_file(std::string_view name, const ByteReader& reader, const EntryTime& time = {});

    // Writes the central directory and the end records, then empties the buffer.
    std::error_code finish();

    std::uint64_t offset() const { return offset_; }
    const std::vector<CentralRecord>& records() const { return records_; }

private:
    Result<void> put(const void* data, std::size_t size);
    Result<void> flush();

    std::unique_ptr<ByteSink> sink_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = first_buffer_size;
    std::size_t buffered_ = 0;
    std::uint64_t offset_ = 0;
    std::vector<CentralRecord> records_;
};

// True when `name` can be stored as an entry name (see ZipStreamWriter).
bool is_storable_entry_name(std::string_view name);

}  // namespace dropvane
