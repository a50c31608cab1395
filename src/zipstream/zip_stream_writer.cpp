/*
 * Produces an uncompressed ZIP64 archive front to back. The free functions build each record as
 * bytes, and the writer passes them through put(), which buffers them and advances offset_. Each
 * completed entry leaves a CentralRecord, from which finish() builds the central directory, so
 * finish() comes after the last entry. The layout of the record builders must stay in step with
 * the size constants in the header, since an archive's length can be worked out from those
 * beforehand.
 */
#include "zipstream/zip_stream_writer.h"

#include <algorithm>
#include <cstring>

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
// Bit 3 (0x0008) announces the data descriptor and bit 11 (0x0800) the UTF-8 names.
constexpr std::uint16_t entry_flags = 0x0808;      // sizes in a data descriptor, UTF-8 names
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t dos_time = 0x0000;          // 00:00:00
constexpr std::uint16_t dos_date = 0x5C21;          // 1 January 2026; files' own times are not used
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint32_t dos_directory_attribute = 0x10;
// All ones in a 32-bit field sends the reader to the ZIP64 record for the real value.
constexpr std::uint32_t in_zip64_field = 0xFFFFFFFF;

// Little-endian record bytes.
class RecordBytes {
public:
    RecordBytes& u16(std::uint16_t value) { return put(value, 2); }
    RecordBytes& u32(std::uint32_t value) { return put(value, 4); }
    RecordBytes& u64(std::uint64_t value) { return put(value, 8); }
    RecordBytes& text(std::string_view value) {
        bytes_.append(value);
        return *this;
    }
    std::string take() { return std::move(bytes_); }

private:
    // Lowest byte first: 0x04034B50 comes out as 50 4B 03 04.
    RecordBytes& put(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

}  // namespace

bool is_storable_entry_name(std::string_view name) {
    if (name.empty() || name.size() > max_entry_name_bytes || name.front() == '/') return false;
    // Compares whole segments, so "a/../b" is refused but "a..b" is fine.
    auto segments = split(name, '/');
    return std::find(segments.begin(), segments.end(), "..") == segments.end();
}

// CRC and sizes are zero because the content has not been read yet. The fixed part is 30 bytes and
// the extra field 20 (id, length and two 8-byte sizes), which makes 50 plus the name. The name
// length is cut to 16 bits here, so begin_entry checks it first.
std::string local_header(std::string_view name) {
    RecordBytes header;
    header.u32(local_header_signature)
        .u16(zip_version)
        .u16(entry_flags)
        .u16(method_stored)
        .u16(dos_time)
        .u16(dos_date)
        .u32(0)
        .u32(in_zip64_field)
        .u32(in_zip64_field)
        .u16(static_cast<std::uint16_t>(name.size()))
        .u16(20)
        .text(name)
        .u16(zip64_extra_id)
        .u16(16)
        .u64(0)
        .u64(0);
    return header.take();
}

// The size appears twice, as stored data is equally long compressed and uncompressed.
std::string data_descriptor(std::uint32_t crc, std::uint64_t size) {
    RecordBytes descriptor;
    descriptor.u32(data_descriptor_signature).u32(crc).u64(size).u64(size);
    return descriptor.take();
}

// 46 fixed bytes plus a 28-byte extra field make 74 plus the name. The extra field holds both
// sizes and then the offset, an order that ZIP64 prescribes.
std::string central_header(const CentralRecord& record) {
    RecordBytes header;
    header.u32(central_header_signature)
        .u16(zip_version)
        .u16(zip_version)
        .u16(entry_flags)
        .u16(method_stored)
        .u16(dos_time)
        .u16(dos_date)
        .u32(record.crc)
        .u32(in_zip64_field)
        .u32(in_zip64_field)
        .u16(static_cast<std::uint16_t>(record.name.size()))
        .u16(28)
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
    return header.take();
}

// Three records in a row: the ZIP64 end (56 bytes), its locator (20) and the classic end (22), 98
// in all. The 44 is the first record's length without its 12 leading bytes. The locator points at
// central_start + central_size, so this must directly follow the central directory.
std::string archive_end(std::uint64_t entry_count, std::uint64_t central_start, std::uint64_t central_size) {
    RecordBytes end;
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
    // Cleared before the write, so that after a failure the destructor does not send the same
    // bytes again.
    buffered_ = 0;
    return sink_->write(buffer_.get(), size);
}

Result<void> ZipStreamWriter::put(const void* data, std::size_t size) {
    if (size > capacity_ - buffered_) DV_TRY(flush());
    // Large data bypasses the buffer. That keeps the order, because the buffer is empty by now:
    // either it was just flushed or it held nothing.
    if (size >= capacity_) {
        if (auto ec = sink_->write(data, size)) return ec;
    } else {
        std::memcpy(buffer_.get() + buffered_, data, size);
        buffered_ += size;
    }
    offset_ += size;
    return {};
}

Result<std::uint64_t> ZipStreamWriter::begin_entry(std::string_view name) {
    if (name.size() > max_entry_name_bytes) return std::errc::filename_too_long;
    // Taken before put() moves offset_, since the central directory needs the start of the header.
    std::uint64_t start = offset_;
    std::string header = local_header(name);
    DV_TRY(put(header.data(), header.size()));
    return start;
}

Result<void> ZipStreamWriter::end_entry(std::uint32_t crc, std::uint64_t size) {
    std::string descriptor = data_descriptor(crc, size);
    return put(descriptor.data(), descriptor.size());
}

std::error_code ZipStreamWriter::add_directory(std::string_view name) {
    // A skipped name returns success and adds no record; records() shows what was stored.
    if (!is_storable_entry_name(name) || name.back() != '/') return {};
    std::uint64_t start = DV_TRY(begin_entry(name));
    DV_TRY(end_entry(0, 0));
    records_.push_back({std::string(name), 0, start, 0, true});
    return {};
}

std::error_code ZipStreamWriter::add_file(std::string_view name, const ByteReader& reader) {
    if (!is_storable_entry_name(name) || name.back() == '/') return {};
    std::uint64_t start = DV_TRY(begin_entry(name));

    // The content is read straight into the write buffer, behind what it already holds,
    // so it is copied once on its way to the sink.
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
        // The reader must always be offered some room, as a result of 0 means the end of the
        // content. The buffer grows only right after a flush, when it holds nothing to carry over.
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
        if (ec) return ec;
        if (n == 0) break;
        crc = platform::crc32(crc, room, n);
        buffered_ += n;
        offset_ += n;
        size += n;
    }
    DV_TRY(end_entry(crc, size));
    // Recorded only once the descriptor is accepted, so an entry that failed midway is not listed.
    records_.push_back({std::string(name), size, start, crc, false});
    return {};
}

std::error_code ZipStreamWriter::finish() {
    std::uint64_t central_start = offset_;
    for (const CentralRecord& record : records_) {
        std::string header = central_header(record);
        DV_TRY(put(header.data(), header.size()));
    }
    // offset_ has moved past the headers just written, so the difference is the directory's size;
    // with no entries it is 0.
    std::string end = archive_end(records_.size(), central_start, offset_ - central_start);
    DV_TRY(put(end.data(), end.size()));
    return flush().error();
}

}  // namespace dropvane
