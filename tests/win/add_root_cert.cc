// kiro_add_root_cert: puts the certificates of a PEM file into the local
// machine's Root store, so that WinHTTP trusts the local simulator's test
// CA. For the test runs under Wine (tools/windows-test); on a real Windows it
// needs an administrator, like any change of the machine's trust.
//
//   kiro_add_root_cert.exe Z:\tmp\kiro-sim\ca.pem
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Fail(const char* what) {
  (void)std::fprintf(stderr, "kiro_add_root_cert: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: kiro_add_root_cert PEM-FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && pem.empty()) return Fail("reading the PEM file");
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) return Fail("opening the Root store");
  int added = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      return Fail("decoding a certificate");
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(der.data()), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      return Fail("adding a certificate");
    }
    ++added;
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    (void)std::fprintf(stderr, "kiro_add_root_cert: no certificate in the file\n");
    return 1;
  }
  (void)std::printf("kiro_add_root_cert: %d certificate(s) added to the Root store\n", added);
  return 0;
}
