// Adds PEM certificates to the current user's trusted roots, inside the
// throwaway Wine prefix of the test run (Wine shows no confirmation dialog).
//   trust-ca.exe CA.pem...
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> DerFromPem(const std::string& pem) {
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(pem.size());
  if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

bool Trust(const wchar_t* pemPath) {
  std::ifstream file(pemPath, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = DerFromPem(pem);
  if (der.empty()) {
    std::fprintf(stderr, "trust-ca: no certificate in %ls\n", pemPath);
    return false;
  }
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(),
                                               static_cast<DWORD>(der.size()))) {
    std::fprintf(stderr, "trust-ca: %ls not added (error %lu)\n", pemPath, GetLastError());
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trust-ca.exe CA.pem...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = Trust(argv[i]) && ok;
  return ok ? 0 : 1;
}
