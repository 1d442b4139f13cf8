#include "platform/shared_trust_curl.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace kiro::platform {
namespace {

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev, info.st_ino, info.st_size,
                   int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

ScopedStore SharedTrust::Get(CURL* handle) {
  const MutexLock lock(mu_);
  if (!located_) Locate(handle);
  const std::optional<FileStamp> stamp = StampOf(file_);
  if (!store_ || stamp != stamp_) {
    store_ = Load();
    stamp_ = stamp;
  }
  if (!store_ || X509_STORE_up_ref(store_.get()) != 1) return nullptr;
  return ScopedStore(store_.get());
}

void SharedTrust::Locate(CURL* handle) {
  located_ = true;
  if (!file_.empty()) return;
  char* built_in = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in) {
    file_ = built_in;
  }
  built_in = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &built_in) == CURLE_OK && built_in) {
    dir_ = built_in;
  }
}

ScopedStore SharedTrust::Load() const {
  ScopedStore store(X509_STORE_new());
  if (!store || (file_.empty() && dir_.empty())) return nullptr;
  if (!file_.empty() && X509_STORE_load_file(store.get(), file_.c_str()) != 1) return nullptr;
  if (!dir_.empty() && X509_STORE_load_path(store.get(), dir_.c_str()) != 1) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

CURLcode UseSharedStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace kiro::platform
