// The update server's Last-Modified header: parsing the HTTP date (RFC 1123
// with a zone abbreviation, "Mon, 02 Jan 2006 15:04:05 MST") and the
// minute-precision time texts of the updater's log lines.
#ifndef KIRO_SELFUPDATE_LAST_MODIFIED_H_
#define KIRO_SELFUPDATE_LAST_MODIFIED_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"

namespace kiro::selfupdate {

struct HttpDate {
  // The date as written, in the header's own zone (its offset and abbreviation).
  platform::CivilTime civil;
  // The instant, seconds since the Unix epoch.
  int64_t unix_seconds = 0;
};

// Parses `text` strictly by the layout "Mon, 02 Jan 2006 15:04:05 MST": day
// name and month abbreviation in any letter case, two-digit day, four-digit
// year, hh:mm:ss (the hour may have one digit), runs of blanks where the
// layout has one, and nothing after the zone. The date must exist; the day
// name is not checked against it.
//
// Zones: "UTC", "GMT" and "GMT+h"/"GMT-h" have their own offsets. Any other
// abbreviation (three to five capital letters) means the local zone's offset
// when it is the local zone's abbreviation at that time (or, failing that,
// half a year either side), and offset 0 otherwise: an abbreviation alone
// does not name one zone ("CST" is used on three continents).
//
// A failure's text has the form
//   parsing time "<text>" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "<rest>" as "<part>"
// or, for a value out of range or trailing text,
//   parsing time "<text>": <what> out of range / extra text: "<rest>"
Result<HttpDate> ParseHttpDate(std::string_view text);

// "YYYY-MM-DD hh:mm", as the updater's log lines show a time.
std::string FormatMinute(const platform::CivilTime& t);

// True when the server's copy (whole seconds) is more than 60 seconds newer
// than the executable's modification time (nanoseconds); exactly 60 s is not
// enough. Exact for every pair of values, without overflow.
bool ServerCopyIsNewer(int64_t last_modified_seconds, int64_t mtime_nanos);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_LAST_MODIFIED_H_
