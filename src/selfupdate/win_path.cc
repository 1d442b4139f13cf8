#include "selfupdate/win_path.h"

#include "base/build_constants.h"
#include "base/text.h"

namespace kiro::selfupdate {
namespace {

bool IsSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume: 2 for "C:", the length of "\\server\share"
// for a UNC share, else 0 (always 0 for POSIX).
size_t VolumeLength(PathStyle style, std::string_view path) {
  if (style != PathStyle::kWindows || path.size() < 2) return 0;
  if (path[1] == ':' && IsAsciiLetter(path[0])) return 2;
  const size_t n = path.size();
  // UNC: two separators, a server name, one separator, a share name. A
  // server name starting with "." would be a device path, which is no share.
  if (n < 5 || !IsSeparator(style, path[0]) || !IsSeparator(style, path[1]) ||
      IsSeparator(style, path[2]) || path[2] == '.') {
    return 0;
  }
  size_t i = 3;
  while (i < n - 1 && !IsSeparator(style, path[i])) ++i;
  if (i >= n - 1) return 0;
  ++i;
  if (IsSeparator(style, path[i]) || path[i] == '.') return 0;
  while (i < n && !IsSeparator(style, path[i])) ++i;
  return i;
}

}  // namespace

PathStyle BuildPathStyle() {
  return std::string_view(build::kSystemName) == "windows" ? PathStyle::kWindows
                                                           : PathStyle::kPosix;
}

bool IsAbsPath(PathStyle style, std::string_view path) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  const size_t volume = VolumeLength(style, path);
  return volume > 0 && volume < path.size() && IsSeparator(style, path[volume]);
}

std::string CleanPath(PathStyle style, std::string_view path) {
  const size_t volume_length = VolumeLength(style, path);
  std::string volume(path.substr(0, volume_length));
  const std::string_view rest = path.substr(volume_length);
  const char sep = Separator(style);
  std::string out;
  if (rest.empty()) {
    // A bare share names its root; a bare drive names its current directory.
    if (volume_length > 1 && IsSeparator(style, volume[0]) && IsSeparator(style, volume[1])) {
      out = volume;
    } else {
      out = volume + ".";
    }
  } else {
    const bool rooted = IsSeparator(style, rest[0]);
    // Output before `floor` is the root or leading ".." elements, which a
    // later ".." may not remove.
    size_t floor = 0;
    if (rooted) {
      out.push_back(sep);
      floor = 1;
    }
    const size_t n = rest.size();
    size_t r = 0;
    while (r < n) {
      const auto ends_at = [&](size_t i) { return i == n || IsSeparator(style, rest[i]); };
      if (IsSeparator(style, rest[r]) || (rest[r] == '.' && ends_at(r + 1))) {
        ++r;  // an empty or "." element
      } else if (rest[r] == '.' && r + 1 < n && rest[r + 1] == '.' && ends_at(r + 2)) {
        r += 2;
        if (out.size() > floor) {
          size_t w = out.size() - 1;
          while (w > floor && out[w] != sep) --w;
          out.resize(w);
        } else if (!rooted) {
          if (!out.empty()) out.push_back(sep);
          out += "..";
          floor = out.size();
        }
      } else {
        if (out.size() != (rooted ? 1u : 0u)) out.push_back(sep);
        while (r < n && !IsSeparator(style, rest[r])) out.push_back(rest[r++]);
      }
    }
    if (out.empty()) out = ".";
    out = volume + out;
  }
  if (style == PathStyle::kWindows) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

std::string JoinPath(PathStyle style, std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.push_back(Separator(style));
  joined.append(name);
  return CleanPath(style, joined);
}

std::string BaseName(PathStyle style, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(style, path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLength(style, path));
  size_t start = path.size();
  while (start > 0 && !IsSeparator(style, path[start - 1])) --start;
  path.remove_prefix(start);
  if (path.empty()) return std::string(1, Separator(style));
  return std::string(path);
}

std::string DirName(PathStyle style, std::string_view path) {
  const size_t volume = VolumeLength(style, path);
  size_t end = path.size();
  while (end > volume && IsSeparator(style, path[end - 1])) --end;
  while (end > volume && !IsSeparator(style, path[end - 1])) --end;
  return CleanPath(style, path.substr(0, end));
}

std::string ExeName(PathStyle style, std::string_view started_as) {
  std::string name(started_as);
  if (style == PathStyle::kWindows &&
      (name.size() < 4 || !EqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".exe"))) {
    name += ".exe";
  }
  return name;
}

}  // namespace kiro::selfupdate
