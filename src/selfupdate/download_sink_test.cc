#include "selfupdate/download_sink.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/crypto.h"
#include "platform/files.h"
#include "testing/testing_dir.h"

namespace kiro::selfupdate {
namespace {

using testing::TestingDir;

constexpr size_t kNoCap = std::numeric_limits<size_t>::max();

std::array<uint8_t, 32> Digest(std::string_view data) {
  std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  sha->Update(data);
  return sha->Final();
}

TEST(DownloadSink, CreatesTheFileOnlyWhenTheBodyBegins) {
  TestingDir dir;
  int opened = 0;
  {
    DownloadSink sink(dir / "down.tmp", kNoCap, [&] { ++opened; });
    EXPECT_FALSE(sink.opened());
  }
  EXPECT_FALSE(dir.Exists("down.tmp"));
  EXPECT_EQ(opened, 0);

  DownloadSink sink(dir / "down.tmp", kNoCap, [&] { ++opened; });
  EXPECT_TRUE(sink.Write("ab").ok());
  EXPECT_TRUE(sink.Write("cd").ok());
  EXPECT_TRUE(sink.Open().ok());  // already open: nothing happens
  EXPECT_TRUE(sink.Close().ok());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(dir.Read("down.tmp"), "abcd");
  EXPECT_EQ(sink.Digest(), Digest("abcd"));
}

TEST(DownloadSink, EmptiesALeftoverLongerFileFirst) {
  TestingDir dir;
  dir.Write("down.tmp", std::string(1000, 'x'));
  DownloadSink sink(dir / "down.tmp", kNoCap, nullptr);
  ASSERT_TRUE(sink.Write("new").ok());
  ASSERT_TRUE(sink.Close().ok());
  EXPECT_EQ(dir.Read("down.tmp"), "new");

  // An empty body empties it as well, once Open is called.
  DownloadSink empty(dir / "down.tmp", kNoCap, nullptr);
  ASSERT_TRUE(empty.Open().ok());
  ASSERT_TRUE(empty.Close().ok());
  EXPECT_EQ(dir.Read("down.tmp"), "");
  EXPECT_EQ(empty.Digest(), Digest(""));
}

TEST(DownloadSink, EachPieceReachesTheFileBeforeTheNext) {
  TestingDir dir;
  DownloadSink sink(dir / "down.tmp", kNoCap, nullptr);
  std::string all;
  for (int i = 0; i < 50; ++i) {
    const std::string piece(4096, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(sink.Write(piece).ok());
    all += piece;
    const Result<platform::FileInfo> info = platform::StatFile(dir / "down.tmp");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().size, static_cast<int64_t>(all.size()));
  }
  ASSERT_TRUE(sink.Close().ok());
  EXPECT_EQ(sink.Digest(), Digest(all));
}

TEST(DownloadSink, AFileThatCannotBeCreatedStopsTheTransfer) {
  TestingDir dir;
  int opened = 0;
  DownloadSink sink(dir / "no such dir/down.tmp", kNoCap, [&] { ++opened; });
  const Error first = sink.Write("ab");
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(sink.open_error().Text(), first.Text());
  EXPECT_FALSE(sink.Write("cd").ok());
  EXPECT_FALSE(sink.Open().ok());
  EXPECT_FALSE(sink.opened());
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(sink.write_error().ok());
}

// The cap holds for a streamed body too: the piece that would pass it is
// refused unwritten, and so is everything after it.
TEST(DownloadSink, RefusesTheFirstPieceThatGoesPastTheCap) {
  TestingDir dir;
  DownloadSink sink(dir / "down.tmp", 10, nullptr);
  ASSERT_TRUE(sink.Write("12345").ok());
  ASSERT_TRUE(sink.Write("67890").ok());  // exactly the cap
  const Error over = sink.Write("x");
  EXPECT_EQ(over.Text(), "download of more than 10 bytes refused");
  EXPECT_EQ(sink.write_error().Text(), over.Text());
  EXPECT_FALSE(sink.Write("y").ok());
  EXPECT_EQ(sink.written(), 10u);
  ASSERT_TRUE(sink.Close().ok());
  EXPECT_EQ(dir.Read("down.tmp"), "1234567890");
}

}  // namespace
}  // namespace kiro::selfupdate
