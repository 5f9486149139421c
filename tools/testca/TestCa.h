#pragma once
// Throw-away certificates for HTTPS on loopback: a private CA and server
// certificates it signs, made with OpenSSL on the spot, for tests and the
// demo. Nothing here is fit for production use: keys are not protected and
// the CA's key lives only in memory.
//
// Typical use (a test's HTTPS server on 127.0.0.1 and a client that trusts
// the CA through OpenSSL's default paths):
//
//   const auto files = Cartivo::TestCa::generatePki(folder);
//   setenv("SSL_CERT_FILE", files.caCertificate.c_str(), 1);   // client side
//   serverContext(files.serverKey, files.serverCertificate);   // server side
//
// Keys are ECDSA P-256, signatures SHA-256, serial numbers random.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::TestCa {

// File names generatePki() writes inside its folder.
inline constexpr const char* kCaCertificateFile = "ca.pem";
inline constexpr const char* kServerCertificateFile = "server.pem";
inline constexpr const char* kServerKeyFile = "server-key.pem";

// The names a server certificate is valid for (its subjectAltName). The
// first DNS name, or else the first IP address, is also its common name.
struct ServerIdentity {
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1"}; // IPv4 or IPv6 text form
};

// A certificate authority held in memory for the lifetime of the object.
// Copying is not allowed; moving is. Every method throws std::runtime_error
// with OpenSSL's reason when something cannot be made or written.
class CertificateAuthority {
public:
    // Makes a new self-signed CA certificate (basicConstraints CA:TRUE,
    // keyCertSign and cRLSign) named commonName, valid from an hour ago
    // (for clock skew) for validDays days.
    explicit CertificateAuthority(const std::string& commonName = "Cartivo Test CA", int validDays = 365);
    ~CertificateAuthority();
    CertificateAuthority(CertificateAuthority&&) noexcept;
    CertificateAuthority& operator=(CertificateAuthority&&) noexcept;
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    // The CA certificate in PEM form.
    std::string certificatePem() const;
    // Writes certificatePem() to the file (replacing it, mode 0644).
    void writeCertificate(const std::filesystem::path& file) const;

    // Issues a TLS server certificate (serverAuth, CA:FALSE) for the
    // identity with a fresh key, valid like the CA, and writes the
    // certificate and the unencrypted private key (PKCS#8, mode 0600) as PEM.
    // At least one name or address must be given.
    void issueServerCertificate(const ServerIdentity& identity, const std::filesystem::path& certificateFile,
                                const std::filesystem::path& keyFile) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Paths written by generatePki().
struct PkiFiles {
    std::filesystem::path caCertificate;     // folder/ca.pem: what clients trust
    std::filesystem::path serverCertificate; // folder/server.pem
    std::filesystem::path serverKey;         // folder/server-key.pem
};

// Makes a new CA and one server certificate for the identity (by default
// localhost and 127.0.0.1) and writes ca.pem, server.pem and server-key.pem
// into folder, creating it when needed. Each call makes a different CA.
// Throws std::runtime_error (or std::filesystem::filesystem_error).
PkiFiles generatePki(const std::filesystem::path& folder, const ServerIdentity& identity = {});

} // namespace Cartivo::TestCa
