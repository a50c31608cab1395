/*
 * Covers texts from their arrival to their notification: the check of their content, the limit on
 * how often a client may send, the lists that keep the newest, and the wording shown to the user.
 * Times are passed in as arguments, so minutes go by without any waiting. Expected counts are
 * built from the program's own limits, so most cases follow when a limit is changed. The inbox
 * tests also compare its running totals with what it really holds, since entries leave it by
 * several routes.
 */
#include "app/texts.h"

#include <gtest/gtest.h>

#include "app/inbox.h"
#include "app/limits.h"
#include "app/notices.h"

namespace dropvane {
namespace {

using namespace std::chrono_literals;

TEST(Texts, CheckText) {
    EXPECT_EQ(check_text("Xin chào 👋"), TextFault::none);
    // The limit is inclusive and counts bytes, not characters.
    EXPECT_EQ(check_text(std::string(max_text_bytes, 'a')), TextFault::none);
    EXPECT_EQ(check_text(std::string(max_text_bytes + 1, 'a')), TextFault::too_long);
    EXPECT_EQ(check_text("abc\xFF"), TextFault::not_utf8);
    EXPECT_EQ(check_text("\xED\xA0\x80"), TextFault::not_utf8);  // a lone surrogate
    EXPECT_EQ(check_text(""), TextFault::empty);
    // U+3000, the ideographic space, counts as blank like the ASCII ones.
    EXPECT_EQ(check_text(" \n\t\u3000"), TextFault::empty);
    EXPECT_EQ(check_text("a\tb\r\nc"), TextFault::none);
    // The zero byte is built by count because a literal holding it would give an empty string. The
    // letter put in front below keeps the text from being merely blank.
    for (std::string control : {std::string(1, '\0'), std::string("\x01"), std::string("\x1b[0m"), std::string("\x1f")}) {
        EXPECT_EQ(check_text("a" + control), TextFault::control) << static_cast<int>(control[0]);
    }
    EXPECT_EQ(check_text("\x7f\u0085"), TextFault::none);  // not below U+0020
}

TEST(Texts, EachPhoneSendsAFewAMinute) {
    Texts texts;
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (std::size_t i = 0; i < texts_per_client_per_minute; ++i) {
        // The turns lie a millisecond apart, so the whole allowance is used up at the very start
        // of the minute.
        EXPECT_TRUE(take_text_turn(texts, "10.0.0.2", start + i * 1ms, 16));
    }
    EXPECT_FALSE(take_text_turn(texts, "10.0.0.2", start + 1s, 16));
    EXPECT_TRUE(take_text_turn(texts, "10.0.0.3", start + 1s, 16)) << "another phone is not held back";
    // At 61 s the first turns are over a minute old and no longer count.
    EXPECT_TRUE(take_text_turn(texts, "10.0.0.2", start + 61s, 16)) << "the minute has passed";
}

// A newcomer is never refused for the table's sake: the client whose last text is the
// oldest is forgotten instead.
TEST(Texts, RememberedClientsStayWithinTheCap) {
    Texts texts;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The last argument is the number of clients remembered, here two.
    EXPECT_TRUE(take_text_turn(texts, "a", now, 2));
    EXPECT_TRUE(take_text_turn(texts, "b", now + 1s, 2));
    // This moves a's last text to 2 s, behind b's at 1 s. When c arrives it is therefore b that
    // goes, although a was the first to come.
    EXPECT_TRUE(take_text_turn(texts, "a", now + 2s, 2));
    EXPECT_TRUE(take_text_turn(texts, "c", now + 3s, 2));
    EXPECT_EQ(texts.recent.size(), 2u);
    EXPECT_TRUE(texts.recent.contains("a") && texts.recent.contains("c")) << "b's last text was the oldest";
}

TEST(Texts, SharedTextsKeepTheNewest) {
    Texts texts;
    for (std::size_t i = 0; i < kept_texts + 5; ++i) share_text(texts, std::to_string(i));
    ASSERT_EQ(texts.shared.size(), kept_texts);
    // Texts 0 to 4 were pushed out by the five beyond the cap.
    EXPECT_EQ(texts.shared.front().text, "5");
    // Ids start at 1 while the texts count from 0, so the last id is one more than the number in
    // its text. Dropping old texts does not reuse their ids.
    EXPECT_EQ(texts.shared.back().id, kept_texts + 5);
}

// The inbox keeps the newest texts without pushing out files, and a new link forgets the
// texts alone.
TEST(Texts, InboxKeepsTheNewestTextsBesideFiles) {
    Inbox inbox;
    Received file;
    file.name = "a.jpg";
    std::uint64_t file_id = add_received(inbox, file);
    for (std::size_t i = 0; i < kept_texts + 3; ++i) {
        Received text;
        text.kind = Received::Kind::text;
        text.text = std::to_string(i);
        add_received(inbox, text);
    }
    // The one more is the file, which does not count towards the cap on texts.
    ASSERT_EQ(inbox.received.size(), kept_texts + 1);
    EXPECT_EQ(inbox.texts, kept_texts);
    ASSERT_NE(find_received(inbox, file_id), nullptr);
    // The file, added first, still stands at index 0. Three texts were dropped, so the oldest one
    // left is number 3.
    EXPECT_EQ(inbox.received[1].text, "3");
    EXPECT_EQ(find_received(inbox, inbox.received.back().id)->text, std::to_string(kept_texts + 2));

    forget_texts(inbox);
    ASSERT_EQ(inbox.received.size(), 1u);
    EXPECT_EQ(inbox.received.front().name, "a.jpg");
    EXPECT_EQ(inbox.texts, 0u);
}

// A full inbox takes room from the phone that holds the most, oldest first, so that one
// phone's flood pushes out only its own entries; texts also within their byte budget.
TEST(Texts, AFullInboxTakesRoomFromThePhoneThatHoldsTheMost) {
    Inbox inbox;
    auto add = [&](const std::string& client, Received::Kind kind, std::size_t bytes = 1) {
        Received entry;
        entry.client = client;
        entry.kind = kind;
        entry.text = std::string(bytes, 'x');
        return add_received(inbox, std::move(entry));
    };
    // These two are the oldest entries in the inbox, so dropping purely by age would lose them
    // first.
    std::uint64_t quiet_file = add("quiet", Received::Kind::file);
    std::uint64_t quiet_text = add("quiet", Received::Kind::text);
    for (std::size_t i = 0; i < max_received + 10; ++i) add("flood", Received::Kind::file);
    // The inbox is already full of files, so these texts must make room both within the total and
    // within the cap on texts.
    for (std::size_t i = 0; i < kept_texts + 10; ++i) add("flood", Received::Kind::text);
    EXPECT_EQ(inbox.received.size(), max_received);
    EXPECT_EQ(inbox.texts, kept_texts);
    EXPECT_NE(find_received(inbox, quiet_file), nullptr);
    EXPECT_NE(find_received(inbox, quiet_text), nullptr);

    std::size_t big = max_text_bytes;
    // Goes past the byte budget with texts of the largest size: if ten fitted, for example,
    // thirteen would be added. The one-byte text of the quiet client must outlast them.
    for (std::size_t i = 0; i < kept_text_bytes / big + 3; ++i) add("long", Received::Kind::text, big);
    EXPECT_LE(inbox.text_bytes, kept_text_bytes);
    EXPECT_NE(find_received(inbox, quiet_text), nullptr);
    // Counts the texts anew, to catch a running count that was not lowered when an entry was
    // pushed out.
    std::size_t texts_held = std::count_if(inbox.received.begin(), inbox.received.end(),
                                           [](const Received& entry) { return entry.kind == Received::Kind::text; });
    EXPECT_EQ(texts_held, inbox.texts);

    forget_received(inbox);
    // Forgetting everything must reset the totals and the per-inbox bookkeeping too, or later
    // additions would be judged against entries long gone.
    EXPECT_EQ(inbox.texts + inbox.text_bytes + inbox.held.size(), 0u);
}

// A text's notification: its first words on one line, nothing that hides or turns the
// writing; texts of one phone gathered as its files are.
TEST(Texts, NotificationShowsTheStartOfTheText) {
    // Runs of blanks become one space and the ends are trimmed. Invisible and direction-changing
    // characters vanish without a gap, while an escape byte turns into a space, which is why "red"
    // is followed by one. The limit counts characters: the emoji and its space take two, leaving
    // the limit less two for the letters. A blank just before the cut is dropped, so the ellipsis
    // follows a word directly.
    const std::pair<std::string, std::string> cases[] = {
        {"  Mật khẩu:\n\tabc 123  ", "Mật khẩu: abc 123"},
        {"a\u202Eexe.jpg\u200B\uFEFF", "aexe.jpg"},
        {"\u061Cab\u2066c\u2069\u206F", "abc"},
        {"\x1B[31mred\x1B[0m", "[31mred [0m"},
        {std::string(notice_text_characters, 'x'), std::string(notice_text_characters, 'x')},
        {std::string(notice_text_characters, 'x') + "y", std::string(notice_text_characters, 'x') + "…"},
        {std::string(notice_text_characters - 1, 'x') + " y", std::string(notice_text_characters - 1, 'x') + "…"},
        {"🎉 " + std::string(200, 'a'), "🎉 " + std::string(notice_text_characters - 2, 'a') + "…"},
    };
    for (const auto& [text, preview] : cases) EXPECT_EQ(text_preview(text), preview) << text;

    NoticeBatcher batcher;
    auto now = MonotonicClock::time_point{} + std::chrono::hours(1);
    Received text;
    text.kind = Received::Kind::text;
    text.device.kind = Device::Kind::iphone;
    text.text = "https://example.com/<b>x</b>";
    batcher.add(text, now);
    // A single text is not told at once; it waits out the quiet time in case more follow.
    EXPECT_EQ(batcher.next_due(), now + notice_quiet);
    std::vector<Notice> notices = batcher.take_due(now + notice_quiet, "en");
    ASSERT_EQ(notices.size(), 1u);
    // The markup in the text comes through as it was sent; the batcher does not escape it.
    EXPECT_EQ(notices[0].text, "Text from iPhone: https://example.com/<b>x</b>");
    EXPECT_TRUE(notices[0].file.empty());
    EXPECT_EQ(batcher.take_due(now + notice_quiet, "vi").size(), 0u) << "told once";

    Received file;
    file.device = text.device;
    file.name = "a.jpg";
    file.size = 1536;
    // The texts arrive over 3.9 s and are told as one notice with their number, not as forty.
    for (int i = 0; i < 40; ++i) batcher.add(text, now + i * 100ms);
    batcher.add(file, now);
    notices = batcher.take_due(now + notice_longest, "vi");
    // Files and texts of the same phone are gathered separately, so this gives one notice for each
    // kind.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "40 văn bản từ iPhone");
    // 1536 bytes are 1.5 times 1024, written with a decimal comma in Vietnamese.
    EXPECT_EQ(notices[1].text, "a.jpg từ iPhone (1,5 KB)");
}

}  // namespace
}  // namespace dropvane
