#pragma once
// Replacing a small file atomically: the new content goes into a file
// created exclusively beside the old one under an unused temporary name
// (".<name>.tmp-<random>", never through a symbolic link), which then takes
// the old one's place in one rename. Readers see the old file or the new
// one, never a part; a temporary file that did not take its place is
// removed again.

#include "platform/fs/FileSystem.h"

#include <cstdint>
#include <string>

namespace Cartivo::Platform::Fs {

class ReplacementFile {
public:
    // Creates the temporary file beside `name` inside `dir` (borrowed for
    // the object's lifetime) with `permissions` (less the umask). Throws
    // std::system_error; EEXIST when no unused temporary name was found.
    ReplacementFile(FileSystem& fs, int dir, std::string name, std::uint32_t permissions);
    // Removes the temporary file unless it took its place (errors ignored).
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The temporary file, open for writing. Owned here.
    int fd() const { return m_fd.get(); }

    // Renames the temporary file over `name` atomically. Throws
    // std::system_error. The descriptor stays open (it is the new file now).
    void commit();

private:
    FileSystem& m_fs;
    int m_dir;
    std::string m_name;
    std::string m_temporary;
    Descriptor m_fd;
    bool m_committed = false;
};

} // namespace Cartivo::Platform::Fs
