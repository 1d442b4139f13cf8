/*
 * Adds the common parameters to a request and signs it. The query and form parameters are merged
 * into one sorted, encoded string, which is encoded again inside the string to sign and then run
 * through HMAC-SHA1 and Base64. SignApiRequest drives these steps on the request's own query map,
 * so each parameter must be in place before the string to sign is composed. The clock and the
 * random source are passed in, which lets a caller fix the time and the nonce.
 */
#include "dnsapi/signer.h"

#include <array>
#include <utility>

#include "dnsapi/percent_encode.h"

namespace kiro::dnsapi {
namespace {

// Whole seconds since the epoch, rounded down also before 1970.
int64_t FloorSeconds(int64_t nanos) {
  // Division truncates towards zero, so a negative remainder means one second too many: -1
  // nanosecond divides to 0 with remainder -1 and gives -1.
  int64_t seconds = nanos / platform::kNanosPerSecond;
  if (nanos % platform::kNanosPerSecond < 0) --seconds;
  return seconds;
}

void AppendPair(std::string_view name, std::string_view value, std::string* out) {
  // Each pair writes at least "=", so an empty string here means that this is the first pair.
  if (!out->empty()) out->push_back('&');
  out->append(PercentEncode(name));
  out->push_back('=');
  out->append(PercentEncode(value));
}

// Decimal digits of a non-negative value, zero-padded to `width`.
void AppendDigits(int value, size_t width, std::string* out) {
  const std::string digits = std::to_string(value);
  // Pads only: a value with more digits than `width` is written whole.
  if (digits.size() < width) out->append(width - digits.size(), '0');
  out->append(digits);
}

}  // namespace

std::string CanonicalQueryString(const ParamMap& query, const ParamMap& form) {
  // One walk over both maps in name order. A merged copy of the maps costs
  // an allocation per parameter on every signature (bench/ measures it).
  std::string out;
  auto q = query.begin();
  auto f = form.begin();
  // Relies on both maps iterating in ascending name order; each round writes the smaller of the
  // two current names.
  while (q != query.end() || f != form.end()) {
    if (f == form.end() || (q != query.end() && q->first < f->first)) {
      AppendPair(q->first, q->second, &out);
      ++q;
    } else {
      // Skipping the query's entry here keeps it from being written as a second pair in the next
      // round.
      if (q != query.end() && q->first == f->first) ++q;  // the form's value wins
      AppendPair(f->first, f->second, &out);
      ++f;
    }
  }
  return out;
}

std::string ComposeStringToSign(std::string_view method, const ParamMap& query,
                                const ParamMap& form) {
  std::string out(method);
  out += "&%2F&";
  // Values are thus encoded twice: a ":" is "%3A" in the canonical string and "%253A" here, while
  // the "=" and "&" between pairs become "%3D" and "%26".
  out += PercentEncode(CanonicalQueryString(query, form));
  return out;
}

std::string ComputeSignature(std::string_view string_to_sign, std::string_view secret) {
  std::string key(secret);
  key.push_back('&');
  const std::array<uint8_t, 20> mac = platform::HmacSha1(key, string_to_sign);
  return platform::Base64Encode(mac);
}

std::string FormatTimestamp(int64_t unix_seconds) {
  const platform::CivilTime t = platform::UtcTime(unix_seconds);
  std::string out;
  out.reserve(20);
  AppendDigits(t.year, 4, &out);
  out.push_back('-');
  AppendDigits(t.month, 2, &out);
  out.push_back('-');
  AppendDigits(t.day, 2, &out);
  out.push_back('T');
  AppendDigits(t.hour, 2, &out);
  out.push_back(':');
  AppendDigits(t.minute, 2, &out);
  out.push_back(':');
  AppendDigits(t.second, 2, &out);
  out.push_back('Z');
  return out;
}

Result<std::string> NewSignatureNonce(platform::RandomSource& random) {
  std::array<uint8_t, 16> bytes{};
  if (Error err = random.Fill(bytes)) {
    return Error::Plain("cannot make the signature nonce", std::move(err));
  }
  // The masks keep the low bits random and fix the rest: 0xff becomes 0x4f in byte 6 and 0xbf in
  // byte 8, so hex digit 12 is "4" and digit 16 is one of 8, 9, a, b.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

Error SignApiRequest(ApiRequest& request, const AccessKeyPair& keys, std::string_view region_id,
                     platform::Clock& clock, platform::RandomSource& random) {
  // Draw the nonce first, so that a failure leaves the request untouched.
  Result<std::string> nonce = NewSignatureNonce(random);
  if (!nonce.ok()) return nonce.error();

  // A reference, so the changes below go straight into the request.
  ParamMap& q = request.query_params;
  q["Version"] = request.version;
  q["Action"] = request.action_name;
  q["Format"] = request.accept_format;
  q["Timestamp"] = FormatTimestamp(FloorSeconds(clock.NowNanos()));
  q["SignatureMethod"] = "HMAC-SHA1";
  q["SignatureType"] = "";
  q["SignatureVersion"] = "1.0";
  q["SignatureNonce"] = std::move(nonce).value();
  q["AccessKeyId"] = keys.id;
  // try_emplace does nothing when the name exists, unlike the assignments above.
  q.try_emplace("RegionId", region_id);

  request.headers["Content-Type"] = "application/x-www-form-urlencoded";

  // The string to sign covers every query parameter, so a Signature left from an earlier signing
  // would be signed along with the rest. The new one is added only after the string is composed.
  q.erase("Signature");
  request.string_to_sign = ComposeStringToSign(request.method, q, request.form_params);
  q["Signature"] = ComputeSignature(request.string_to_sign, keys.secret);
  return Error();
}

}  // namespace kiro::dnsapi
