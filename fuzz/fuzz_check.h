// The one way a fuzz target reports a broken property: the property's text
// and the input's size on standard error, then an abort, which libFuzzer
// records as a crash with the input that caused it.
#ifndef KIRO_FUZZ_FUZZ_CHECK_H_
#define KIRO_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kiro::fuzz {

inline void Check(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n  detail: %.*s\n", property,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace kiro::fuzz

#endif  // KIRO_FUZZ_FUZZ_CHECK_H_
