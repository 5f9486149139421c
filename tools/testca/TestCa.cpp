/*
 * Creates a throwaway certificate authority with OpenSSL and issues server certificates from it as
 * PEM files. The CertificateAuthority constructor makes a P-256 key and a self-signed CA
 * certificate, both kept in Impl. issueServerCertificate makes a fresh key on each call and builds
 * its certificate through newCertificate with the CA as issuer. It then adds extensions and
 * subject alternative names, signs with the CA key, and writes the key and then the certificate.
 * Every OpenSSL failure goes through check or fail, which throw std::runtime_error.
 */
#include "tools/testca/TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace Cartivo::TestCa {
namespace {

// Adapts an OpenSSL free function to unique_ptr, so each handle is released on every exit path,
// including the throws from check.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME, GENERAL_NAME_free>>;

constexpr long kSecondsPerDay = 24L * 60 * 60;
// notBefore is moved back by this much, so a verifier whose clock runs up to an hour behind
// already accepts a certificate that was just issued.
constexpr long kBackdateSeconds = 60L * 60;

[[noreturn]] void fail(const std::string& what)
{
    std::string text = "test CA: " + what;
    // Only the oldest queued OpenSSL error is appended; clearing the queue afterwards keeps stale
    // errors from attaching to a later failure's message.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

void check(bool ok, const char* what)
{
    if (!ok) {
        fail(what);
    }
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot generate a key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // With issuer and subject both set, "hash" is computed from the certificate's public key and
    // "keyid:always" is copied from the issuer's subject key identifier. For the CA, issuer is the
    // certificate itself, so the subject key identifier must be added before the authority key
    // identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // X509_add_ext stores its own copy, so the local extension is freed when it leaves scope.
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "cannot add an extension");
}

void addSubjectAltNames(X509* cert, const ServerIdentity& identity)
{
    GeneralNamesPtr names(GENERAL_NAMES_new());
    check(names != nullptr, "out of memory");
    for (const std::string& dns : identity.dnsNames) {
        GeneralNamePtr name(GENERAL_NAME_new());
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        check(name != nullptr && text != nullptr, "out of memory");
        // Until set0 below, text is owned by no GENERAL_NAME, so it is freed by hand on this path.
        if (ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
            ASN1_IA5STRING_free(text);
            fail("cannot store the DNS name " + dns);
        }
        // set0 hands ownership of text to name.
        GENERAL_NAME_set0_value(name.get(), GEN_DNS, text);
        check(sk_GENERAL_NAME_push(names.get(), name.get()) > 0, "out of memory");
        // After a successful push the stack owns name; releasing it here avoids a double free when
        // names is destroyed.
        name.release();
    }
    for (const std::string& ip : identity.ipAddresses) {
        // Accepts IPv4 or IPv6 text, giving 4 or 16 address bytes, and returns null for anything
        // else, such as a host name.
        ASN1_OCTET_STRING* address = a2i_IPADDRESS(ip.c_str());
        if (address == nullptr) {
            fail("not an IP address: " + ip);
        }
        GeneralNamePtr name(GENERAL_NAME_new());
        if (name == nullptr) {
            ASN1_OCTET_STRING_free(address);
            fail("out of memory");
        }
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
        check(sk_GENERAL_NAME_push(names.get(), name.get()) > 0, "out of memory");
        name.release();
    }
    // The names are encoded into a new, non-critical extension. The names stack stays owned here
    // and is freed along with every name pushed onto it.
    check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "cannot add the subject alternative names");
}

// A certificate for subjectKey named commonName, valid from an hour ago for
// validDays, issued by issuer (nullptr: self-issued) and not yet signed.
CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, int validDays)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "out of memory");
    // The version field counts from zero, so 2 means v3.
    check(X509_set_version(cert.get(), 2) == 1, "cannot set the version"); // X.509 v3

    BignumPtr serial(BN_new());
    // 127 random bits give a non-negative serial of at most 16 octets in DER. Because
    // BN_RAND_TOP_ANY lets the top bit be zero, its length varies.
    check(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "cannot draw a serial number");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "cannot set the serial number");

    // Both times are relative to now. For example, 365 days gives a notAfter 31,536,000 s ahead
    // and a notBefore 3,600 s back.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * kSecondsPerDay) != nullptr,
          "cannot set the validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("Cartivo test"), -1, -1, 0) == 1
              && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0)
                     == 1,
          "cannot set the subject name");
    // With no issuer, the issuer name is the subject name just filled in (O and CN), which makes
    // the certificate self-issued.
    check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "cannot set the issuer name");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "cannot set the public key");
    return cert;
}

std::string toPem(int (*write)(BIO*, void*), void* object)
{
    // BIO_get_mem_data points into the BIO's own buffer, so the returned string copies the data
    // before bio is freed.
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && write(bio.get(), object) == 1, "cannot encode PEM");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificateToPem(X509* cert)
{
    // A captureless lambda converts to the plain function pointer that toPem takes.
    return toPem([](BIO* bio, void* p) { return PEM_write_bio_X509(bio, static_cast<X509*>(p)); }, cert);
}

std::string keyToPem(EVP_PKEY* key)
{
    return toPem(
        [](BIO* bio, void* p) {
            // The null cipher and password arguments write the private key unencrypted.
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(p), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key);
}

void writeFile(const std::filesystem::path& file, const std::string& text, std::filesystem::perms mode)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("test CA: cannot write " + file.string());
    }
    // Narrow the mode before the content goes in, so a key is never readable by others.
    std::filesystem::permissions(file, mode, std::filesystem::perm_options::replace);
    out << text;
    out.close();
    // close flushes the buffered text, so a failed write is caught here rather than going
    // unnoticed.
    if (!out) {
        throw std::runtime_error("test CA: cannot write " + file.string());
    }
}

// This is mode 0644: the certificate is readable by everyone.
constexpr auto kPublicMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                           | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
// This is mode 0600: the private key is readable only by its owner.
constexpr auto kPrivateMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

} // namespace

struct CertificateAuthority::Impl {
    KeyPtr key;
    CertPtr certificate;
    // Copied from the constructor and reused as the validity of every server certificate this CA
    // issues.
    int validDays = 0;
};

CertificateAuthority::CertificateAuthority(const std::string& commonName, int validDays)
    : m_impl(std::make_unique<Impl>())
{
    // Zero or negative validity is rejected before any key is generated.
    if (validDays <= 0) {
        throw std::runtime_error("test CA: validity must be at least one day");
    }
    m_impl->validDays = validDays;
    m_impl->key = newKey();
    m_impl->certificate = newCertificate(m_impl->key.get(), commonName, nullptr, validDays);
    X509* cert = m_impl->certificate.get();
    // CA:TRUE together with keyCertSign lets verifiers accept this certificate as the issuer of
    // the server certificates.
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    addExtension(cert, cert, NID_authority_key_identifier, "keyid:always");
    // X509_sign returns the signature length, so anything above zero means success.
    check(X509_sign(cert, m_impl->key.get(), EVP_sha256()) > 0, "cannot sign the CA certificate");
}

CertificateAuthority::~CertificateAuthority() = default;
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

std::string CertificateAuthority::certificatePem() const
{
    return certificateToPem(m_impl->certificate.get());
}

void CertificateAuthority::writeCertificate(const std::filesystem::path& file) const
{
    writeFile(file, certificatePem(), kPublicMode);
}

void CertificateAuthority::issueServerCertificate(const ServerIdentity& identity,
                                                  const std::filesystem::path& certificateFile,
                                                  const std::filesystem::path& keyFile) const
{
    // Throws before any key work when the identity has no name at all.
    if (identity.dnsNames.empty() && identity.ipAddresses.empty()) {
        throw std::runtime_error("test CA: a server certificate needs a DNS name or an IP address");
    }
    const std::string commonName =
        identity.dnsNames.empty() ? identity.ipAddresses.front() : identity.dnsNames.front();
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), commonName, m_impl->certificate.get(), m_impl->validDays);
    X509* issuer = m_impl->certificate.get();
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    addSubjectAltNames(cert.get(), identity);
    // The server certificate is signed with the CA's private key; its own new key appears only as
    // the certificate's public key.
    check(X509_sign(cert.get(), m_impl->key.get(), EVP_sha256()) > 0, "cannot sign the server certificate");

    // The key file is written before the certificate file, and with owner-only permissions.
    writeFile(keyFile, keyToPem(key.get()), kPrivateMode);
    writeFile(certificateFile, certificateToPem(cert.get()), kPublicMode);
}

PkiFiles generatePki(const std::filesystem::path& folder, const ServerIdentity& identity)
{
    std::filesystem::create_directories(folder);
    PkiFiles files{folder / kCaCertificateFile, folder / kServerCertificateFile, folder / kServerKeyFile};
    // Each call makes a new CA and key, so files already in the folder are replaced by a chain
    // that does not match earlier ones.
    const CertificateAuthority ca;
    ca.writeCertificate(files.caCertificate);
    ca.issueServerCertificate(identity, files.serverCertificate, files.serverKey);
    return files;
}

} // namespace Cartivo::TestCa
