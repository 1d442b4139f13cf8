#include "base/key_id_mask.h"

#include <algorithm>
#include <array>

namespace kiro {
namespace {

constexpr size_t kShownIdChars = 4;

// A character of a percent-encoded access key ID value. "%26" is an encoded
// "&" and ends the value inside a string to sign.
size_t ValueLength(std::string_view text, size_t start) {
  size_t i = start;
  while (i < text.size()) {
    char c = text[i];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (c == '%' && text.substr(i, 3) != "%26") plain = true;
    if (!plain) break;
    ++i;
  }
  return i - start;
}

}  // namespace

std::string MaskAccessKeyIds(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kNames = {"AccessKeyId=", "AccessKeyId%3D"};
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = std::string_view::npos;
    size_t name_len = 0;
    for (std::string_view name : kNames) {
      size_t at = text.find(name, pos);
      if (at < hit) {
        hit = at;
        name_len = name.size();
      }
    }
    if (hit == std::string_view::npos) break;
    size_t value_start = hit + name_len;
    size_t value_len = ValueLength(text, value_start);
    out.append(text.substr(pos, value_start - pos));
    if (value_len > 0) {
      out.append(text.substr(value_start, std::min(value_len, kShownIdChars)));
      out.append("****");
    }
    pos = value_start + value_len;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kiro
