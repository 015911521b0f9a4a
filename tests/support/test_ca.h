// A throwaway certificate authority for tests that talk HTTPS on loopback.
//
// MakeTestCA creates a fresh CA and a server certificate it signed for 127.0.0.1 and localhost
// (ECDSA P-256 keys, valid from an hour ago for a day), and writes them as PEM files into a
// directory, so a test can point SSL_CERT_FILE at the CA file and hand the server pair to a fake
// server. Nothing here is ever trusted outside the test that made it.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace velmora::testsupport {

struct TestCA {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::filesystem::path ca_file;           // <dir>/ca.pem
  std::filesystem::path server_cert_file;  // <dir>/server.pem
  std::filesystem::path server_key_file;   // <dir>/server-key.pem
};

// Creates `dir` when missing and writes the three PEM files into it.
Result<TestCA> MakeTestCA(const std::filesystem::path& dir);

}  // namespace velmora::testsupport
