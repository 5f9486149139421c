#pragma once
// The Options password as it is stored in Security_SettingsPassword.
//
// New passwords are stored salted and slow: "pbkdf2-sha256$ITER$SALT$HASH",
// PBKDF2-HMAC-SHA256 from OpenSSL with a random 16-byte salt, SALT and HASH
// in standard base64. Installations that stored a password in the older form
// (the MD5 digest of the password, each digest byte written as an unsigned
// decimal number, stopping at the first zero byte) keep working: that form is
// still accepted and should be rewritten in the new form once the password has
// been entered correctly. Comparisons take the same time however many
// characters match.

#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::App {

inline constexpr int PasswordIterations = 600000;
inline constexpr std::string_view PasswordScheme = "pbkdf2-sha256";

// The older form's text; nullopt when the crypto library fails.
std::optional<std::string> legacyPasswordDigest(std::string_view password);

// The stored form of a new password; nullopt when the crypto library fails
// (no random salt, no key derivation).
std::optional<std::string> passwordDigest(std::string_view password, int iterations = PasswordIterations);

enum class PasswordCheck {
    Wrong,            // the password does not match (or the stored text is unusable)
    Right,            // matches, stored in the current form
    RightButOutdated, // matches; the stored text is the older form or weaker than today's
    Failed,           // the crypto library failed: nothing can be said
};

// Checks a typed password against the stored text (never empty: the empty
// text means no password and is not checked).
PasswordCheck checkPassword(std::string_view password, std::string_view stored);

} // namespace Cartivo::App
