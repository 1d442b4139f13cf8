// The trust store that the libcurl transports of one SharingTrust factory
// share. libcurl reads the CA bundle into a new store for every connection of
// a fresh handle, a few milliseconds and a few hundred KiB for Debian's
// bundle; a shared store is read once and handed to each new TLS context,
// with the checks libcurl would set on its own (trusted certificates first,
// intermediates in the bundle accepted as anchors). The bundle is read again
// once it changes. A bundle that cannot be read is left to libcurl, so the
// failure reads as it always has. Included by *_curl.cc files only.
#ifndef KIRO_PLATFORM_SHARED_TRUST_CURL_H_
#define KIRO_PLATFORM_SHARED_TRUST_CURL_H_

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace kiro::platform {

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using ScopedStore = std::unique_ptr<X509_STORE, StoreDeleter>;

// What a bundle file was when it was read, so that a rewritten bundle (an
// update of the system's certificates) is read again, as libcurl would.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Safe to use from several threads at once.
class SharedTrust {
 public:
  // `ca_file` empty: the bundle and directory libcurl was built with.
  explicit SharedTrust(std::string ca_file) : file_(std::move(ca_file)) {}

  // The store, held for one exchange; read at the first call, and again
  // when the bundle has changed since. From the bundle, or else from
  // libcurl's built-in bundle and directory. Null when it cannot be read.
  ScopedStore Get(CURL* handle) EXCLUDES(mu_);

 private:
  void Locate(CURL* handle) REQUIRES(mu_);
  ScopedStore Load() const REQUIRES(mu_);

  Mutex mu_;
  bool located_ GUARDED_BY(mu_) = false;
  std::string file_ GUARDED_BY(mu_);
  std::string dir_ GUARDED_BY(mu_);
  std::optional<FileStamp> stamp_ GUARDED_BY(mu_);
  ScopedStore store_ GUARDED_BY(mu_);
};

// libcurl's hook for each new TLS context (CURLOPT_SSL_CTX_FUNCTION, with the
// store as CURLOPT_SSL_CTX_DATA): the shared store replaces the empty one the
// context was made with.
CURLcode UseSharedStore(CURL* handle, void* ssl_ctx, void* store);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_SHARED_TRUST_CURL_H_
