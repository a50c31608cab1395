#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clock.h"
#include "app/device.h"
#include "app/limits.h"

// Who may use the phone routes: the phones the user allowed, the requests waiting for an
// answer, the refusals that hold a phone off, and the choices that decide whether a phone
// is asked at all.

namespace dropvane {

// What a link lets phones do: everything ("share"), or only send to the computer.
enum class LinkMode { share, receive };

// Where a request comes from, as the rules of who gets in see it: the phone's address on
// the same network, or this word for every request through the anywhere link.
inline constexpr std::string_view anywhere_place = "anywhere";

// A device identity: the random secret a phone's browser keeps and sends with each request.
inline constexpr std::size_t identity_length = 32;
std::string new_identity();
bool is_identity(std::string_view text);

struct AllowedPhone {
    std::uint64_t id = 0;
    std::string identity;
    // Where it was allowed from: the identity lets it in from there only.
    std::string place;
    Device device;
    std::int64_t last_use_ms = 0;  // since 1970
    bool once = false;             // allowed for this run only
};

struct AccessRequest {
    std::uint64_t id = 0;
    std::string identity;
    std::string place;
    std::string client;  // its client key, by which requests are counted
    std::string code;    // shown on both screens, so the user knows which phone is which
    Device device;
    MonotonicClock::time_point last_asked;
};

// Where a phone stands: let in, waiting for the user (with its code), refused, or not even
// waiting because too many ask at once (it asks again later).
struct Standing {
    enum class Kind { allowed, waiting, refused, busy };
    Kind kind = Kind::waiting;
    std::string code;
    bool asked_now = false;  // this request made the user's prompt
};

class AccessTable {
public:
    explicit AccessTable(AccessCaps caps = {}) : caps_(caps) {}

    // Whether a phone at `place` has to be allowed; off, every phone with the link gets in.
    bool ask_same_network = false;
    bool ask_anywhere = false;
    LinkMode mode = LinkMode::share;  // change it with choose_mode, so that it is kept
    // What the user chose of the two, kept in the data folder: a run may go without asking
    // (headless) and still keeps the window's choice for the next.
    std::optional<bool> chosen_same_network, chosen_anywhere;
    // The user's choices, in effect at once and kept.
    void choose_asking(std::optional<bool> same_network, std::optional<bool> anywhere);
    void choose_mode(LinkMode chosen);

    bool asks_at(std::string_view place) const;
    // Whether `identity` may use the phone routes from `place`; an admitted phone's last use
    // becomes `now_ms`.
    bool admits(std::string_view identity, std::string_view place, std::int64_t now_ms);
    // The phone's standing, asking the user for it (once) when it is neither allowed nor held off.
    Standing ask(const std::string& identity, const std::string& place, const std::string& client, const Device& device,
                 MonotonicClock::time_point now);

    // The user's answers to a waiting request, by its id; false when no such request waits.
    bool allow(std::uint64_t request_id, bool once, std::int64_t now_ms);
    bool refuse(std::uint64_t request_id, MonotonicClock::time_point now);
    // Forgets an allowed phone, which then asks again; false when there is none of that id.
    bool forget(std::uint64_t phone_id);

    // Drops the requests that their phones stopped renewing.
    void prune(MonotonicClock::time_point now);
    const std::vector<AccessRequest>& requests() const { return requests_; }
    const std::vector<AllowedPhone>& phones() const { return phones_; }

    // What the data folder keeps (the choices and the phones allowed for good), and whether
    // it changed since it was last taken to be written (which this call marks).
    std::string saved_text() const;
    bool take_unsaved();
    bool unsaved() const { return generation_ != written_generation_; }
    // Takes what `saved_text` wrote; the choices go to chosen_*, for the caller to apply.
    // Text that cannot be read is ignored.
    void load(std::string_view text);

private:
    bool held_off(std::string_view identity, std::string_view client, MonotonicClock::time_point now);
    AllowedPhone* find_phone(std::string_view identity);

    struct Refusal {
        std::string identity;
        std::string client;
        MonotonicClock::time_point until;
    };

    AccessCaps caps_;
    std::vector<AllowedPhone> phones_;
    std::vector<AccessRequest> requests_;  // oldest first
    std::deque<Refusal> refusals_;         // oldest first
    std::uint64_t next_id_ = 1;
    std::uint64_t generation_ = 0;  // counts the changes to what is kept
    std::uint64_t written_generation_ = 0;
};

const char* link_mode_word(LinkMode mode);

}  // namespace dropvane
