/*
 * Keeps registry-style settings in several text hive files and routes each key and value to one of
 * them. Reads go through load, which checks the file's type and, for secrets, its mode, and reuses
 * a cached parse while device, inode, size and modification time stay the same. Writes go through
 * modify: it takes a flock on a sibling lock file, reads the file again, changes a copy, replaces
 * the file and seeds the cache. Reports reach the diagnostics sink only after locks are released.
 * Every public method runs inside guarded, which turns exceptions into a logged error and a
 * failure value.
 */
#include "platform/registry/FileRegistry.h"

#include "platform/diag/Diagnostics.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/ReplacementFile.h"
#include "platform/paths/Paths.h"
#include "platform/registry/HiveFormat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace fs = std::filesystem;

namespace {

// A settings file this large is not a settings file; it is left alone.
// No real installation's settings come near this; a bigger file is refused
// before it is read, so it cannot swell the reader's memory.
constexpr off_t kMaxHiveBytes = 1024 * 1024;
// Problems listed per file content; the rest are counted.
constexpr std::size_t kMaxListedProblems = 20;
// After parsing content larger than this, readOpenFile calls malloc_trim.
constexpr std::size_t kTrimAfterBytes = 64 * 1024;
// The longest a writer waits for another one's lock before it gives up and
// reports the change as not stored.
constexpr std::chrono::milliseconds kLockWaitLimit{2000};
// Compared in isPolicyPath with a folded path without being folded itself, so it has to be spelled
// in folded form.
constexpr std::string_view kPolicyKey = "software\\policies";

// The enumerators' order is the index into kTraits and into Impl's cache array.
enum class HiveFile : std::size_t { Machine, Policy, Secrets, User, Options, State };

// Which keys a file is read for, by their place relative to Software\Policies.
enum class PolicyKeys { Excluded, Only, Any };

// How one hive file is located, which root it serves, which keys it is read for, and the modes
// used when writing creates it.
struct HiveFileTraits {
    HiveFile file;
    // Pointer to the HiveLocations member that holds this file's path, so pathOf can fetch it for
    // any file.
    std::filesystem::path HiveLocations::*location;
    RegistryRoot root;
    PolicyKeys policyKeys;
    mode_t newFileMode; // mode of a file this layer creates
    mode_t folderMode;  // mode of folders it has to create
};
// Machine excludes policy keys, Policy takes only them, and Secrets and User take any key;
// keyBelongs narrows Options and State further.
constexpr std::array<HiveFileTraits, 6> kTraits{{
    {HiveFile::Machine, &HiveLocations::machineHive, RegistryRoot::LocalMachine, PolicyKeys::Excluded, 0644, 0755},
    {HiveFile::Policy, &HiveLocations::policyHive, RegistryRoot::LocalMachine, PolicyKeys::Only, 0644, 0755},
    {HiveFile::Secrets, &HiveLocations::secretsHive, RegistryRoot::LocalMachine, PolicyKeys::Any, 0600, 0755},
    {HiveFile::User, &HiveLocations::userHive, RegistryRoot::CurrentUser, PolicyKeys::Any, 0600, 0700},
    // The folder gets its group and mode from the installer; created here
    // (tests, a developer's root) it simply belongs to its creator.
    {HiveFile::Options, &HiveLocations::optionsHive, RegistryRoot::LocalMachine, PolicyKeys::Excluded, 0664, 0755},
    // Written by the service account only; readable by everybody, so the
    // application can show what the service stored (ReplaceResult).
    {HiveFile::State, &HiveLocations::stateHive, RegistryRoot::LocalMachine, PolicyKeys::Excluded, 0644, 0755},
}};

// Checked at compile time, so traitsOf can index kTraits by the enum directly without searching.
static_assert(
    [] {
        for (std::size_t i = 0; i < kTraits.size(); ++i)
            if (static_cast<std::size_t>(kTraits[i].file) != i)
                return false;
        return true;
    }(),
    "kTraits is indexed by HiveFile");

const HiveFileTraits& traitsOf(HiveFile file)
{
    return kTraits[static_cast<std::size_t>(file)];
}

using Fd = Fs::Descriptor;

// What tells one content of a file from the next: a replaced file has a new
// inode, an edited one a new size or modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;

    // Built from a single stat; when two are equal, the cached parse of that content is reused
    // without reading the file.
    static FileIdentity of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    }
    bool operator==(const FileIdentity&) const = default;
};

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string modeText(mode_t mode)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

// Reports collected while locks are held and handed to the diagnostics sink
// afterwards, so a sink that reads settings cannot deadlock with us.
class Reports {
public:
    // Only collects; nothing is reported until the object is destroyed.
    void add(Severity severity, std::string text) { m_items.emplace_back(severity, std::move(text)); }
    ~Reports()
    {
        // Items go out in the order they were added, and a throwing sink is caught per item, so
        // later items still go out and the destructor never throws.
        for (auto& [severity, text] : m_items) {
            try {
                diagnostic(severity, text);
            } catch (...) {
                // A failing sink must not take a settings read down with it.
            }
        }
    }

private:
    std::vector<std::pair<Severity, std::string>> m_items;
};

std::shared_ptr<const Hive::ParsedHive> emptyHive(bool preservable)
{
    // Two shared empty parses. The preservable one stands for a file that is legitimately absent
    // and may be written over; the other stands for content that could not be read, and modify
    // refuses to overwrite it.
    static const auto readable = std::make_shared<const Hive::ParsedHive>();
    static const auto unreadable = [] {
        auto p = std::make_shared<Hive::ParsedHive>();
        p->preservable = false;
        return std::shared_ptr<const Hive::ParsedHive>(std::move(p));
    }();
    return preservable ? readable : unreadable;
}

// Creates missing parents before the folder itself: for /a/b/c with only /a present, it makes /a/b
// and then /a/b/c. A non-folder already in the way fails, and EEXIST from a concurrent creator
// counts as success.
bool makeFolders(const fs::path& dir, mode_t mode)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !makeFolders(parent, mode))
        return false;
    return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// Reads the whole file, at most limit + 1 bytes; nullopt on a read error.
std::optional<std::string> readAll(int fd, off_t limit)
{
    std::string content;
    char buffer[65536];
    // Stops once more than limit bytes are held, which can be up to one buffer more; the caller
    // takes any size above limit as a file that grew past it.
    while (static_cast<off_t>(content.size()) <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

} // namespace

// Value names stored only in the secrets file (or the user's own file); Impl folds them for
// case-insensitive matching.
std::vector<std::string> defaultSecretValueNames()
{
    return {"ApiKey", "AldDefaultMasterPin", "AldAcceptedMasterPins"};
}

// machine, policy and secrets sit directly in the etc folder, options in a folder of its own,
// state under the data folder, and the user hive under the user's config folder.
HiveLocations HiveLocations::fromEnvironment()
{
    HiveLocations l;
    const fs::path etc = Paths::etcDir();
    l.machineHive = etc / "machine.reg";
    l.policyHive = etc / "policy.reg";
    l.secretsHive = etc / "secrets.reg";
    l.optionsHive = etc / "options" / "options.reg";
    l.stateHive = Paths::dataDir() / "state.reg";
    l.userHive = Paths::userConfigDir() / "user.reg";
    return l;
}

// The same layout below a root folder, with etc/cartivo, var/lib/cartivo and the current user's
// home beneath it, so tests can work on a private tree.
HiveLocations HiveLocations::underRoot(const fs::path& root)
{
    HiveLocations l;
    const fs::path etc = root / "etc" / "cartivo";
    l.machineHive = etc / "machine.reg";
    l.policyHive = etc / "policy.reg";
    l.secretsHive = etc / "secrets.reg";
    l.optionsHive = etc / "options" / "options.reg";
    l.stateHive = root / "var" / "lib" / "cartivo" / "state.reg";
    l.userHive = root / "home" / Paths::currentUserName() / ".config" / "cartivo" / "user.reg";
    return l;
}

// State shared by all FileRegistry calls: the locations, the folded secret names, one cached parse
// per hive file, the report tokens already used, and a count of real parses.
struct FileRegistry::Impl {
    struct CacheSlot {
        std::optional<FileIdentity> identity;
        std::shared_ptr<const Hive::ParsedHive> parsed;
    };

    HiveLocations locations;
    std::set<std::string> foldedSecretNames;

    mutable std::mutex cacheMutex;
    // Mutable because reads are const; each slot pairs a content identity with its parse and is
    // accessed only under cacheMutex.
    mutable std::array<CacheSlot, kTraits.size()> cache;
    mutable std::mutex reportedMutex;
    // Tokens of reports already made; they are never removed, so each is made at most once in the
    // registry's life.
    mutable std::set<std::string> reported;
    mutable std::atomic<std::uint64_t> parses{0};

    explicit Impl(HiveLocations l) : locations(std::move(l))
    {
        for (const auto& name : locations.secretValueNames)
            foldedSecretNames.insert(Hive::foldCase(name));
    }

    const fs::path& pathOf(HiveFile file) const { return locations.*traitsOf(file).location; }

    bool isSecret(std::string_view name) const { return foldedSecretNames.count(Hive::foldCase(name)) > 0; }

    // CurrentUser keys are read only from the user hive; LocalMachine keys may come from any of
    // the other five files.
    static std::vector<HiveFile> filesOf(RegistryRoot root)
    {
        if (root == RegistryRoot::CurrentUser)
            return {HiveFile::User};
        return {HiveFile::Machine, HiveFile::Policy, HiveFile::Secrets, HiveFile::Options, HiveFile::State};
    }

    static bool isPolicyPath(std::string_view path)
    {
        return Hive::isSameOrBelow(Hive::foldCase(path), kPolicyKey);
    }

    // Always false when no options hive is configured, so options keys then route to the machine
    // file.
    bool isOptionsPath(std::string_view path) const
    {
        static const std::string folded = Hive::foldCase(OptionsHiveKey);
        return !locations.optionsHive.empty() && Hive::isSameOrBelow(Hive::foldCase(path), folded);
    }

    bool isStatePath(std::string_view path) const
    {
        if (locations.stateHive.empty())
            return false;
        const std::string folded = Hive::foldCase(path);
        return std::any_of(StateHiveKeys.begin(), StateHiveKeys.end(), [&](std::string_view key) {
            return Hive::isSameOrBelow(folded, Hive::foldCase(key));
        });
    }

    // The one file a key (and, when given, a value of it) is kept in.
    HiveFile route(RegistryRoot root, std::string_view path, std::optional<std::string_view> valueName) const
    {
        // The order of the tests decides ties: a secret value name such as "ApiKey" under
        // Software\Policies goes to the secrets file, not to the policy file.
        if (root == RegistryRoot::CurrentUser)
            return HiveFile::User;
        if (valueName && isSecret(*valueName))
            return HiveFile::Secrets;
        if (isPolicyPath(path))
            return HiveFile::Policy;
        if (isStatePath(path))
            return HiveFile::State;
        return isOptionsPath(path) ? HiveFile::Options : HiveFile::Machine;
    }

    // Whether a key found in this file is read from it.
    bool keyBelongs(HiveFile file, const Hive::HiveKey& key) const
    {
        const HiveFileTraits& traits = traitsOf(file);
        // A key of the other root is never read from this file, whatever its path.
        if (key.root != traits.root)
            return false;
        if (traits.policyKeys == PolicyKeys::Any)
            return true;
        // For Excluded files a policy path fails, and for the Only file a path outside policies
        // fails.
        if (isPolicyPath(key.path) != (traits.policyKeys == PolicyKeys::Only))
            return false;
        if (file == HiveFile::Options)
            return isOptionsPath(key.path);
        if (file == HiveFile::State)
            return isStatePath(key.path);
        // Machine gives up options and state keys to their own files; Policy reaches this point
        // only with policy paths and passes.
        return file != HiveFile::Machine || (!isOptionsPath(key.path) && !isStatePath(key.path));
    }

    bool firstReport(const std::string& token) const
    {
        std::lock_guard lock(reportedMutex);
        // insert's second member is false for a token already present, so only the first caller
        // with a token gets true.
        return reported.insert(token).second;
    }

    void reportOnce(Reports& reports, const std::string& token, Severity severity, std::string text) const
    {
        if (firstReport(token))
            reports.add(severity, std::move(text));
    }

    // Keys and values that are well formed but sit in the wrong file.
    std::vector<Hive::HiveProblem> placementProblems(HiveFile file, const Hive::HiveDocument& doc) const
    {
        std::vector<Hive::HiveProblem> problems;
        for (const auto& [id, key] : doc.keys) {
            // A key of the wrong root is named with the file its root is read from, and its values
            // are not examined further.
            if (key.root != traitsOf(file).root) {
                problems.push_back({key.line, "keys of " + std::string(Hive::rootName(key.root)) + " are read from "
                                                  + (key.root == RegistryRoot::CurrentUser ? locations.userHive
                                                                                           : locations.machineHive)
                                                        .string()
                                                  + ", not from this file; this key is ignored"});
                continue;
            }
            if (!keyBelongs(file, key)) {
                std::string why;
                if (file == HiveFile::Options)
                    why = "only keys under HKEY_LOCAL_MACHINE\\" + std::string(OptionsHiveKey)
                          + " are read from this file; this key is ignored";
                else if (file == HiveFile::State)
                    why = "only the values the service stores itself are read from this file; this key is ignored";
                else if (file == HiveFile::Machine && isStatePath(key.path))
                    why = "the values the service stores itself are kept in " + locations.stateHive.string()
                          + "; this key is read from here only until the service has carried it over";
                else if (file == HiveFile::Policy)
                    why = "only keys under HKEY_LOCAL_MACHINE\\Software\\Policies are read from this file; "
                          "this key is ignored";
                else if (isPolicyPath(key.path))
                    why = "policy keys are read from " + locations.policyHive.string()
                          + ", not from this file; this key is ignored";
                else
                    why = "the settings of the Options dialog are read from " + locations.optionsHive.string()
                          + ", not from this file; this key is ignored";
                problems.push_back({key.line, std::move(why)});
                continue;
            }
            for (const auto& [folded, value] : key.values) {
                const bool secret = isSecret(value.name);
                // The secrets file holds only secret names; any other file except the user's own
                // must not hold them, so there they are ignored.
                if (file == HiveFile::Secrets && !secret)
                    problems.push_back({value.line, Hive::describeValue(value.name)
                                                        + " is not a secret and is not read from this file; it is ignored"});
                else if (file != HiveFile::Secrets && file != HiveFile::User && secret)
                    problems.push_back({value.line, Hive::describeValue(value.name) + " is a secret and is read only from "
                                                        + locations.secretsHive.string()
                                                        + "; it is ignored here (this file may be readable by others)"});
            }
        }
        return problems;
    }

    void reportProblems(Reports& reports, HiveFile file, const std::string& content,
                        std::vector<Hive::HiveProblem> problems, std::size_t unkept) const
    {
        if (problems.empty())
            return;
        const std::string path = pathOf(file).string();
        // The token joins path, size and a hash of the content, so unchanged content is reported
        // once, while an edit that changes the hash or size is reported again.
        const std::string token =
            path + "\n" + std::to_string(content.size()) + "\n" + std::to_string(std::hash<std::string>{}(content));
        if (!firstReport(token))
            return;
        // Sorted by line, so parse and placement problems interleave in file order; stable_sort
        // keeps the order of problems on the same line.
        std::stable_sort(problems.begin(), problems.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
        for (std::size_t i = 0; i < problems.size() && i < kMaxListedProblems; ++i) {
            const auto& p = problems[i];
            reports.add(Severity::Warning,
                        p.line ? path + ":" + std::to_string(p.line) + ": " + p.message : path + ": " + p.message);
        }
        // With 25 listed and 3 unkept problems, 20 are shown and the summary says 8 more are not
        // listed.
        if (problems.size() + unkept > kMaxListedProblems)
            reports.add(Severity::Warning, path + ": " + std::to_string(problems.size() + unkept - kMaxListedProblems)
                                               + " more problems in this file are not listed");
    }

    // Parses the open file, or takes the cached parse of the same content.
    std::shared_ptr<const Hive::ParsedHive> readOpenFile(HiveFile file, int fd, const struct stat& st,
                                                         Reports& reports) const
    {
        const std::string path = pathOf(file).string();
        // The identity comes from the caller's stat of this very descriptor, so the cache test and
        // the content read concern the same file.
        const auto identity = FileIdentity::of(st);
        {
            std::lock_guard lock(cacheMutex);
            const auto& slot = cache[static_cast<std::size_t>(file)];
            if (slot.identity == identity)
                return slot.parsed;
        }
        // The size is checked before reading, so a file over 1 MiB is never read into memory; it
        // reads as empty and cannot be preserved.
        if (st.st_size > kMaxHiveBytes) {
            reportOnce(reports, path + "\nsize", Severity::Warning,
                       path + " is larger than 1 MiB and is not a settings file Cartivo reads; it reads as empty");
            return emptyHive(false);
        }
        auto content = readAll(fd, kMaxHiveBytes);
        // More bytes than the limit means the file grew after its stat, which is reported as "it
        // keeps growing".
        if (!content || static_cast<off_t>(content->size()) > kMaxHiveBytes) {
            reportOnce(reports, path + "\nread", Severity::Warning,
                       path + " cannot be read (" + (content ? "it keeps growing" : errorText(errno))
                           + "); it reads as empty");
            return emptyHive(false);
        }
        auto parsed = std::make_shared<Hive::ParsedHive>(Hive::parseHive(*content));
        ++parses;
        // The problems are reported here and not kept with the cached parse.
        auto problems = std::exchange(parsed->problems, {});
        const auto placement = placementProblems(file, parsed->document);
        problems.insert(problems.end(), placement.begin(), placement.end());
        reportProblems(reports, file, *content, std::move(problems), parsed->unkeptProblems);

        std::shared_ptr<const Hive::ParsedHive> result = std::move(parsed);
        {
            std::lock_guard lock(cacheMutex);
            // The slot is filled only after the problems have been reported, under the lock again,
            // since another thread may have filled it meanwhile.
            cache[static_cast<std::size_t>(file)] = {identity, result};
        }
        // A big file's parse leaves many small blocks freed between the ones
        // kept: hand their pages back, so a file full of bad lines does not
        // keep the process's memory up for good.
        if (content->size() > kTrimAfterBytes)
            ::malloc_trim(0);
        return result;
    }

    // The file's current content for readers: empty when missing or unreadable.
    std::shared_ptr<const Hive::ParsedHive> load(HiveFile file, Reports& reports) const
    {
        const fs::path& path = pathOf(file);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int error = errno;
            // A missing file, or a missing folder on its path, is an ordinary empty hive that may
            // be written: no report and a preservable result.
            if (error != ENOENT && error != ENOTDIR)
                reportOnce(reports, path.string() + "\nstat\n" + std::to_string(error), Severity::Warning,
                           path.string() + " cannot be read (" + errorText(error) + "); it reads as empty");
            return emptyHive(true);
        }
        if (!S_ISREG(st.st_mode)) {
            reportOnce(reports, path.string() + "\ntype", Severity::Warning,
                       path.string() + " is not a regular file; it reads as empty");
            return emptyHive(false);
        }
        // Checked on every read: a chmod does not change the content's identity.
        // Secrets others could read may already be known to them; they are not
        // used (nor overwritten) until an administrator gives the file mode 0600.
        if (file == HiveFile::Secrets && (st.st_mode & 077) != 0) {
            reportOnce(reports, path.string() + "\nmode\n" + modeText(st.st_mode), Severity::Warning,
                       path.string() + " can be read or written by users other than its owner (mode "
                           + modeText(st.st_mode) + "); it is not read until it has mode 0600");
            return emptyHive(false);
        }
        {
            // Tested before open, so unchanged content costs only a stat.
            std::lock_guard lock(cacheMutex);
            const auto& slot = cache[static_cast<std::size_t>(file)];
            if (slot.identity == FileIdentity::of(st))
                return slot.parsed;
        }
        // Non-blocking so a FIFO put in the file's place cannot hang a reader.
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        // The file is checked again with fstat, because the path may have been replaced between
        // the stat and the open; from here on the identity comes from the open descriptor.
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            const int error = errno;
            // Only the service account can read the secrets; other users meet
            // this every time, so it is not worth a warning.
            const Severity severity =
                (file == HiveFile::Secrets && error == EACCES) ? Severity::Info : Severity::Warning;
            reportOnce(reports, path.string() + "\nopen\n" + std::to_string(error), severity,
                       path.string() + " cannot be read (" + errorText(error) + "); it reads as empty");
            return emptyHive(true);
        }
        if (!S_ISREG(st.st_mode)) {
            reportOnce(reports, path.string() + "\ntype", Severity::Warning,
                       path.string() + " is not a regular file; it reads as empty");
            return emptyHive(false);
        }
        return readOpenFile(file, fd.get(), st, reports);
    }

    // Applies change to the file's current content under its lock and
    // replaces the file atomically. change returns whether it changed anything.
    bool modify(HiveFile file, const std::function<bool(Hive::HiveDocument&)>& change, Reports& reports) const
    {
        const fs::path& path = pathOf(file);
        const HiveFileTraits& traits = traitsOf(file);
        // A bare file name has no parent, so its folder is the current directory.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        const std::string name = path.filename().string();
        const std::string where = path.string();
        auto fail = [&](const std::string& why) {
            reports.add(Severity::Error, where + ": " + why + "; the change is not stored");
            return false;
        };

        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) {
            if (errno != ENOENT)
                return fail("its folder cannot be opened (" + errorText(errno) + ")");
            Hive::HiveDocument nothing;
            // change is first tried on an empty document: a removal from a folder that does not
            // exist changes nothing and creates no folders.
            if (!change(nothing))
                return true; // nothing there, nothing to remove
            if (!makeFolders(folder, traits.folderMode))
                return fail("its folder cannot be created (" + errorText(errno) + ")");
            dir = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir)
                return fail("its folder cannot be opened (" + errorText(errno) + ")");
        }

        Fs::FileSystem& files = Fs::fileSystem();
        // The step's file call, its failure reported as `what` with the reason.
        const auto step = [&](const std::string& what, const auto& call) {
            try {
                call();
                return true;
            } catch (const std::system_error& e) {
                return fail(what + " (" + errorText(e.code().value()) + ")");
            }
        };

        // flock needs no more than a descriptor, so a lock file others can
        // open is a lock anyone can hold: only writers may open this one
        // (the owner, and the group where the group writes the file), and
        // nobody holds up a writer for longer than kLockWaitLimit.
        const std::string lockName = name + ".lock";
        // 0660 when the file's own mode gives its group write access (Options, 0664), otherwise
        // 0600.
        const mode_t lockMode = (traits.newFileMode & S_IWGRP) ? 0660 : 0600;
        Fd lock;
        // Each pass opens, checks and locks the lock file; a replaced or stale lock file sends the
        // loop round again, with at most three attempts.
        for (int attempt = 0;; ++attempt) {
            if (attempt == 3)
                return fail("its lock file " + lockName + " keeps being replaced");
            // O_NONBLOCK and O_NOCTTY keep a FIFO or terminal put at the lock's name from blocking
            // or taking over the writer; O_NOFOLLOW refuses a link with ELOOP.
            lock = Fd(::openat(dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                               lockMode));
            if (!lock)
                return fail(errno == ELOOP ? "its lock file " + lockName
                                                 + " is a symbolic link, and Cartivo does not follow symbolic links when it writes"
                                           : "its lock file " + lockName + " cannot be opened (" + errorText(errno) + ")");
            struct stat lockStat {};
            if (::fstat(lock.get(), &lockStat) != 0 || !S_ISREG(lockStat.st_mode))
                return fail("its lock file " + lockName + " is not a regular file");
            // Any bit beyond lockMode, for example 0666 against 0600, means others could hold the
            // lock, so a fresh file is put at the name and the loop starts over.
            if ((lockStat.st_mode & 07777 & ~lockMode) != 0) {
                // Others may already have it open: a new lock file takes its
                // place, and the old one locks nothing any more.
                if (!step("its lock file " + lockName + " may be opened by others and cannot be replaced", [&] {
                        Fs::ReplacementFile fresh(files, dir.get(), lockName, lockMode);
                        files.setPermissions(fresh.fd(), lockMode);
                        fresh.commit();
                    }))
                    return false;
                continue;
            }
            // fchmod only narrows toward lockMode for our own file; its failure is ignored,
            // because bits outside lockMode were already refused above.
            if ((lockStat.st_mode & 07777) != lockMode && lockStat.st_uid == ::geteuid())
                ::fchmod(lock.get(), lockMode); // the umask took the group's bits
            if (!Fs::lockExclusiveWithin(lock.get(), kLockWaitLimit)) {
                if (errno == EWOULDBLOCK)
                    return fail("its lock file " + lockName + " was held by another program for more than "
                                + std::to_string(kLockWaitLimit.count() / 1000) + " s");
                return fail("its lock file cannot be locked (" + errorText(errno) + ")");
            }
            // Still the lock at that name, not one replaced while we waited?
            struct stat named {};
            // Only when the name still leads to the inode that was locked does the loop end;
            // otherwise the lock was taken on a file no longer at the name.
            if (::fstatat(dir.get(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
                && named.st_dev == lockStat.st_dev && named.st_ino == lockStat.st_ino)
                break;
        }

        // Read again under the lock, so a value another process stored a
        // moment ago is part of what we write back.
        std::shared_ptr<const Hive::ParsedHive> current;
        std::optional<struct stat> existing;
        // O_NOFOLLOW makes a link at the file's name fail with ELOOP, so the write never goes
        // through a link.
        Fd currentFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!currentFd) {
            if (errno == ELOOP)
                return fail("it is a symbolic link, and Cartivo does not write through symbolic links");
            if (errno != ENOENT)
                return fail("it cannot be read (" + errorText(errno) + "), so it is left as it is");
            current = emptyHive(true);
        } else {
            struct stat st {};
            if (::fstat(currentFd.get(), &st) != 0)
                return fail("it cannot be read (" + errorText(errno) + "), so it is left as it is");
            if (!S_ISREG(st.st_mode))
                return fail("it is not a regular file, so it is left as it is");
            existing = st;
            // This may reuse the cached parse when another process has written nothing since this
            // one last read.
            current = readOpenFile(file, currentFd.get(), st, reports);
            if (!current->preservable)
                return fail("it could not be read completely, so it is left as it is");
        }

        // A private copy is changed, since cached parses are shared and const; the copy becomes
        // the cache entry after the write.
        auto document = std::make_shared<Hive::ParsedHive>();
        document->document = current->document;
        // A change that alters nothing writes nothing and still counts as success.
        if (!change(document->document))
            return true;
        const std::string text = Hive::formatHive(document->document);

        std::optional<Fs::ReplacementFile> temporary;
        try {
            // The temporary file is created with 0600 and gets its final mode only once its owner
            // has been set.
            temporary.emplace(files, dir.get(), name, 0600);
        } catch (const std::system_error& e) {
            if (e.code().value() == EEXIST)
                return fail("no unused temporary file name was found beside it");
            return fail("a temporary file cannot be created beside it (" + errorText(e.code().value()) + ")");
        }

        // The new file keeps the old one's owner and mode; the secrets file is
        // always made private to its owner.
        mode_t mode = existing ? (existing->st_mode & 07777) : traits.newFileMode;
        if (file == HiveFile::Secrets)
            mode = 0600;
        if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
            // Only possible for the superuser or a group member; otherwise
            // the file passes to the writer, as any editor would leave it.
            [[maybe_unused]] const int ignored = ::fchown(temporary->fd(), existing->st_uid, existing->st_gid);
        }
        // The order is mode, then content, then fsync, then commit; the short-circuit leaves the
        // old file in place after the first failed step.
        if (!step("the mode of the new file cannot be set", [&] { files.setPermissions(temporary->fd(), mode); })
            || !step("the new file cannot be written",
                     [&] {
                         files.writeAll(temporary->fd(), text);
                         files.sync(temporary->fd());
                     })
            || !step("the new file cannot take its place", [&] { temporary->commit(); }))
            return false;

        struct stat written {};
        // The cache is seeded with the written file's identity, so the next load takes this
        // document without parsing; when fstat fails the slot is left as it was.
        if (::fstat(temporary->fd(), &written) == 0) {
            std::lock_guard cacheLock(cacheMutex);
            cache[static_cast<std::size_t>(file)] = {FileIdentity::of(written), std::move(document)};
        }
        // The file is already in place at this point, but a failed folder sync is still reported
        // and returned as false.
        return step("the new file is in place but its folder cannot be flushed to disk", [&] { files.sync(dir.get()); });
    }
};

FileRegistry::FileRegistry(HiveLocations locations) : m_impl(std::make_unique<Impl>(std::move(locations))) {}

FileRegistry::~FileRegistry() = default;

const HiveLocations& FileRegistry::locations() const
{
    return m_impl->locations;
}

bool FileRegistry::isSecretValueName(std::string_view valueName) const
{
    return m_impl->isSecret(valueName);
}

std::uint64_t FileRegistry::parseCount() const
{
    // Counts actual parses only; cache hits and refusals of oversized files leave it unchanged.
    return m_impl->parses.load();
}

namespace {

// The checked form of a caller's key path and value name; the reason is kept
// for the report when either cannot be used.
struct Target {
    std::optional<std::string> path;
    std::string problem;
};

// Normalises the key path and validates the value name; an empty path option means refused, with
// the reason in problem.
Target checkTarget(std::string_view keyPath, std::optional<std::string_view> valueName)
{
    Target t;
    auto check = Hive::normalizeKeyPath(keyPath);
    if (!check.path) {
        t.problem = "the key path " + check.problem;
        return t;
    }
    if (valueName) {
        if (const std::string why = Hive::valueNameProblem(*valueName); !why.empty()) {
            t.problem = "the value name " + why;
            return t;
        }
    }
    t.path = std::move(check.path);
    return t;
}

// Any exception from body becomes failure. An exception with a message is logged as an error;
// logging that itself throws, and exceptions of other types, are dropped without a trace.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            diagnostic(Severity::Error, std::string("settings store: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return failure;
}

void reportRefused(std::string_view action, RegistryRoot root, const std::string& why)
{
    try {
        diagnostic(Severity::Error, std::string("settings store: cannot ") + std::string(action) + " under "
                                        + std::string(Hive::rootName(root)) + ": " + why);
    } catch (...) {
    }
}

} // namespace

std::size_t FileRegistry::carryOverState()
{
    return guarded(std::size_t{0}, [&] {
        Reports reports;
        // Returns 0 when no state hive is configured, since there is nowhere to carry values to.
        if (m_impl->locations.stateHive.empty())
            return std::size_t{0};
        const auto machine = m_impl->load(HiveFile::Machine, reports);
        std::vector<std::tuple<std::string, std::string, RegistryValue>> found;
        // The machine document is scanned directly, without keyBelongs, because state keys no
        // longer belong to machine.reg and would otherwise be skipped.
        for (const auto& [id, key] : machine->document.keys)
            if (key.root == RegistryRoot::LocalMachine && m_impl->isStatePath(key.path))
                for (const auto& [folded, value] : key.values)
                    found.emplace_back(key.path, value.name, value.value);
        if (found.empty())
            return std::size_t{0};
        std::size_t carried = 0;
        m_impl->modify(
            HiveFile::State,
            [&](Hive::HiveDocument& doc) {
                // A value the service already stored in state.reg is kept, so carrying over twice
                // adds nothing; the old entries are left in machine.reg.
                for (const auto& [path, name, value] : found) {
                    const Hive::HiveKey* key = doc.findKey(RegistryRoot::LocalMachine, path);
                    if (key && key->findValue(name))
                        continue; // the service's own value wins over the old one
                    if (doc.setValue(RegistryRoot::LocalMachine, path, name, value))
                        ++carried;
                }
                // Returning false when nothing was added makes modify skip the write entirely.
                return carried > 0;
            },
            reports);
        return carried;
    });
}

bool FileRegistry::keyExists(RegistryRoot root, std::string_view keyPath) const
{
    return guarded(false, [&] {
        const Target target = checkTarget(keyPath, std::nullopt);
        if (!target.path)
            return false;
        // The empty path is the root key, which always exists.
        if (target.path->empty())
            return true;
        const std::string folded = Hive::foldCase(*target.path);
        Reports reports;
        for (HiveFile file : Impl::filesOf(root)) {
            const auto parsed = m_impl->load(file, reports);
            // A key exists when any key read from the root's files is that key or lies below it,
            // so "Software" exists when only "Software\X" does.
            for (const auto& [id, key] : parsed->document.keys)
                if (m_impl->keyBelongs(file, key) && Hive::isSameOrBelow(id.second, folded))
                    return true;
        }
        return false;
    });
}

std::optional<RegistryValue> FileRegistry::queryValue(RegistryRoot root, std::string_view keyPath,
                                                      std::string_view valueName) const
{
    return guarded(std::optional<RegistryValue>{}, [&]() -> std::optional<RegistryValue> {
        const Target target = checkTarget(keyPath, valueName);
        if (!target.path)
            return std::nullopt;
        Reports reports;
        const HiveFile file = m_impl->route(root, *target.path, valueName);
        // Loads and searches a single file; keyBelongs is not consulted here, so the fallback
        // below can read state keys that have stayed in machine.reg.
        const auto find = [&](HiveFile in) -> std::optional<RegistryValue> {
            const auto parsed = m_impl->load(in, reports);
            const Hive::HiveKey* key = parsed->document.findKey(root, *target.path);
            const Hive::HiveValue* value = key ? key->findValue(valueName) : nullptr;
            return value ? std::optional<RegistryValue>(value->value) : std::nullopt;
        };
        if (auto value = find(file))
            return value;
        // An older installation kept these in machine.reg: read from there
        // until the service has stored a value of its own.
        if (file == HiveFile::State)
            return find(HiveFile::Machine);
        return std::nullopt;
    });
}

std::string FileRegistry::valueFile(RegistryRoot root, std::string_view keyPath, std::string_view valueName) const
{
    // Gives the file the value would be stored in, whether or not it exists yet, or an empty
    // string for an unusable path or name.
    return guarded(std::string{}, [&]() -> std::string {
        const Target target = checkTarget(keyPath, valueName);
        if (!target.path)
            return {};
        const HiveFile file = m_impl->route(root, *target.path, valueName);
        return m_impl->pathOf(file).string();
    });
}

bool FileRegistry::setValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                            const RegistryValue& value)
{
    return guarded(false, [&] {
        const Target target = checkTarget(keyPath, valueName);
        if (!target.path) {
            reportRefused("store a value", root, target.problem);
            return false;
        }
        Reports reports;
        // Routing sees the value name, so a secret goes to the secrets file even under a policy
        // path.
        return m_impl->modify(m_impl->route(root, *target.path, valueName),
                              [&](Hive::HiveDocument& doc) { return doc.setValue(root, *target.path, valueName, value); },
                              reports);
    });
}

bool FileRegistry::createKey(RegistryRoot root, std::string_view keyPath)
{
    return guarded(false, [&] {
        const Target target = checkTarget(keyPath, std::nullopt);
        if (!target.path) {
            reportRefused("create a key", root, target.problem);
            return false;
        }
        // An existing key, including one implied by a key below it, is not written again.
        if (keyExists(root, *target.path))
            return true;
        Reports reports;
        return m_impl->modify(m_impl->route(root, *target.path, std::nullopt),
                              [&](Hive::HiveDocument& doc) { return doc.createKey(root, *target.path); }, reports);
    });
}

bool FileRegistry::deleteValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName)
{
    return guarded(false, [&] {
        const Target target = checkTarget(keyPath, valueName);
        if (!target.path) {
            reportRefused("remove a value", root, target.problem);
            return false;
        }
        Reports reports;
        // A value is removed only from the file it routes to, not from every file of the root.
        return m_impl->modify(m_impl->route(root, *target.path, valueName),
                              [&](Hive::HiveDocument& doc) { return doc.deleteValue(root, *target.path, valueName); },
                              reports);
    });
}

Registry::StoreAccess FileRegistry::storeAccess(RegistryRoot root, std::string_view keyPath,
                                                std::string_view valueName) const
{
    // On an exception the answer is "not allowed" with a generic reason.
    return guarded(StoreAccess{false, {}, "the settings store cannot be checked"}, [&] {
        StoreAccess access;
        const Target target = checkTarget(keyPath, valueName);
        if (!target.path) {
            access.allowed = false;
            access.reason = target.problem;
            return access;
        }
        const fs::path& file = m_impl->pathOf(m_impl->route(root, *target.path, valueName));
        fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        struct stat st {};
        // A missing folder is created by the write: its nearest existing parent decides.
        while (::stat(folder.c_str(), &st) != 0 && folder.has_parent_path() && folder.parent_path() != folder)
            folder = folder.parent_path();
        if (struct group* entry = ::getgrgid(st.st_gid))
            access.group = entry->gr_name;
        else
            access.group = std::to_string(st.st_gid);
        const std::string user = Paths::currentUserName();
        // AT_EACCESS checks with the effective ids, the ones a write uses. A file that does not
        // exist yet is allowed; an existing file must also be readable, since modify reads it
        // before writing.
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            access.allowed = false;
            access.reason = folder.string() + " cannot be written by " + user + " (" + errorText(errno) + ")";
        } else if (::faccessat(AT_FDCWD, file.c_str(), F_OK, AT_EACCESS) == 0
                   && ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0) {
            access.allowed = false;
            access.reason = file.string() + " cannot be read by " + user + " (" + errorText(errno) + ")";
        }
        return access;
    });
}

bool FileRegistry::deleteKey(RegistryRoot root, std::string_view keyPath)
{
    return guarded(false, [&] {
        const Target target = checkTarget(keyPath, std::nullopt);
        if (!target.path || target.path->empty()) {
            reportRefused("remove a key", root, target.path ? "the root key cannot be removed" : target.problem);
            return false;
        }
        Reports reports;
        bool ok = true;
        // modify comes before && ok, so every file of the root is still attempted after one of
        // them fails.
        for (HiveFile file : Impl::filesOf(root))
            ok = m_impl->modify(file, [&](Hive::HiveDocument& doc) { return doc.deleteTree(root, *target.path); },
                                reports)
                 && ok;
        return ok;
    });
}

std::vector<std::string> FileRegistry::permissionWarnings() const
{
    return guarded(std::vector<std::string>{}, [&] {
        std::vector<std::string> warnings;
        const HiveLocations& l = m_impl->locations;
        std::vector<fs::path> places;
        // The user and options hives are not examined. Each folder is listed once, so files
        // sharing a folder produce a single warning for it.
        for (const fs::path* file : {&l.machineHive, &l.policyHive, &l.secretsHive, &l.stateHive}) {
            if (file->empty())
                continue;
            places.push_back(*file);
            const fs::path folder = file->parent_path();
            if (!folder.empty() && std::find(places.begin(), places.end(), folder) == places.end())
                places.push_back(folder);
        }
        for (const fs::path& place : places) {
            struct stat st {};
            // lstat looks at a link's own entry; any group or other write bit counts, so a folder
            // of mode 0775 is warned about.
            if (::lstat(place.c_str(), &st) != 0 || (st.st_mode & 022) == 0)
                continue;
            warnings.push_back(place.string() + " can be changed by users other than its owner (mode "
                               + modeText(st.st_mode) + "); any of them can change what Cartivo does");
        }
        return warnings;
    });
}

} // namespace Cartivo::Platform
