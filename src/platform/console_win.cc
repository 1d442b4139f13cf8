#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/mutex.h"
#include "platform/console.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

// A standard stream. A console gets the line as UTF-16 through WriteConsoleW,
// so the log's Chinese texts read correctly whatever the console's code page;
// anything else (a file, a pipe) gets the UTF-8 bytes unchanged.
class StdHandleSink : public LineSink {
 public:
  explicit StdHandleSink(DWORD which) : which_(which) {}

  void Write(std::string_view line) override EXCLUDES(mu_) {
    HANDLE h = GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
      const std::wstring wide = Utf8ToWide(line);
      // The console host serialises whole calls, but a long line may take
      // several; the lock keeps such a line in one piece.
      const MutexLock lock(mu_);
      WriteAll(wide.data(), wide.size(), [h](const wchar_t* p, DWORD n, DWORD* done) {
        return WriteConsoleW(h, p, n, done, nullptr) != 0;
      });
      return;
    }
    WriteAll(line.data(), line.size(), [h](const char* p, DWORD n, DWORD* done) {
      return WriteFile(h, p, n, done, nullptr) != 0;
    });
  }

 private:
  template <typename Char, typename Fn>
  static void WriteAll(const Char* p, size_t left, Fn write) {
    while (left > 0) {
      const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
      DWORD done = 0;
      if (!write(p, chunk, &done) || done == 0) return;
      p += done;
      left -= done;
    }
  }

  DWORD which_;
  Mutex mu_;  // held for each whole line written to a console
};

}  // namespace

LineSink& StandardErrorStream() {
  static StdHandleSink* const sink = new StdHandleSink(STD_ERROR_HANDLE);
  return *sink;
}

LineSink& StandardOutputStream() {
  static StdHandleSink* const sink = new StdHandleSink(STD_OUTPUT_HANDLE);
  return *sink;
}

void InitConsole() {
  // Our sinks bypass the C runtime. Output that a library sends through it
  // keeps its bytes too: no line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kiro::platform
