/*
 * Builds an uncompressed ZIP64 archive as one forward stream. The record functions turn fields
 * into byte strings, and the writer passes these and the file content through one buffer to the
 * sink. add_directory and add_file write a local header, any content and a data descriptor, then
 * keep a CentralRecord; finish() turns those records into the central directory and must come
 * after the last entry. offset_ counts bytes accepted, buffered ones included, so it gives archive
 * positions before the sink has seen them.
 */
#include "zipstream/zip_stream_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clock.h"
#include "platform/crc32.h"
#include "util/text.h"

namespace dropvane {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t data_descriptor_signature = 0x08074B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::uint32_t end_signature = 0x06054B50;

constexpr std::uint16_t zip_version = 45;          // 4.5: ZIP64; host 0 (MS-DOS) when "made by"
constexpr std::uint16_t entry_flags = 0x0808;      // sizes in a data descriptor, UTF-8 names
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t timestamp_extra_id = 0x5455;  // extended timestamp
constexpr std::uint8_t timestamp_has_modified = 0x01;
constexpr std::uint32_t dos_directory_attribute = 0x10;
// A 32-bit size or offset field holding this value sends the unzipper to the ZIP64 extra field for
// the real 64-bit number.
constexpr std::uint32_t in_zip64_field = 0xFFFFFFFF;

// Little-endian record bytes.
class RecordBytes {
public:
    RecordBytes& u8(std::uint8_t value) { return put(value, 1); }
    RecordBytes& u16(std::uint16_t value) { return put(value, 2); }
    RecordBytes& u32(std::uint32_t value) { return put(value, 4); }
    RecordBytes& u64(std::uint64_t value) { return put(value, 8); }
    RecordBytes& text(std::string_view value) {
        bytes_.append(value);
        return *this;
    }
    std::string take() { return std::move(bytes_); }

private:
    RecordBytes& put(std::uint64_t value, int width) {
        // Lowest byte first whatever the machine's own order: 0x04034B50 goes out as 50 4B 03 04.
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

// The extended-timestamp field: the time of change alone, in the local header as in the
// central one.
void put_timestamp_extra(RecordBytes& bytes, const EntryTime& time) {
    // The 5 counts the flag byte and the four seconds bytes. With the id and length before them
    // the field takes 9 bytes, the 9 added to the extra length in both headers.
    bytes.u16(timestamp_extra_id).u16(5).u8(timestamp_has_modified).u32(static_cast<std::uint32_t>(time.unix_seconds));
}

}  // namespace

EntryTime entry_time(std::int64_t modified_ns) {
    std::int64_t seconds = modified_ns / 1'000'000'000;
    // Division rounds towards zero, so -1 ns gives second 0 with a negative remainder; the step
    // down makes it second -1.
    if (modified_ns % 1'000'000'000 < 0) --seconds;  // cut towards the past, as file times are
    EntryTime time;
    time.unix_seconds = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    std::tm local = platform::local_time(static_cast<std::time_t>(seconds));
    int year = local.tm_year + 1900;
    if (year < 1980) return time;  // the DOS fields keep their earliest value
    if (year > 2107) {
        // The last moment the fields can hold, 31 December 2107 at 23:59:58, since seconds are
        // stored halved (29).
        time.dos_date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time.dos_time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return time;
    }
    // Year from 1980 in the top 7 bits, month in 4, day in 5; tm_mon counts from 0. 5 March 2024
    // becomes (44 << 9) | (3 << 5) | 5 = 22629.
    time.dos_date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // A leap second (60) is kept within the minute.
    time.dos_time =
        static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
    return time;
}

bool is_storable_entry_name(std::string_view name) {
    if (name.empty() || name.size() > max_entry_name_bytes || name.front() == '/') return false;
    auto segments = split(name, '/');
    // Whole segments are compared, so "a..b" passes while "a/../b" is refused.
    return std::find(segments.begin(), segments.end(), "..") == segments.end();
}

std::string local_header(std::string_view name, const EntryTime& time) {
    RecordBytes header;
    // CRC and sizes are still unknown here and stay zero until the data descriptor. The total is
    // 30 fixed bytes, the name, 20 of ZIP64 field and 9 of timestamp, which local_header_size must
    // match.
    header.u32(local_header_signature)
        .u16(zip_version)
        .u16(entry_flags)
        .u16(method_stored)
        .u16(time.dos_time)
        .u16(time.dos_date)
        .u32(0)
        .u32(in_zip64_field)
        .u32(in_zip64_field)
        .u16(static_cast<std::uint16_t>(name.size()))
        .u16(20 + 9)
        .text(name)
        .u16(zip64_extra_id)
        .u16(16)
        .u64(0)
        .u64(0);
    put_timestamp_extra(header, time);
    return header.take();
}

std::string data_descriptor(std::uint32_t crc, std::uint64_t size) {
    RecordBytes descriptor;
    // The size appears twice, as compressed and uncompressed, which are equal for stored data.
    descriptor.u32(data_descriptor_signature).u32(crc).u64(size).u64(size);
    return descriptor.take();
}

std::string central_header(const CentralRecord& record) {
    RecordBytes header;
    // The ZIP64 field holds 24 bytes here, 28 with its id and length, because it carries the local
    // header's offset besides both sizes. With 46 fixed bytes and the 9 of timestamp that makes
    // the 83 in central_header_size.
    header.u32(central_header_signature)
        .u16(zip_version)
        .u16(zip_version)
        .u16(entry_flags)
        .u16(method_stored)
        .u16(record.time.dos_time)
        .u16(record.time.dos_date)
        .u32(record.crc)
        .u32(in_zip64_field)
        .u32(in_zip64_field)
        .u16(static_cast<std::uint16_t>(record.name.size()))
        .u16(28 + 9)
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(record.directory ? dos_directory_attribute : 0)
        .u32(in_zip64_field)
        .text(record.name)
        .u16(zip64_extra_id)
        .u16(24)
        .u64(record.size)
        .u64(record.size)
        .u64(record.local_header_offset);
    put_timestamp_extra(header, record.time);
    return header.take();
}

std::string archive_end(std::uint64_t entry_count, std::uint64_t central_start, std::uint64_t central_size) {
    RecordBytes end;
    // The 44 leaves out the record's first 12 bytes, signature and length, of its 56. The
    // locator's offset, central_start + central_size, is where this record begins, so it must
    // directly follow the central directory.
    end.u32(zip64_end_signature)
        .u64(44)
        .u16(zip_version)
        .u16(zip_version)
        .u32(0)
        .u32(0)
        .u64(entry_count)
        .u64(entry_count)
        .u64(central_size)
        .u64(central_start)
        .u32(zip64_locator_signature)
        .u32(0)
        .u64(central_start + central_size)
        .u32(1)
        .u32(end_signature)
        .u16(0)
        .u16(0)
        .u16(0xFFFF)
        .u16(0xFFFF)
        .u32(in_zip64_field)
        .u32(in_zip64_field)
        .u16(0);
    return end.take();
}

ZipStreamWriter::ZipStreamWriter(std::unique_ptr<ByteSink> sink)
    : sink_(std::move(sink)), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(first_buffer_size)) {}

ZipStreamWriter::~ZipStreamWriter() {
    (void)flush();  // whatever the sink no longer takes is lost with it
}

Result<void> ZipStreamWriter::flush() {
    if (buffered_ == 0) return {};
    std::size_t size = buffered_;
    // Emptied before the write, so bytes from a failed write are not sent again when the
    // destructor flushes.
    buffered_ = 0;
    return sink_->write(buffer_.get(), size);
}

Result<void> ZipStreamWriter::put(const void* data, std::size_t size) {
    // Earlier bytes leave first to keep the stream in order. Afterwards the data either fits or,
    // at capacity_ or more, goes straight to the sink past an empty buffer: a 65535-byte name
    // makes a 65594-byte header, more than the first 65536-byte buffer.
    if (size > capacity_ - buffered_) DV_TRY(flush());
    if (size >= capacity_) {
        if (auto ec = sink_->write(data, size)) return ec;
    } else {
        std::memcpy(buffer_.get() + buffered_, data, size);
        buffered_ += size;
    }
    offset_ += size;
    return {};
}

Result<std::uint64_t> ZipStreamWriter::begin_entry(std::string_view name, const EntryTime& time) {
    if (name.size() > max_entry_name_bytes) return std::errc::filename_too_long;
    // Taken before the header is put, as the central directory must point at the header's first
    // byte.
    std::uint64_t start = offset_;
    std::string header = local_header(name, time);
    DV_TRY(put(header.data(), header.size()));
    return start;
}

Result<void> ZipStreamWriter::end_entry(std::uint32_t crc, std::uint64_t size) {
    std::string descriptor = data_descriptor(crc, size);
    return put(descriptor.data(), descriptor.size());
}

std::error_code ZipStreamWriter::add_directory(std::string_view name, const EntryTime& time) {
    // A skipped name returns success and writes nothing. The empty name is refused first, which
    // keeps back() valid.
    if (!is_storable_entry_name(name) || name.back() != '/') return {};
    std::uint64_t start = DV_TRY(begin_entry(name, time));
    DV_TRY(end_entry(0, 0));
    // Recorded only once the descriptor is accepted, so an entry that failed midway is not listed.
    records_.push_back({std::string(name), 0, start, 0, true, time});
    return {};
}

std::error_code ZipStreamWriter::add_file(std::string_view name, const ByteReader& reader, const EntryTime& time) {
    if (!is_storable_entry_name(name) || name.back() == '/') return {};
    std::uint64_t start = DV_TRY(begin_entry(name, time));

    // The content is read straight into the write buffer, behind what it already holds,
    // so it is copied once on its way to the sink.
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
        // Making room first means the reader is not asked for 0 bytes, whose answer of 0 would
        // pass for the end of the content. The flush must precede the larger buffer, which does
        // not take over the old bytes.
        if (buffered_ == capacity_) {
            DV_TRY(flush());
            if (capacity_ < buffer_size) {
                capacity_ = buffer_size;
                buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
            }
        }
        std::uint8_t* room = buffer_.get() + buffered_;
        std::error_code ec;
        std::size_t n = reader(room, capacity_ - buffered_, ec);
        // Checked before n, so a failed read that returns 0 is not mistaken for a complete file.
        if (ec) return ec;
        if (n == 0) break;
        crc = platform::crc32(crc, room, n);
        buffered_ += n;
        // These bytes bypass put(), so offset_ has to be advanced here or later offsets would be
        // wrong.
        offset_ += n;
        size += n;
    }
    DV_TRY(end_entry(crc, size));
    records_.push_back({std::string(name), size, start, crc, false, time});
    return {};
}

std::error_code ZipStreamWriter::finish() {
    std::uint64_t central_start = offset_;
    for (const CentralRecord& record : records_) {
        std::string header = central_header(record);
        DV_TRY(put(header.data(), header.size()));
    }
    // By now offset_ has moved past the central headers, so the difference is the directory's
    // size; with no entries it is 0.
    std::string end = archive_end(records_.size(), central_start, offset_ - central_start);
    DV_TRY(put(end.data(), end.size()));
    return flush().error();
}

}  // namespace dropvane
