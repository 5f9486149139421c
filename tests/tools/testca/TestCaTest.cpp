/*
 * Tests the test certificate authority by reading the PEM files it writes back through OpenSSL and
 * checking them: the CA is a CA, its server certificate chains to it for server use, the key
 * matches, and only the requested names and addresses are accepted. The helpers open a PEM file,
 * parse it and check it. Each test gets its own TempRoot folder. Separate authorities must not
 * vouch for each other's certificates, and unusable requests must throw std::runtime_error.
 */
#include "tools/testca/TestCa.h"

#include "support/TempRoot.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace Cartivo::TestCa {
namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Returns an empty pointer both when the file cannot be opened and when it holds no readable PEM
// certificate, so callers test the result once.
CertPtr readCertificate(const std::filesystem::path& file)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "r"), &std::fclose);
    if (!in) {
        return CertPtr(nullptr, &X509_free);
    }
    return CertPtr(PEM_read_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
}

// False when the key file cannot be opened, holds no parsable private key, or holds a key that is
// not the certificate's.
bool keyMatches(const std::filesystem::path& keyFile, X509* cert)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(keyFile.c_str(), "r"), &std::fclose);
    if (!in) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
    return key && X509_check_private_key(cert, key.get()) == 1;
}

// Verifies cert as a TLS server certificate against the one CA.
int verifyServer(X509* ca, X509* cert)
{
    // The given CA is the store's only certificate, so it is the one trust anchor. On failure the
    // result is the store context's error code rather than a bare false, which gtest prints when
    // an expectation fails.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    X509_STORE_add_cert(store.get(), ca);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
    // Server purpose also requires the certificate to be usable for TLS server authentication, not
    // merely signed by the CA.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

TEST(TestCa, GeneratesAServerCertificateForLoopback)
{
    Cartivo::Test::TempRoot folder;
    const PkiFiles files = generatePki(folder / "pki");
    EXPECT_EQ(files.caCertificate, folder / "pki" / "ca.pem");
    EXPECT_EQ(files.serverCertificate, folder / "pki" / "server.pem");
    EXPECT_EQ(files.serverKey, folder / "pki" / "server-key.pem");

    const CertPtr ca = readCertificate(files.caCertificate);
    const CertPtr server = readCertificate(files.serverCertificate);
    // Stops here if either file was unreadable, since the checks below dereference both
    // certificates.
    ASSERT_TRUE(ca && server);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(verifyServer(ca.get(), server.get()), X509_V_OK);
    EXPECT_TRUE(keyMatches(files.serverKey, server.get()));
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    // The negative checks show that the certificate matches only the names it lists, with no
    // catch-all.
    EXPECT_NE(X509_check_host(server.get(), "example.org", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_ip_asc(server.get(), "127.0.0.2", 0), 1);

    // The private key must not be readable, writable or executable by group or others.
    const auto keyMode = std::filesystem::status(files.serverKey).permissions();
    EXPECT_EQ(keyMode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(TestCa, EachAuthorityIsItsOwn)
{
    Cartivo::Test::TempRoot folder;
    const CertificateAuthority first("First CA");
    const CertificateAuthority second("Second CA");
    first.writeCertificate(folder / "first.pem");
    // The request lists host names first, then IP addresses. A wildcard name is included.
    second.issueServerCertificate({{"update.example", "*.cart.example"}, {"::1"}}, folder / "server.pem",
                                  folder / "key.pem");

    const CertPtr firstCa = readCertificate(folder / "first.pem");
    const CertPtr server = readCertificate(folder / "server.pem");
    ASSERT_TRUE(firstCa && server);
    // A certificate from the second authority must not verify against the first's certificate.
    EXPECT_NE(verifyServer(firstCa.get(), server.get()), X509_V_OK);
    EXPECT_EQ(X509_check_host(server.get(), "update.example", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(server.get(), "a.cart.example", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "::1", 0), 1);
    // Names given in a request replace the loopback names, so localhost no longer matches.
    EXPECT_NE(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
}

TEST(TestCa, RefusesUnusableRequests)
{
    Cartivo::Test::TempRoot folder;
    const CertificateAuthority ca;
    // A request with no names and no addresses is refused, and so is an address entry that is not
    // an IP address.
    EXPECT_THROW(ca.issueServerCertificate({{}, {}}, folder / "s.pem", folder / "k.pem"), std::runtime_error);
    EXPECT_THROW(ca.issueServerCertificate({{}, {"not-an-address"}}, folder / "s.pem", folder / "k.pem"),
                 std::runtime_error);
    // Writing into a folder that does not exist throws; the folder is not created.
    EXPECT_THROW(ca.writeCertificate(folder / "missing" / "ca.pem"), std::runtime_error);
    // A second constructor argument of zero is refused.
    EXPECT_THROW(CertificateAuthority("CA", 0), std::runtime_error);
}

} // namespace
} // namespace Cartivo::TestCa
