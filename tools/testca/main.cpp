// cartivo-testca OUTDIR: writes a throw-away CA and a server certificate for
// localhost and 127.0.0.1 (ca.pem, server.pem, server-key.pem) into OUTDIR.

#include "tools/testca/TestCa.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

// Takes exactly one non-empty OUTDIR operand, has generatePki write a fresh CA and a localhost
// server certificate there, and prints the three written paths one per line on stdout. Help goes
// to stdout with status 0, wrong usage prints the same text to stderr with status 2, and any
// std::exception from generation is reported on stderr with status 1.
constexpr const char* kUsage =
    "usage: cartivo-testca OUTDIR\n"
    "\n"
    "Makes a new throw-away certificate authority and a TLS server certificate\n"
    "for localhost and 127.0.0.1 signed by it, and writes them into OUTDIR\n"
    "(created when missing):\n"
    "  ca.pem           the CA certificate; let clients trust it, e.g.\n"
    "                   SSL_CERT_FILE=OUTDIR/ca.pem\n"
    "  server.pem       the server certificate\n"
    "  server-key.pem   its private key, unencrypted (mode 0600)\n"
    "For tests and demonstrations only. Exit status: 0 done, 1 failed,\n"
    "2 wrong usage.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An empty OUTDIR counts as wrong usage, just like a missing or extra argument.
    if (argc != 2 || argv[1][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const auto files = Cartivo::TestCa::generatePki(argv[1]);
        std::printf("%s\n%s\n%s\n", files.caCertificate.c_str(), files.serverCertificate.c_str(),
                    files.serverKey.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cartivo-testca: %s\n", e.what());
        return 1;
    }
}
