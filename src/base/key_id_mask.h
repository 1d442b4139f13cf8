// The access key ID never appears in full in what kiro writes: the API trace,
// and the service's messages in the log, which may echo a request's string
// to sign. Every "AccessKeyId" value in a text (as a query parameter,
// "AccessKeyId=...", or inside a string to sign, "AccessKeyId%3D...") is cut
// to its first four characters followed by "****".
#ifndef KIRO_BASE_KEY_ID_MASK_H_
#define KIRO_BASE_KEY_ID_MASK_H_

#include <string>
#include <string_view>

namespace kiro {

// `text` with every access key ID value masked as described above.
std::string MaskAccessKeyIds(std::string_view text);

}  // namespace kiro

#endif  // KIRO_BASE_KEY_ID_MASK_H_
