/*
 * Makes short-lived TLS test files by running the openssl command line through the shell. A
 * self-signed CA comes first, then a server key with its signing request, then the certificate the
 * CA signs from that request, so the order of the steps matters. A separate step turns a private
 * key file into a public key pin.
 */
#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void Run(const std::string& command, const std::filesystem::path& log) {
    if (std::system((command + " >>" + Quoted(log) + " 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command + " (see " + log.string() + ")");
    }
}

}  // namespace

TestCertificates MakeTestCertificates(const std::filesystem::path& directory, const std::string& name) {
    std::filesystem::create_directories(directory);
    // With name "a" the CA lands in "a-ca.pem", so sets with different names can share a
    // directory.
    const auto at = [&](const std::string& file) { return directory / (name + "-" + file); };
    TestCertificates made{at("ca.pem"), at("server.pem"), at("server.key")};
    const auto caKey = at("ca.key");
    const auto request = at("server.csr");
    const auto extensions = at("server.ext");
    const auto log = at("openssl.log");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                 "basicConstraints=CA:FALSE\n"
                                 "keyUsage=digitalSignature,keyEncipherment\n"
                                 "extendedKeyUsage=serverAuth\n";
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=test CA " + name +
            "' -keyout " + Quoted(caKey) + " -out " + Quoted(made.caCertificate),
        log);
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' -keyout " +
            Quoted(made.serverKey) + " -out " + Quoted(request),
        log);
    // The address and host name that clients check come from the extension file; the request
    // carries only a subject.
    Run("openssl x509 -req -in " + Quoted(request) + " -CA " + Quoted(made.caCertificate) + " -CAkey " + Quoted(caKey) +
            " -CAcreateserial -days 2 -extfile " + Quoted(extensions) + " -out " + Quoted(made.serverCertificate),
        log);
    return made;
}

std::string PublicKeyPin(const std::filesystem::path& privateKey) {
    const auto out = std::filesystem::path(privateKey.string() + ".pin");
    // The parentheses let Run's log redirection cover the whole pipeline, while the pin still goes
    // to its own file.
    Run("(openssl pkey -in " + Quoted(privateKey) + " -pubout -outform DER | openssl dgst -sha256 -binary | "
            "openssl base64 -A >" + Quoted(out) + ")",
        privateKey.string() + ".pin.log");
    std::ifstream in(out);
    std::string base64;
    std::getline(in, base64);
    if (base64.empty()) throw std::runtime_error("no pin made for " + privateKey.string());
    return "sha256//" + base64;
}

}  // namespace testing_support
