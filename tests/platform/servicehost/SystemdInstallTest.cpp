/*
 * Checks the text the installer generates for systemd units, tmpfiles, sysusers and udev, along
 * with the file and process helpers it installs with. Unit text is built from a sample ServiceUnit
 * and checked line by line with hasLine, once for the real root and once for another root. On the
 * real root, systemd's own state, log and runtime directories are used. The other root gets
 * CARTIVO_ROOT and explicit writable paths instead. File tests run under a TempRoot, and the
 * expected layout paths show installLayout placing files under it.
 */
#include "platform/servicehost/SystemdInstall.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Cartivo::Platform {
namespace {

// Unit filled with fixed values; only the root varies between tests.
ServiceUnit sampleUnit(const std::filesystem::path& root)
{
    ServiceUnit unit;
    unit.unitName = "cartivo.service";
    unit.description = "Monitors Cartivo unit and records polled parameters to history data store.";
    unit.executable = "/opt/norvane/cartivo/bin/CartivoService";
    unit.account = "cartivo";
    unit.root = root;
    return unit;
}

// Matches a whole line: the prefixed newline lets the first line match, and the required trailing
// newline means the last line must end with one. For example, in "A=1\nB=2\n" the line "B=2" is
// found, but "B=" is not.
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(SystemdInstallTest, UnitOnTheRealRootUsesTheServiceFolders)
{
    const std::string text = unitFileText(sampleUnit("/"));
    // Each line must appear whole. Among them, reload sends SIGHUP to the main pid, which
    // ControlDispatcher maps to control 130.
    for (const char* line : {
             "Description=Monitors Cartivo unit and records polled parameters to history data store.",
             "Type=notify",
             "ExecStart=\"/opt/norvane/cartivo/bin/CartivoService\"",
             "User=cartivo",
             "Group=cartivo",
             "NoNewPrivileges=yes",
             "ProtectSystem=strict",
             "ProtectHome=yes",
             "PrivateTmp=yes",
             "DevicePolicy=closed",
             "DeviceAllow=char-hidraw rw",
             "DeviceAllow=char-usb_device rw",
             "StateDirectory=cartivo",
             "LogsDirectory=cartivo",
             "RuntimeDirectory=cartivo",
             "ReadWritePaths=-/etc/cartivo/options",
             "CapabilityBoundingSet=CAP_SYS_PTRACE",
             "AmbientCapabilities=CAP_SYS_PTRACE",
             "ExecReload=/bin/kill -HUP $MAINPID",
             "StateDirectoryMode=0755",
             "UMask=0022",
             "SystemCallFilter=@system-service",
             "RemoveIPC=yes",
             "PrivateMounts=yes",
             "ProcSubset=pid",
         })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    // On the real root the unit sets no CARTIVO_ROOT.
    EXPECT_EQ(text.find("CARTIVO_ROOT"), std::string::npos);
    // Only the Options folder of /etc is the service's to write.
    EXPECT_FALSE(hasLine(text, "ReadWritePaths=-/etc/cartivo")) << text;
}

TEST(SystemdInstallTest, TmpfilesGiveUsersTheStateToReadAndTheServiceToWrite)
{
    const std::string text = tmpfilesText("cartivo", "cartivo-users");
    // Mode 2775 sets the setgid bit, so files made in options take the cartivo-users group. State
    // folders are world readable at 0755, while logs stay at 0750.
    for (const char* line : {"d /var/lib/cartivo 0755 cartivo cartivo -", "d /var/lib/cartivo/history 0755 cartivo cartivo -",
                             "d /var/log/cartivo 0750 cartivo cartivo -", "d /etc/cartivo 0755 root root -",
                             "d /etc/cartivo/options 2775 cartivo cartivo-users -"})
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
}

TEST(SystemdInstallTest, UnitUnderAnotherRootWritesThere)
{
    // A root containing a space checks quoting, and every path under it is wrapped in double
    // quotes. StateDirectory is left out because it would point under the real /var/lib rather
    // than the root.
    const std::string text = unitFileText(sampleUnit("/srv/cart root"));
    EXPECT_TRUE(hasLine(text, "Environment=\"CARTIVO_ROOT=/srv/cart root\""));
    EXPECT_TRUE(hasLine(text, "ReadWritePaths=-\"/srv/cart root/etc/cartivo/options\""));
    EXPECT_TRUE(hasLine(text, "ReadWritePaths=-\"/srv/cart root/var/lib/cartivo\""));
    EXPECT_TRUE(hasLine(text, "ReadWritePaths=-\"/srv/cart root/run/cartivo\""));
    EXPECT_FALSE(hasLine(text, "StateDirectory=cartivo"));
}

TEST(SystemdInstallTest, UnitWordsAreQuotedAgainstExpansion)
{
    EXPECT_EQ(quoteUnitWord("/opt/a b/x"), "\"/opt/a b/x\"");
    // Inside the quotes % becomes %% and $ becomes $$, so systemd expands neither specifiers nor
    // variables. The quote and the backslash are each escaped with a backslash.
    EXPECT_EQ(quoteUnitWord("100%$HOME\"\\"), "\"100%%$$HOME\\\"\\\\\"");
}

TEST(SystemdInstallTest, UdevRulesGiveTheGroupEveryDevice)
{
    // Ids are written as four lower-case hex digits, so 0x09ae becomes "09ae". The test checks the
    // hidraw rule for the first device and the usb_device rule for the second.
    const UsbDeviceId devices[] = {{0x09ae, 0x3105, "QD32"}, {0x2047, 0x0971, "QD33"}};
    const std::string text = udevRulesText(devices, "cartivo");
    EXPECT_TRUE(hasLine(text, "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"09ae\", ATTRS{idProduct}==\"3105\", "
                              "GROUP=\"cartivo\", MODE=\"0660\""));
    EXPECT_TRUE(hasLine(text, "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"2047\", "
                              "ATTR{idProduct}==\"0971\", GROUP=\"cartivo\", MODE=\"0660\""));
}

TEST(SystemdInstallTest, SysusersDeclaresASystemUser)
{
    // Without a group name only the user line is expected; with one, a g line is added for it.
    EXPECT_TRUE(hasLine(sysusersText("cartivo", "Cartivo service"), "u cartivo - \"Cartivo service\" - -"));
    const std::string withGroup = sysusersText("cartivo", "Cartivo service", "cartivo-users");
    EXPECT_TRUE(hasLine(withGroup, "u cartivo - \"Cartivo service\" - -"));
    EXPECT_TRUE(hasLine(withGroup, "g cartivo-users -"));
}

TEST(SystemdInstallTest, SharedSettingsFolderIsHandedToTheServiceAndTheGroup)
{
    Cartivo::Test::TempRoot root;
    const auto file = root / "etc/cartivo/options/options.reg";
    bool handedOver = true;
    // When not run as root, the folder is still created but ownership cannot change, so the call
    // returns 0 with handedOver false.
    if (::geteuid() != 0) {
        EXPECT_EQ(prepareSharedSettingsFile(file, "root", "root", &handedOver), 0);
        EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
        EXPECT_FALSE(handedOver) << "only the superuser can hand the folder over";
        return;
    }
    // The file starts at 0600 so the test can see its mode widened to 0664.
    Cartivo::Test::writeFile(root / "etc/cartivo/options/options.reg", "Windows Registry Editor Version 5.00\n");
    ::chmod(file.c_str(), 0600);
    // daemon and its group exist on every Debian system; the names only have to resolve.
    ASSERT_EQ(prepareSharedSettingsFile(file, "daemon", "daemon", &handedOver), 0);
    EXPECT_TRUE(handedOver);
    struct stat folder {};
    struct stat stored {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(file.c_str(), &stored), 0);
    // 2775 on the folder and 0664 on the file let the group write. The file's owner and group must
    // match the folder's.
    EXPECT_EQ(folder.st_mode & 07777, 02775u);
    EXPECT_EQ(stored.st_mode & 07777, 0664u);
    EXPECT_NE(folder.st_uid, 0u);
    EXPECT_EQ(stored.st_uid, folder.st_uid);
    EXPECT_EQ(stored.st_gid, folder.st_gid);
    // An unknown user is not an error: the call still returns 0, only without handing the folder
    // over.
    EXPECT_EQ(prepareSharedSettingsFile(file, "no-such-user-cartivo", "daemon", &handedOver), 0);
    EXPECT_FALSE(handedOver);
}

TEST(SystemdInstallTest, FilesAreWrittenUnderTheRootAndRemoved)
{
    Cartivo::Test::TempRoot root;
    const auto layout = installLayout("cartivo.service");
    // installLayout resolves paths under the active TempRoot.
    EXPECT_EQ(layout.unitFile, root / "etc/systemd/system/cartivo.service");
    EXPECT_EQ(layout.udevRulesFile, root / "etc/udev/rules.d/70-cartivo.rules");
    ASSERT_EQ(writeInstallFile(layout.unitFile, "[Unit]\n"), 0);
    EXPECT_EQ(Cartivo::Test::readFile(layout.unitFile), "[Unit]\n");
    struct stat st {};
    ASSERT_EQ(::stat(layout.unitFile.c_str(), &st), 0);
    // Written install files get mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(removeInstallFile(layout.unitFile), 0);
    EXPECT_FALSE(std::filesystem::exists(layout.unitFile));
    EXPECT_EQ(removeInstallFile(layout.unitFile), 0); // already gone is fine
    EXPECT_FALSE(actsOnRunningSystem());              // never under a test root
}

TEST(SystemdInstallTest, AFileInPlaceOfTheFolderIsReported)
{
    Cartivo::Test::TempRoot root;
    // A plain file where etc/systemd should be must make both the folder check and the write
    // return nonzero.
    Cartivo::Test::writeFile(root / "etc/systemd", "not a folder");
    EXPECT_NE(checkWritableFolder(root / "etc/systemd/system"), 0);
    EXPECT_NE(writeInstallFile(root / "etc/systemd/system/cartivo.service", "x"), 0);
}

TEST(SystemdInstallTest, ProcessesRunWithoutAShell)
{
    // succeeded() holds for exit status 0, and started is false when the program is never run.
    EXPECT_TRUE(runProcess({"/bin/true"}).succeeded());
    const auto failed = runProcess({"/bin/false"});
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.exitCode, 1);
    // A relative program is refused rather than looked up.
    EXPECT_FALSE(runProcess({"true"}).started);
    // Arguments reach the program as they are: no word splitting, no shell.
    EXPECT_TRUE(runProcess({"/usr/bin/test", "a; exit 0", "=", "a; exit 0"}).succeeded());
    // The single word "a b" compared with "a" is false, so exit code 1 shows that no splitting
    // happened.
    EXPECT_EQ(runProcess({"/usr/bin/test", "a b", "=", "a"}).exitCode, 1);
}

} // namespace
} // namespace Cartivo::Platform
