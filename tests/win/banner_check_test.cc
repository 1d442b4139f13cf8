// The banner's system and architecture fields, checked when the Windows test
// binary is compiled: the 32-bit build cannot run here, so its `kiro.exe -v`
// is vouched for by the compiler instead.
#include <string_view>

#include "base/build_constants.h"

namespace kiro {
namespace {

constexpr std::string_view kSystem = build::kSystemName;
constexpr std::string_view kArch = build::kArchName;

static_assert(kSystem == "windows", "the banner must name the system \"windows\"");
static_assert(sizeof(void*) != 4 || kArch == "386", "a 32-bit Windows build is \"386\"");
static_assert(sizeof(void*) != 8 || kArch == "amd64", "a 64-bit Windows build is \"amd64\"");

}  // namespace
}  // namespace kiro
