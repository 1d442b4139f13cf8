#include "platform/win32_spawn.h"

#include <utility>

namespace kiro::platform {

std::wstring SystemCmdPath() {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n >= dir.size()) {
    dir.resize(n);
    n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  }
  dir.resize(n < dir.size() ? n : 0);
  return dir + L"\\cmd.exe";
}

InheritList::InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage_.resize(size);
  list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
    list_ = nullptr;
    return;
  }
  if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                 handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list_);
    list_ = nullptr;
  }
}

InheritList::~InheritList() {
  if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
}

}  // namespace kiro::platform
