/*
 * Checks the text forms and the hold-back rule on values in memory, without touching a file.
 * SomeState supplies the valid state behind the first two tests: one pins its exact text and reads
 * it back, the other spoils that text in one way at a time and expects a refusal. The last test
 * tries the hold-back conditions at their limits.
 */
#include "selfupdate/probation_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro::selfupdate {
namespace {

// 64 lower-case hex digits, as the parser demands; a shorter or upper-case text would fail the
// round trip.
const std::string kSha(64, 'c');

ProbationState SomeState() {
  return ProbationState{
      .build = {.sha256 = kSha, .length = 1234, .last_modified = "Mon, 02 Jan 2006 15:04:05 GMT"},
      .previous_sha256 = std::string(64, '0'),
      .previous = "1.3.13 (2026-01-01T00:00:00Z)",
      .deadline_seconds = 1'600'000'600,
      .starts = 2};
}

TEST(ProbationFiles, StateAndRecordReadBackAsWritten) {
  const ProbationState state = SomeState();
  const std::string text = RenderProbationState(state);
  // The exact text is pinned because different builds read each other's files: a key renamed in
  // both the writer and the reader would still pass a mere round trip.
  EXPECT_EQ(text,
            "kiro-probation 1\n"
            "sha256 " +
                kSha +
                "\n"
                "length 1234\n"
                "last-modified Mon, 02 Jan 2006 15:04:05 GMT\n"
                "previous-sha256 " +
                std::string(64, '0') +
                "\n"
                "previous 1.3.13 (2026-01-01T00:00:00Z)\n"
                "deadline 1600000600\n"
                "starts 2\n");
  const Result<ProbationState> parsed = ParseProbationState(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  // ProbationState has no equality operator, so rendering it again compares all its fields at
  // once.
  EXPECT_EQ(RenderProbationState(parsed.value()), text);

  const RollbackRecord record{.build = state.build,
                              .why = "started 3 times\nwithout a good round",
                              .unix_seconds = 1'600'000'000,
                              .reported = true,
                              .count = 4};
  const Result<RollbackRecord> back = ParseRollbackRecord(RenderRollbackRecord(record));
  ASSERT_TRUE(back.ok()) << back.error().Text();
  // A line break in a value would break the file: it becomes a blank.
  EXPECT_EQ(back.value().why, "started 3 times without a good round");
  EXPECT_EQ(back.value().build.sha256, kSha);
  EXPECT_EQ(back.value().unix_seconds, 1'600'000'000);
  EXPECT_TRUE(back.value().reported);
  EXPECT_EQ(back.value().count, 4);
}

// Whatever is not a whole file of the form is no file: a half-written one, a
// file of the other form, a value that is not what its key says.
TEST(ProbationFiles, AnythingButAWholeFileIsRefused) {
  const std::string whole = RenderProbationState(SomeState());
  // `from` must occur in the text: otherwise find gives npos and replace throws std::out_of_range,
  // so an outdated case fails loudly instead of testing the unchanged text.
  const auto replaced = [&whole](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The second case loses just the final line feed, while the third ends on a whole line and is
  // refused for its missing "starts" key. The upper-case hash has the right length, so only the
  // check of its digits can refuse it.
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() - 1),
      whole.substr(0, whole.find("starts")),
      replaced("kiro-probation 1", "kiro-rollback 1"),
      replaced("length 1234", "length 12x"),
      replaced("sha256 " + kSha, "sha256 " + std::string(64, 'C')),
      replaced("sha256 " + kSha, "sha256 abc"),
      replaced("starts 2\n", "starts 2\nstarts 3\n"),
      replaced("deadline 1600000600", "deadline"),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseProbationState(text).ok()) << text;
  }
  // The build's keys are the same in both forms, but the first line already turns this text away.
  EXPECT_FALSE(ParseRollbackRecord(whole).ok());
}

TEST(ProbationFiles, ARecordHoldsBackItsFileForADay) {
  const RollbackRecord record{
      .build = {.sha256 = kSha, .length = 1234, .last_modified = "Mon, 02 Jan 2006 15:04:05 GMT"},
      .unix_seconds = 1000};
  // The record dates from 1000, so 87399 is the last second held and 87400 the first one free. A
  // length of -1 matches, while one byte or one second of difference in the last two rows releases
  // the file.
  const struct {
    const char* last_modified;
    int64_t length;
    int64_t now;
    bool held;
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1234, 1000, true},
      {"Mon, 02 Jan 2006 15:04:05 GMT", -1, 1000, true},
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1234, 1000 + 86399, true},
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1234, 1000 + 86400, false},
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1235, 1000, false},
      {"Mon, 02 Jan 2006 15:04:06 GMT", 1234, 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsBack(record, c.last_modified, c.length, c.now), c.held)
        << c.last_modified << " " << c.length << " " << c.now;
  }
}

}  // namespace
}  // namespace kiro::selfupdate
