/*
 * Stores and checks the Options password in two forms: the salted PBKDF2-HMAC-SHA256 text
 * "scheme$iterations$salt$hash" and the older MD5 digest written as decimal bytes. passwordDigest
 * builds the new form from a random salt. checkPassword picks the form by the scheme prefix,
 * parses and re-derives the new form, or recomputes the older digest, and reports whether the
 * stored text should be rewritten. The base64 helpers, parseStored and derive are used only here
 * and keep no state.
 */
#include "app/PasswordDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <vector>

namespace Cartivo::App {

namespace {

constexpr std::size_t SaltBytes = 16;
constexpr std::size_t HashBytes = 32;
// A stored count above this would stall the prompt; such a text is unusable.
constexpr long MaxIterations = 10'000'000;

std::string base64(const unsigned char* data, std::size_t size)
{
    // Every 3 input bytes become 4 characters, with a partial group padded to 4. A 16-byte salt
    // gives 4*6 = 24 characters and a 32-byte hash gives 4*11 = 44.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(written);
    // Each trailing '=' removes one byte. A 44-character hash decodes to 33 bytes, and its one '='
    // leaves 32. A 24-character salt decodes to 18 bytes, and its two '=' leave 16.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;
    out.resize(size);
    return out;
}

bool derive(std::string_view password, const unsigned char* salt, std::size_t saltSize, long iterations,
            std::array<unsigned char, HashBytes>& out)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data())
           == 1;
}

// Equal texts, compared without an early exit on the first difference.
bool sameText(std::string_view a, std::string_view b)
{
    // When the lengths differ, a comparison of the same length still runs, so the mismatch path
    // spends comparable time before it answers.
    if (a.size() != b.size()) {
        (void)CRYPTO_memcmp(a.data(), a.data(), a.size());
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct StoredKey {
    long iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

std::optional<StoredKey> parseStored(std::string_view stored)
{
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    // Splits on '$' into at most four parts. Given "a$b$c" the loop ends at count 3 and the text
    // is refused below. Given "a$b$c$d$e" the fourth cut still finds a '$' and the text is refused
    // here.
    while (count < parts.size()) {
        const std::size_t end = stored.find('$');
        parts[count++] = stored.substr(0, end);
        if (end == std::string_view::npos) {
            stored = {};
            break;
        }
        stored.remove_prefix(end + 1);
        if (count == parts.size())
            return std::nullopt; // a fifth part
    }
    if (count != parts.size() || parts[0] != PasswordScheme)
        return std::nullopt;
    StoredKey key;
    // The count must be all digits and lie within [1, MaxIterations]. Because of this bound, the
    // int cast in derive cannot overflow.
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), key.iterations);
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || key.iterations < 1
        || key.iterations > MaxIterations)
        return std::nullopt;
    auto salt = unbase64(parts[2]);
    auto hash = unbase64(parts[3]);
    // The hash must decode to exactly HashBytes (32). The salt only needs to be non-empty, so
    // stored salts of other lengths are accepted.
    if (!salt || salt->empty() || !hash || hash->size() != HashBytes)
        return std::nullopt;
    key.salt = std::move(*salt);
    key.hash = std::move(*hash);
    return key;
}

bool isCurrentForm(std::string_view stored)
{
    return stored.substr(0, PasswordScheme.size() + 1) == std::string(PasswordScheme) + "$";
}

} // namespace

std::optional<std::string> legacyPasswordDigest(std::string_view password)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), digest.data(), &size, EVP_md5(), nullptr) != 1)
        return std::nullopt;
    std::string text;
    // Each byte becomes its decimal text with no separators, and the text ends at the first zero
    // byte. For example, bytes 10, 255, 0 give "10255".
    for (unsigned int i = 0; i < size && digest[i] != 0; ++i)
        text += std::to_string(static_cast<unsigned>(digest[i]));
    return text;
}

std::optional<std::string> passwordDigest(std::string_view password, int iterations)
{
    std::array<unsigned char, SaltBytes> salt{};
    std::array<unsigned char, HashBytes> hash{};
    // Fails on a count below 1, when no random salt can be drawn, or when derivation fails. In
    // each case nothing partial is returned.
    if (iterations < 1 || RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1
        || !derive(password, salt.data(), salt.size(), iterations, hash))
        return std::nullopt;
    return std::string(PasswordScheme) + "$" + std::to_string(iterations) + "$" + base64(salt.data(), salt.size())
           + "$" + base64(hash.data(), hash.size());
}

PasswordCheck checkPassword(std::string_view password, std::string_view stored)
{
    // A text with the scheme prefix that then fails to parse counts as Wrong. It is not tried as
    // the older form.
    if (isCurrentForm(stored)) {
        const auto key = parseStored(stored);
        if (!key)
            return PasswordCheck::Wrong;
        std::array<unsigned char, HashBytes> hash{};
        if (!derive(password, key->salt.data(), key->salt.size(), key->iterations, hash))
            return PasswordCheck::Failed;
        if (CRYPTO_memcmp(hash.data(), key->hash.data(), hash.size()) != 0)
            return PasswordCheck::Wrong;
        // A match stored with fewer iterations than PasswordIterations, for example 100000 against
        // 600000, reports RightButOutdated so the caller can rewrite it.
        return key->iterations < PasswordIterations ? PasswordCheck::RightButOutdated : PasswordCheck::Right;
    }
    const auto legacy = legacyPasswordDigest(password);
    if (!legacy)
        return PasswordCheck::Failed;
    return sameText(*legacy, stored) ? PasswordCheck::RightButOutdated : PasswordCheck::Wrong;
}

} // namespace Cartivo::App
