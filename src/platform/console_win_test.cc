// The standard streams' sinks when they are redirected to a file: the log's
// UTF-8 goes out byte for byte, with no code-page conversion and no CR added.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

TEST(WinConsole, RedirectedStreamsKeepTheUtf8Bytes) {
  InitConsole();
  testing::TestingDir dir;
  // "解析Last-Modified错误:" and a line end, as the self-updater logs it.
  const std::string line = "\xe8\xa7\xa3\xe6\x9e\x90Last-Modified\xe9\x94\x99\xe8\xaf\xaf: x\n";
  for (const DWORD which : {STD_ERROR_HANDLE, STD_OUTPUT_HANDLE}) {
    const std::string path = dir / ("stream" + std::to_string(which) + ".txt");
    ScopedHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    HANDLE saved = GetStdHandle(which);
    SetStdHandle(which, file.get());
    LineSink& sink = which == STD_ERROR_HANDLE ? StandardErrorStream() : StandardOutputStream();
    sink.Write(line);
    sink.Write(line);
    SetStdHandle(which, saved);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(dir.Read("stream" + std::to_string(which) + ".txt"), line + line);
  }
}

}  // namespace
}  // namespace kiro::platform
