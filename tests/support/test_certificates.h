#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A certificate authority made for one test run, and a server certificate it
// signed for 127.0.0.1 (subjectAltName IP:127.0.0.1 and DNS:localhost), all
// PEM files in `directory`. Made with the openssl command, so nothing secret
// is ever checked in.
struct TestCertificates {
    std::filesystem::path caCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
};

// Files named after `name` ("a" gives a-ca.pem, a-server.pem, a-server.key);
// throws std::runtime_error when openssl fails.
TestCertificates MakeTestCertificates(const std::filesystem::path& directory, const std::string& name);

// The pin of a private key's public key as a TLS client takes it:
// "sha256//" + Base64 of the SHA-256 of its DER SubjectPublicKeyInfo.
std::string PublicKeyPin(const std::filesystem::path& privateKey);

}  // namespace testing_support
