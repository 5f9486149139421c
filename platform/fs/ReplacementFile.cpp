/*
 * Creates a temporary file with a unique name beside a target file in a directory, retrying when
 * the name is taken. commit() renames the temporary over the target and then sets the flag the
 * destructor checks. If that flag is never set, the destructor removes the temporary again.
 */
#include "platform/fs/ReplacementFile.h"

#include <cerrno>
#include <random>
#include <system_error>

namespace Cartivo::Platform::Fs {

namespace {

constexpr int NameAttempts = 16;

// 16 random hexadecimal digits.
std::string randomSuffix()
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::random_device device;
    std::string out;
    // Two 32-bit draws of eight 4-bit digits each give the 16 digits, low nibble first.
    for (int i = 0; i < 2; ++i) {
        std::uint32_t r = device();
        for (int k = 0; k < 8; ++k, r >>= 4)
            out += Digits[r & 0x0F];
    }
    return out;
}

} // namespace

ReplacementFile::ReplacementFile(FileSystem& fs, int dir, std::string name, std::uint32_t permissions)
    : m_fs(fs), m_dir(dir), m_name(std::move(name))
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::string temporary = "." + m_name + ".tmp-" + randomSuffix();
        try {
            m_fd = m_fs.openFileAt(m_dir, temporary, OpenFor::CreateExclusive, permissions);
            m_temporary = std::move(temporary);
            return;
        } catch (const std::system_error& e) {
            // Only a name clash is retried; any other error, such as a missing directory,
            // propagates at once.
            if (e.code().value() != EEXIST)
                throw;
        }
    }
    throw std::system_error(EEXIST, std::generic_category(), "no unused temporary file name");
}

ReplacementFile::~ReplacementFile()
{
    if (m_committed)
        return;
    try {
        m_fs.removeAt(m_dir, m_temporary);
    } catch (const std::system_error&) {
        // Left behind; its name says what it is.
    }
}

void ReplacementFile::commit()
{
    m_fs.renameAt(m_dir, m_temporary, m_dir, m_name, true);
    // This is set only after the rename returns, so a throwing rename leaves the destructor to
    // remove the temporary file.
    m_committed = true;
}

} // namespace Cartivo::Platform::Fs
