// Signature of an RPC-style API request (`SignApiRequest`): the common
// parameters, the canonical query string, the string to sign and its
// HMAC-SHA1 signature keyed with the access key secret followed by "&".
//
// The secret only keys the signature: nothing here writes it anywhere.
#ifndef KIRO_DNSAPI_SIGNER_H_
#define KIRO_DNSAPI_SIGNER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/access_key_pair.h"
#include "base/error.h"
#include "base/result.h"
#include "dnsapi/api_request.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace kiro::dnsapi {

// Signs the request in place:
//   1. sets Version, Action, Format, Timestamp (now, UTC), SignatureMethod
//      "HMAC-SHA1", SignatureType (empty), SignatureVersion "1.0",
//      SignatureNonce (fresh) and AccessKeyId, each replacing an entry of the
//      same name;
//   2. adds RegionId = `region_id` only when the query holds no RegionId (so
//      a rebuild keeps the first build's, and an empty one stays empty);
//   3. sets the header Content-Type to "application/x-www-form-urlencoded";
//   4. drops any old Signature, stores the string to sign and adds the new
//      Signature, so the query holds exactly one.
// Nothing checks the key pair: an empty ID is sent empty, an empty secret
// signs with the key "&".
//
// The one failure: the random source cannot give the nonce's bytes. The
// request is then left exactly as it was, and the error says so.
Error SignApiRequest(ApiRequest& request, const AccessKeyPair& keys, std::string_view region_id,
                     platform::Clock& clock, platform::RandomSource& random);

// The pieces of the signature, exposed so that they can be checked against
// the provider's published examples.

// Query and form parameters merged (a form parameter wins over a query
// parameter of the same name), sorted by name bytewise, each pair written as
// PercentEncode(name) "=" PercentEncode(value), joined with "&".
std::string CanonicalQueryString(const ParamMap& query, const ParamMap& form);

// `method` "&%2F&" PercentEncode(canonical query string).
std::string ComposeStringToSign(std::string_view method, const ParamMap& query,
                                const ParamMap& form);

// Base64 (standard, padded: 28 characters) of HMAC-SHA1 keyed with
// `secret` + "&" over `string_to_sign`.
std::string ComputeSignature(std::string_view string_to_sign, std::string_view secret);

// The time stamp form: 2021-06-20T10:00:00Z (UTC, whole seconds).
std::string FormatTimestamp(int64_t unix_seconds);

// A fresh random version-4 UUID as 32 lower-case hex digits, no dashes.
// Fails only when the random source does.
Result<std::string> NewSignatureNonce(platform::RandomSource& random);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_SIGNER_H_
