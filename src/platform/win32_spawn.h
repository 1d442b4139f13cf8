// Pieces shared by the Windows files that start processes. Windows-only;
// included by *_win.cc files.
#ifndef KIRO_PLATFORM_WIN32_SPAWN_H_
#define KIRO_PLATFORM_WIN32_SPAWN_H_

#include <windows.h>

#include <string>
#include <vector>

namespace kiro::platform {

// The command interpreter of the system folder: a cmd.exe in the working
// folder or on PATH is never the one run.
std::wstring SystemCmdPath();

// The attribute list that limits what a child inherits to the given
// handles, so no other inheritable handle of ours leaks into it (another
// thread may be starting a child of its own with inheritable handles).
// get() is null when the system refused the list (GetLastError says why).
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles);
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList();

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_WIN32_SPAWN_H_
