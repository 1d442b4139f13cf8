// Fixed test material for the update verification: the public halves of two
// P-256 keys (DER SubjectPublicKeyInfo, base64) and the signatures each made
// over kSignedPayload with `openssl dgst -sha256 -sign` (DER, base64). The
// private halves were thrown away.
#ifndef KIRO_TESTING_TESTING_KEYS_H_
#define KIRO_TESTING_TESTING_KEYS_H_

namespace kiro::selfupdate::testkeys {

inline constexpr char kReleaseKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEL7aVVMwXKEo6uEM81l0ryfvH1vJh5G/"
    "oU4e9XWrZNCd8k05L58Lvkb+HKIy7"
    "pHbR6gUa7COvrTKvsK8eYufVVQ==";
inline constexpr char kOtherKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE59tjmRfiMOv3g6Z67RBydiWwze6pbFRagqSk1/"
    "NWzscHOoYTipb6nJZDYbsW"
    "gCpy3X095irDYnJEYYPDRpYu4A==";
inline constexpr char kSignedPayload[] = "kiro build 1.3.13\n";
inline constexpr char kReleaseSignature[] =
    "MEUCIQCM0MRiD4TLjfvKmj9ZfOX4oXf4KDwvAH1ziwx7M6Kj6wIgDigfsRyGIOoM31EfLrFCdUiK40cto1EjGSMPYy0JGT"
    "U=";
inline constexpr char kOtherSignature[] =
    "MEUCIQD7vFuyhv6nkCIJxryivAmpuB1md08kyfeSmrYoZG0IbQIgfMFewePx8gRlgjGeWOSjQTBeOd2fW0IK2mbf4zfDBw"
    "E=";

}  // namespace kiro::selfupdate::testkeys

#endif  // KIRO_TESTING_TESTING_KEYS_H_
