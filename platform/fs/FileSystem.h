#pragma once
// Files and folders at the level the history file, the settings files and
// the status file need: descriptors, directory-relative opening that never
// follows a symbolic link, exclusive creation, identity (device and inode),
// advisory locks, data and folder syncs and atomic renames (and, on top of
// them, ReplacementFile.h). Business code calls this interface; tests wrap the real one to
// make any single call fail or to look at the disk between two calls.
//
// Every operation throws std::system_error carrying the errno of the failed
// call, except where it says otherwise. Names passed to the *At operations
// are single path components (no '/'); a directory descriptor is borrowed for
// the duration of the call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Cartivo::Platform::Fs {

// An open descriptor, closed when the owner goes away.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now (errors of close are ignored: data that matters is synced
    // before).
    void reset() noexcept;

private:
    int m_fd = -1;
};

// Which file this is, whatever name reached it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileInfo {
    FileIdentity identity;
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0; // the 0777 bits
};

enum class OpenFor {
    Read,              // O_RDONLY
    ReadAppendCreate,  // O_RDWR | O_APPEND | O_CREAT
    CreateExclusive,   // O_WRONLY | O_CREAT | O_EXCL (never an existing name)
    WriteCreate,       // O_WRONLY | O_CREAT (not truncated: callers check identity first)
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // A folder by path, symbolic links followed (for trusted paths only).
    virtual Descriptor openDirectory(const std::string& path) = 0;
    // The folder `name` inside `dir`; a symbolic link there fails (ELOOP or
    // ENOTDIR) instead of being followed.
    virtual Descriptor openDirectoryAt(int dir, const std::string& name) = 0;
    // Creates the folder `name` inside `dir` (EEXIST when something is there).
    virtual void makeDirectoryAt(int dir, const std::string& name, std::uint32_t permissions) = 0;
    // Creates a trusted folder path and its missing parents.
    virtual void makeDirectories(const std::string& path, std::uint32_t permissions) = 0;

    // The file `name` inside `dir`, never through a symbolic link; created
    // with `permissions` (less the umask) where the mode creates.
    virtual Descriptor openFileAt(int dir, const std::string& name, OpenFor how, std::uint32_t permissions) = 0;
    // A file by path, symbolic links followed (a user's own export target).
    virtual Descriptor openFile(const std::string& path, OpenFor how, std::uint32_t permissions) = 0;

    // What `name` inside `dir` is, the entry itself (a link is not followed);
    // nullopt when nothing has that name.
    virtual std::optional<FileInfo> statAt(int dir, const std::string& name) = 0;
    // What `path` names, links followed; nullopt when nothing is there.
    virtual std::optional<FileInfo> statPath(const std::string& path) = 0;
    virtual FileInfo statOf(int fd) = 0;

    // Reads up to buffer.size() bytes at the file position; 0 at the end.
    virtual std::size_t read(int fd, std::span<char> buffer) = 0;
    // Reads up to buffer.size() bytes at `offset`; 0 at the end.
    virtual std::size_t readAt(int fd, std::span<char> buffer, std::uint64_t offset) = 0;
    // Writes every byte (retrying short writes). On failure some bytes may
    // have been written; the caller truncates them away.
    virtual void writeAll(int fd, std::span<const char> bytes) = 0;
    // Moves the position to the end; returns it.
    virtual std::uint64_t seekEnd(int fd) = 0;
    virtual void truncate(int fd, std::uint64_t size) = 0;
    virtual void setPermissions(int fd, std::uint32_t permissions) = 0;
    // Waits for the exclusive advisory lock of the file (flock); it is held
    // until the descriptor is closed.
    virtual void lockExclusive(int fd) = 0;
    // Data (and the size) on the device (fdatasync).
    virtual void syncData(int fd) = 0;
    // Everything, also a folder's entries (fsync).
    virtual void sync(int fd) = 0;

    // Renames inside or across folders of one file system. Without
    // `replace` an existing target fails with EEXIST instead of being
    // replaced; with it the target is replaced atomically.
    virtual void renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) = 0;
    // Removes the entry (a file or a link, never a folder).
    virtual void removeAt(int dir, const std::string& name) = 0;
};

// The process's real file system (POSIX calls).
FileSystem& fileSystem();

// Takes the exclusive advisory lock of the file (flock), waiting at most
// `limit`: false when another process still held it then (errno
// EWOULDBLOCK) or locking failed (errno says why). The lock is held until
// the descriptor is closed. The wait is the kernel's (a timer signal aimed
// at the calling thread, SIGRTMIN + 3, ends it at the limit).
bool lockExclusiveWithin(int fd, std::chrono::milliseconds limit);

} // namespace Cartivo::Platform::Fs
