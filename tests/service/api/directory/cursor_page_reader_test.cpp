/*
 * Drives read_cursor_page() over a scripted folder to fix paging, sorting, search and expiry. A
 * page takes names from the reader until it has 200 entries, has used 256 reads or meets the end,
 * and is then sorted on its own, so the order holds within a page and not across the folder. The
 * cursor remembers which page comes next, its last answer and when it was last used. Pages have to
 * be requested in sequence, though the latest one may be repeated. The tests pass the time in, so
 * expiry needs no waiting.
 */
#include "service/api/directory/cursor_page_reader.h"

#include <deque>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/state/sessions/directory_cursor.h"

namespace mirn::api {
namespace {

using namespace std::chrono_literals;

// A folder enumeration played from a script: names, failed reads, then the
// end. Names in `refused` are what the share policy would not open.
class ScriptedReader final : public DirectoryReader {
 public:
  using Item = std::variant<std::string, std::error_code>;

  explicit ScriptedReader(std::deque<Item> items) : items_(std::move(items)) {}

  [[nodiscard]] std::expected<std::optional<std::string>, std::error_code> next_name() override {
    // Counts failed calls and the one that reports the end as well, which is what the read limit
    // is measured against.
    ++reads;
    // The end is a success without a name, as opposed to an error. An exhausted script keeps
    // giving this answer however often it is asked.
    if (items_.empty()) return std::optional<std::string>{};
    Item item = std::move(items_.front());
    items_.pop_front();
    if (auto* error = std::get_if<std::error_code>(&item)) return std::unexpected(*error);
    return std::optional<std::string>{std::get<std::string>(std::move(item))};
  }

  std::optional<OpenedEntry> open_entry(std::string_view name) override {
    if (name.starts_with("refused")) return std::nullopt;
    // Stands for a failure outside the expected error values; an entry that merely cannot be
    // opened returns std::nullopt as above.
    if (name == "explode") throw std::runtime_error("read failed abnormally");
    OpenedEntry entry;
    entry.final_name = std::string(name);
    entry.share_relative_path = "sub/" + std::string(name);
    entry.is_directory = name.starts_with("dir");
    // Folders get a size other than 0, so a page that shows 0 for them must have dropped the value
    // and not just copied it.
    entry.size = entry.is_directory ? 4096 : name.size();
    // These seconds since the Unix epoch are 2026-09-03 10:11:12 UTC, the time the sorting test
    // expects as text.
    entry.modified_seconds = 1'788'430'272;
    return entry;
  }

  int reads = 0;

 private:
  std::deque<Item> items_;
};

std::deque<ScriptedReader::Item> numbered(const std::string& prefix, int count) {
  std::deque<ScriptedReader::Item> items;
  for (int i = 0; i < count; ++i) items.emplace_back(prefix + std::to_string(i));
  return items;
}

// A real cursor over a scripted folder; its pages answer as the listing
// answers them.
struct Cursor {
  explicit Cursor(std::deque<ScriptedReader::Item> items, std::string search = {}) {
    auto owned = std::make_unique<ScriptedReader>(std::move(items));
    // Taken before ownership moves into the page source. The cursor keeps that source, so the
    // pointer is valid as long as the cursor lives.
    reader = owned.get();
    // The member now is already set at this point, although it is declared last, because default
    // member initialisers run before the constructor body.
    cursor = std::make_unique<service::DirectoryCursor>("session", boost::asio::ip::address{}, "", std::move(search),
                                                        std::make_unique<FolderPageSource>(std::move(owned)), now);
  }
  [[nodiscard]] std::expected<service::CursorPage, ApiError> read(std::uint64_t page) {
    return read_cursor_page(*cursor, page, now);
  }
  std::unique_ptr<service::DirectoryCursor> cursor;
  ScriptedReader* reader;
  // Stands still unless a test moves it; read() hands the current value to the cursor.
  MonotonicTime now = MonotonicTime{} + 1000s;
};

TEST(CursorPageReader, FiveHundredEntriesInPagesOfTwoHundred) {
  Cursor cursor(numbered("f", 500));
  const auto page0 = cursor.read(0);
  ASSERT_TRUE(page0);
  EXPECT_EQ(page0->entries.size(), 200u);
  EXPECT_FALSE(page0->finished);
  const auto page1 = cursor.read(1);
  ASSERT_TRUE(page1);
  EXPECT_EQ(page1->entries.size(), 200u);
  EXPECT_FALSE(page1->finished);
  const auto page2 = cursor.read(2);
  ASSERT_TRUE(page2);
  EXPECT_EQ(page2->entries.size(), 100u);
  EXPECT_TRUE(page2->finished);
  // The sum is 200 + 200 + 100 names and one call that reports the end. Pages 0 and 1 are full
  // before the end is met, hence not finished.
  EXPECT_EQ(cursor.reader->reads, 501);  // never a read past the end
}

TEST(CursorPageReader, PageIsSortedAndEntriesFilled) {
  // Plain byte order would be File2, dirB, file10, file2. The expected order ignores case at
  // first, compares runs of digits as numbers so that 2 comes before 10, and puts File2 ahead of
  // file2 where the case is the sole difference.
  Cursor cursor({std::string("file10"), std::string("file2"), std::string("dirB"), std::string("File2")});
  const auto page = cursor.read(0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 4u);
  EXPECT_EQ(page->entries[0].name, "dirB");
  EXPECT_EQ(page->entries[0].kind, shares::EntryKind::directory);
  EXPECT_EQ(page->entries[0].size, 0u);  // a folder reports no size
  EXPECT_EQ(page->entries[1].name, "File2");
  EXPECT_EQ(page->entries[3].name, "file10");
  EXPECT_EQ(page->entries[3].path, "sub/file10");
  EXPECT_EQ(page->entries[3].size, 6u);
  EXPECT_EQ(page->entries[3].modified_at, "2026-09-03T10:11:12+00:00");
  EXPECT_TRUE(page->finished);
}

TEST(CursorPageReader, SkippedAndFailedReadsCountTowardsTheReadLimit) {
  std::deque<ScriptedReader::Item> items;
  for (int i = 0; i < 100; ++i) items.emplace_back(".hidden" + std::to_string(i));
  for (int i = 0; i < 100; ++i) items.emplace_back("refused" + std::to_string(i));
  // A failed read is passed over like a hidden or refused name and does not end the page, but it
  // uses up one read.
  for (int i = 0; i < 56; ++i) items.emplace_back(std::make_error_code(std::errc::io_error));
  items.emplace_back(std::string("visible"));
  // A name with a leading dot is left out, so this one is read on page 1 without showing up there.
  items.emplace_back(std::string(".mirn"));
  Cursor cursor(std::move(items));

  // 100 hidden, 100 refused and 56 failed reads add up to 256, the limit for one page. The page is
  // empty and still not the last, so a caller has to go by finished and not by an empty list.
  const auto page0 = cursor.read(0);
  ASSERT_TRUE(page0);
  EXPECT_TRUE(page0->entries.empty());
  EXPECT_FALSE(page0->finished);
  EXPECT_EQ(cursor.reader->reads, 256);

  const auto page1 = cursor.read(1);
  ASSERT_TRUE(page1);
  ASSERT_EQ(page1->entries.size(), 1u);
  EXPECT_EQ(page1->entries[0].name, "visible");
  EXPECT_TRUE(page1->finished);
}

TEST(CursorPageReader, EndMetExactlyAtTheReadLimitGivesAnEmptyLastPage) {
  // 100 hidden names and 156 visible ones use up all 256 reads with the last name. The end has not
  // been seen by then, so it takes one more page, with a single read, to report it.
  std::deque<ScriptedReader::Item> items = numbered(".hidden", 100);
  for (auto& item : numbered("f", 156)) items.push_back(std::move(item));
  Cursor cursor(std::move(items));
  const auto page0 = cursor.read(0);
  ASSERT_TRUE(page0);
  EXPECT_EQ(page0->entries.size(), 156u);
  EXPECT_FALSE(page0->finished);
  const auto page1 = cursor.read(1);
  ASSERT_TRUE(page1);
  EXPECT_TRUE(page1->entries.empty());
  EXPECT_TRUE(page1->finished);
}

TEST(CursorPageReader, LastPageRepeatsButEarlierPagesAndPagesAfterTheEndAreRefused) {
  Cursor cursor(numbered("f", 300));
  ASSERT_TRUE(cursor.read(0));
  const auto page1 = cursor.read(1);
  ASSERT_TRUE(page1);
  const int reads = cursor.reader->reads;
  const auto again = cursor.read(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, page1->entries);
  EXPECT_EQ(cursor.reader->reads, reads);  // a repeat reads nothing
  // The repeat did not move the cursor on; after page 1 the next one is still 2.
  EXPECT_EQ(cursor.cursor->try_status()->next_page, 2u);

  // Page 0 has been replaced by a later answer and page 5 skips ahead. Page 2 below would be next
  // in sequence, but page 1 already met the end with its 100 entries.
  EXPECT_EQ(cursor.read(0).error(), ApiError(errors::cursor_page_mismatch));
  EXPECT_EQ(cursor.read(5).error(), ApiError(errors::cursor_page_mismatch));
  EXPECT_TRUE(page1->finished);
  EXPECT_EQ(cursor.read(2).error(), ApiError(errors::cursor_page_mismatch));  // nothing after the end
}

TEST(CursorPageReader, SearchKeepsOnlyMatchingLoweredNames) {
  // The search text may stand anywhere in the name, whatever its case, but has to be in one piece,
  // which rules out Fo to. Hidden names stay out even when they match.
  Cursor cursor({std::string("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), std::string("Urlaub FOTO.jpg"), std::string("foto"),
                 std::string("Fo to"), std::string(".git-foto")},
                "foto");
  const auto page = cursor.read(0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].name, "foto");
  EXPECT_EQ(page->entries[1].name, "Urlaub FOTO.jpg");

  // The name is ΟΔΟΣ in capitals, and the search text ends in ς (CF 82), the form that sigma takes
  // at the end of a word. Lowering letter by letter would give σ (CF 83) there and miss the match.
  Cursor greek({std::string("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), std::string("other")},
               "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  const auto found = greek.read(0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->entries.size(), 1u);
}

TEST(CursorPageReader, IdleCursorExpiresAtOneHundredTwentySeconds) {
  Cursor cursor(numbered("f", 300));
  ASSERT_TRUE(cursor.read(0));
  cursor.now += 119s;
  ASSERT_TRUE(cursor.read(1));  // lastUse moves with every answer
  // The next read repeats page 1, and a repeat counts as use too: the cursor is still alive 238
  // seconds after the first page.
  cursor.now += 119s;
  ASSERT_TRUE(cursor.read(1));
  // Idle time of exactly 120 seconds is already too long, where 119 was not.
  cursor.now += 120s;
  EXPECT_EQ(cursor.read(1).error(), ApiError(errors::cursor_expired));
}

TEST(CursorPageReader, AbnormalReadLeavesTheCursorBroken) {
  Cursor cursor({std::string("a"), std::string("explode"), std::string("b")});
  // The exception reaches the caller unchanged. By then a and explode have been taken from the
  // folder and cannot be read again, so the cursor answers later requests with an error instead of
  // a page with names missing.
  EXPECT_THROW((void)cursor.read(0), std::runtime_error);
  EXPECT_EQ(cursor.read(0).error(), ApiError(errors::directory_cursor_failed));
}

}  // namespace
}  // namespace mirn::api
