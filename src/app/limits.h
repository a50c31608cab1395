#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The caps and time limits of the server and of what it keeps for the phones, each with why
// it has its value. The phone page's CHUNK_SIZE and REQUESTS_IN_FLIGHT (pages/phone/uploads.js)
// rest on some of them. Two caps stay beside what they are made of, which this module cannot
// see: the longest web address (util/web_address.h) and the folder producer's pipe
// (folders/folder_download.h, a multiple of the archive writer's buffer). The anywhere
// link's pauses and the notifications' timing are not the server's; they are beside their
// code (tunnel/tunnel.cpp, app/notices.h).

namespace dropvane {

// The ports tried in turn, then one the system chooses. The same port from run to run
// keeps the phone link, and the QR code of it, the same.
inline constexpr std::uint16_t first_port = 8686;
inline constexpr std::uint16_t last_port = 8699;

// How many connections peers may hold at once.
struct ConnectionCaps {
    // All peers together. Each is a thread and a descriptor; the total stays well above what
    // phones and the desktop page need, and far below what exhausts either.
    std::size_t total = 4096;
    // One peer address, except the computer's own (the web view, and the tunnel connector
    // that carries every phone on the internet). A browser opens six.
    std::size_t per_peer = 64;
};

// Descriptors kept out of the connections' share of the process's: room for the transfers
// (a file, or a pipe and the folder walk's descriptors, each), the listener, the
// connector's pipe and the libraries' own.
inline constexpr std::size_t reserved_descriptors = 512;

// Time limits of a connection, and the size of a request's header.
struct HttpLimits {
    // Between requests: a page that asks every few seconds keeps its connection; one gone
    // quiet gives it back within a minute.
    std::chrono::milliseconds keep_alive_idle{60'000};
    // From the first byte to the end of the header: far more than any client needs, and
    // short enough that slow headers cannot hold the connections.
    std::chrono::milliseconds header_deadline{15'000};
    // A body or answer making no progress: minutes, not seconds, since phones are slow.
    std::chrono::milliseconds transfer_idle{300'000};
    // Far more than a browser sends; a longer header is answered 431.
    std::uint32_t header_bytes = 32 * 1024;
};

// What is left of a body after its answer is read, up to this much, so that the connection
// can serve the next request; a longer rest is cheaper to drop with the connection.
inline constexpr std::uint64_t body_drain_limit = 1024 * 1024;

// Before a close with the peer still sending, its bytes are read away, so that the close
// does not reset the connection before the peer has read the answer: up to this much after
// a request that cannot be parsed...
inline constexpr std::uint64_t rejected_drain_limit = 1024 * 1024;
// ...and after an answer given before its body ended: a whole upload chunk of the phone
// page (16 MiB), with room.
inline constexpr std::uint64_t early_answer_drain_limit = 64 * 1024 * 1024;
// Each read of that, and the answer to a request that cannot be parsed, may wait this long.
inline constexpr std::chrono::seconds drain_read_timeout{1};
inline constexpr std::chrono::seconds rejection_write_timeout{5};

// What the phones may hold at once, by client and in total.
struct LoadCaps {
    // Downloads and upload chunks under way, each holding up to a few MiB of buffers. A
    // phone sends three chunks of one file at a time.
    std::size_t transfers = 64;
    std::size_t transfers_per_client = 16;
    // Uploads begun and not finished: each is an entry in the desktop page's state and a
    // part file. A phone sends one file at a time; the rest of the room is for uploads that
    // a lost connection broke off, kept a while to be resumed.
    std::size_t unfinished_uploads = 1024;
    std::size_t unfinished_uploads_per_client = 64;
    // Room taken on the disk for uploads and not yet written: a part file is reserved in step
    // with its chunks, and a chunk that says it is long (or that lands far past the bytes
    // before it) takes its room before its bytes come. A phone sends a few 16 MiB chunks at
    // a time; the rest of its share is for the gaps that broken-off chunks leave.
    std::uint64_t unwritten_bytes = 4ull << 30;
    std::uint64_t unwritten_bytes_per_client = 1ull << 30;
    // Clients remembered as connected.
    std::size_t clients = 1024;
};

// A phone counts as connected this long after its last list or upload request; its page
// asks for the list every three seconds.
inline constexpr std::chrono::seconds client_timeout{10};

// An upload chunk goes to its part file through a buffer of this size when the system
// cannot take it from the connection directly.
inline constexpr std::size_t upload_buffer_size = 1024 * 1024;
// The answer to a chunk whose bytes do not match the checksum sent with them: its own
// status, so that the page sends the chunk again rather than taking it as a failure.
inline constexpr unsigned checksum_mismatch_status = 460;
// The answer to a chunk that the disk has no room for: no retry helps until room is made.
inline constexpr unsigned disk_full_status = 507;
// A received file's name keeps at most this many characters, losing its start (the
// extension stays), so that it leaves room for the receive folder's path.
inline constexpr std::size_t max_name_characters = 150;
// A folder sent from a browser keeps at most this many levels (the chosen folder and its
// sub-folders), and its path as sent at most this many bytes: deeper than any tree a person
// sends, and short enough that the stored path stays within what file systems take.
inline constexpr std::size_t max_folder_depth = 32;
inline constexpr std::size_t max_folder_path_bytes = 4096;
// An upload that no chunk has reached for this long is given up, with its part file. A
// phone that lost its connection resumes well within it.
inline constexpr auto stale_upload_age = std::chrono::hours(24);
inline constexpr auto stale_upload_sweep_interval = std::chrono::minutes(1);
// A part file that no upload of this run holds (one of an earlier run, whose bytes no chunk
// counts any more) is removed once nothing has written to it for this long: well past the
// longest stall of a chunk, so that a second copy of the program receiving into the same
// folder does not lose its uploads under way.
inline constexpr auto orphan_part_age = std::chrono::hours(1);
// The record beside a part file notes at most this many chunks (with the page's 16 MiB
// chunks, files of 256 GiB), so that tiny chunks cannot grow it without bound; a chunk
// left out is sent again after a restart.
inline constexpr std::size_t max_recorded_chunks = 16384;
// A chunk whose request does not say its length may bring at most this much, so that its
// room can be taken before it comes; the phone page always says it.
inline constexpr std::uint64_t unsized_chunk_bytes = 64 * 1024 * 1024;

// What uploads leave free on the receive folder's disk: 1 GiB, or a twentieth of a small
// disk, so that a full download folder never takes the room the system and its programs
// need, while a small disk still takes files.
constexpr std::uint64_t free_space_floor(std::uint64_t capacity) {
    std::uint64_t twentieth = capacity / 20;
    return twentieth < (1ull << 30) ? twentieth : 1ull << 30;
}
// Many files of one name would make every search for a free one longer, so the search
// starts where the last one ended; a table of these past any real use starts over.
inline constexpr std::size_t remembered_names = 4096;
// A received file keeps the date the phone gives it, unless the date is no date a photo
// could have: before 1980 (the oldest a FAT card or a ZIP entry holds; 0 is how a browser
// says it does not know) or more than a day ahead of this computer's clock, which may be
// a little behind the phone's.
inline constexpr std::int64_t earliest_file_time_ms = 315'532'800'000;  // 1980-01-01 UTC
inline constexpr std::int64_t file_time_ahead_ms = 24 * 60 * 60 * 1000;

// A folder's archive is planned before it is sent (its length, an ETag, ranges), unless
// planning would take longer than a phone should wait for the answer to begin, or the plan,
// which holds every entry's name, size and time while the download lasts (a hundred bytes
// or more each), would grow past some tens of MiB. Past either, the archive goes out unsized
// as it is walked.
struct PlanBudget {
    std::size_t max_entries = 200'000;
    std::chrono::milliseconds max_time{2000};
};

// A look inside a shared folder reads at most as many entries as a plan holds (PlanBudget)
// and answers them this many at a time, so that a page of a folder of thousands stays
// small and quick to draw on a phone.
inline constexpr std::size_t folder_listing_page = 500;
// One download of several items names at most this many: more than a phone's list shows
// comfortably, and few enough that the address stays within what browsers send.
inline constexpr std::size_t max_chosen_items = 1000;

// The costly work of folder downloads that phones may start at once. A plan takes a core
// and up to some tens of MiB while it is made: one per phone and two in all, the others
// waiting their turn (a request that wants a plan being made waits for it, and costs
// nothing). An unsized archive holds its walk's listings and central directory for the
// whole download: a third of one phone, or a fifth in all, is refused as busy.
// A plan is kept this long for the requests that follow (a HEAD, then the GET; parallel
// ranges), up to so many entries in all; a file changed since stops the download that
// meets it and the plan is made again.
struct FolderWorkCaps {
    std::size_t planning = 2;
    std::size_t planning_per_client = 1;
    std::size_t unsized_walks = 4;
    std::size_t unsized_walks_per_client = 2;
    std::chrono::milliseconds plan_kept{15'000};
    std::size_t kept_plan_entries = 2 * PlanBudget{}.max_entries;
};

// A range of a folder's archive is sent as asked unless it needs CRC values that no
// download has learnt yet from far more file data than it carries: more than this many
// times its length, and more than the slack. The whole archive (200) then goes out instead,
// which learns them as it goes. A download resuming from a position on ("bytes=N-") is
// always honoured.
inline constexpr std::uint64_t crc_reading_per_range_byte = 16;
inline constexpr std::uint64_t crc_reading_slack = 64 * 1024 * 1024;

// A download is read from its file through a buffer of this size.
inline constexpr std::size_t download_buffer_size = 1024 * 1024;
// How long a peer may take nothing before a download gives its buffer back, so that
// stalled phones hold no memory.
inline constexpr std::chrono::milliseconds download_stall_grace{500};

// Phones remembered per address of the computer for the mark that one reached it: a home
// network has a handful, and a network full of peers cannot grow the state without end.
inline constexpr std::size_t reached_peers_kept = 256;

// Texts sent both ways. A text is what a person types or pastes: a link, a password, an
// address, a code; 64 KiB holds pages of it. The computer keeps the last 100 of each way in
// memory, those from phones within a byte budget too, and a phone may send this many a
// minute. When the inbox is full, the phone that holds the most gives up its oldest, so that
// no phone can push everyone else's texts out of the list.
inline constexpr std::size_t max_text_bytes = 64 * 1024;
inline constexpr std::size_t kept_texts = 100;
inline constexpr std::size_t kept_text_bytes = 1024 * 1024;
inline constexpr std::size_t texts_per_client_per_minute = 30;
// The desktop page's state carries the start of a longer received text, which it asks for
// whole once, by its id: the state is asked for more than once a second.
inline constexpr std::size_t text_preview_bytes = 1024;
// The inbox remembers this many arrivals of files and texts together, the oldest of the
// phone holding the most forgotten first: the desktop page gets all of them with each
// state it asks for, more than once a second.
inline constexpr std::size_t max_received = 1000;
// The uploads list keeps this many finished uploads, the oldest of the phone holding the
// most dropped first, for the same reason.
inline constexpr std::size_t kept_finished_uploads = 500;
// The folders sent from browsers in this run whose files may still arrive, the oldest given
// up first: each keeps where its sub-folders went, so that its later files join them.
inline constexpr std::size_t kept_folder_batches = 256;
// The record of received files in the data folder, which tells a file sent again from a new
// one across runs, keeps this many, the oldest forgotten first: a few hundred bytes each.
inline constexpr std::size_t received_files_kept = 1000;
// A line of that record: a file's name and the path it was stored under fit many times over
// (a path on Linux is at most 4 KiB); a longer one is kept in memory for the run only. The
// record is written anew at twice the lines it keeps, so its file stays within the second
// bound, and a file beyond it is taken for damaged rather than read.
inline constexpr std::size_t received_line_max_bytes = 8 * 1024;
inline constexpr std::uint64_t received_record_max_bytes = 2 * received_files_kept * received_line_max_bytes;

// Phones asking to be let in. Each request waiting for an answer is a row on the desktop
// page: one phone asks once, a household has a few, and a flood from one address or from
// many must not bury the desktop in prompts. A phone's page asks again every few seconds
// while it waits, so a request it no longer renews has been given up.
struct AccessCaps {
    std::size_t waiting = 16;
    std::size_t waiting_per_client = 2;
    // Allowed phones kept in the data folder; past it the one unused longest is forgotten.
    std::size_t allowed = 256;
    // Refused phones and addresses held off at once; past it the oldest refusal ends early.
    std::size_t refused = 1024;
};
inline constexpr std::chrono::seconds access_request_timeout{20};
// A refused phone cannot ask again for this long.
inline constexpr std::chrono::minutes refusal_hold{10};
// An allowed phone's last use is written to the data folder at most this often.
inline constexpr std::chrono::minutes last_use_resolution{1};

}  // namespace dropvane
