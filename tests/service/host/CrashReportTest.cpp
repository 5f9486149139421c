/*
 * Checks three pure pieces of the crash report without crashing anything: the text chosen for a
 * signal and its code, the parsing of the report writer's own argument list, and the log lines
 * built from a parsed CrashDump. Each test feeds fixed values and compares exact strings, so a
 * change to any wording of the report shows up here.
 */
#include "service/host/CrashReport.h"

#include "platform/crash/CrashDump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace Cartivo::Service {
namespace {

// Only the SIGSEGV codes, BUS_ADRALN and the integer and float divide-by-zero codes get their own
// text; every other pair in the table, SIGABRT with code 0 among them, falls back to "unknown
// exception.".
TEST(CrashReportTest, SignalsAreDescribedAsTheirExceptions)
{
    struct Case {
        int signal;
        int code;
        std::string_view text;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, "access violation."},
        {SIGSEGV, SEGV_ACCERR, "access violation."},
        {SIGBUS, BUS_ADRALN, "datatype misalignment."},
        {SIGBUS, BUS_ADRERR, "unknown exception."},
        {SIGFPE, FPE_INTDIV, "floating-point divide by zero."},
        {SIGFPE, FPE_FLTDIV, "floating-point divide by zero."},
        {SIGFPE, FPE_FLTOVF, "unknown exception."},
        {SIGILL, ILL_ILLOPC, "unknown exception."},
        {SIGABRT, 0, "unknown exception."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crashDescription(c.signal, c.code), c.text) << c.signal << "/" << c.code;
}

TEST(CrashReportTest, TheWriterTakesItsOptionsAndExactlyDumpAndOutcome)
{
    const auto full = parseCrashWriterArguments({"--log-file", "/var/log/s.log", "--log-level", "2", "d.dmp", "-5"});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->logFile, "/var/log/s.log");
    EXPECT_EQ(full->level, 2);
    EXPECT_EQ(full->dumpPath, "d.dmp");
    EXPECT_EQ(full->outcome, -5);

    const auto odd = parseCrashWriterArguments({"d.dmp", "x", "--log-level", "99999999999", "--log-file"});
    ASSERT_FALSE(odd); // "--log-file" without a value is a third positional word
    // A level that is not a number keeps the default of 1, and an outcome word that is not a
    // number gives 0 instead of failing the parse.
    const auto defaults = parseCrashWriterArguments({"--log-level", "high", "d.dmp", "x"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->level, 1);
    EXPECT_EQ(defaults->outcome, 0);
    EXPECT_EQ(defaults->logFile, "");

    EXPECT_FALSE(parseCrashWriterArguments({}));
    EXPECT_FALSE(parseCrashWriterArguments({"d.dmp"}));
    EXPECT_FALSE(parseCrashWriterArguments({"a", "b", "c"}));
}

TEST(CrashReportTest, TheReportLinesCarryTheFixedTexts)
{
    Platform::Crash::CrashDump dump;
    dump.signal = SIGSEGV;
    dump.signalCode = SEGV_MAPERR;
    dump.instructionAddress = 0x401000;
    dump.faultAddress = 0;
    dump.stackAddress = 0x7000;
    // The stack image covers 0x7000 to 0x7040; the frame pointer 0x7010 sits 0x10 into it, where
    // the saved next frame pointer 0x7020 lies, with the return address 0x401234 eight bytes above
    // it, as the third line expects.
    dump.stack.assign(64, 0);
    const std::uint64_t next = 0x7020;
    const std::uint64_t ret = 0x401234;
    std::memcpy(dump.stack.data() + 0x10, &next, 8);
    std::memcpy(dump.stack.data() + 0x18, &ret, 8);
    dump.framePointer = 0x7010;

    const auto lines = crashReportLines(dump, "/var/lib/cartivo/x.dmp", 0, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Wrote crash dump to file /var/lib/cartivo/x.dmp (error 0)");
    EXPECT_EQ(lines[1], "An unhandled exception occured in the Cartivo Client Service: access violation.\nError code "
                        "11\nAddress 0x401000\nFlags 1");
    EXPECT_EQ(lines[2].rfind("Fault Occurred at 0x401000", 0), 0u);
    EXPECT_NE(lines[2].find("\n0 called from 0x401234"), std::string::npos);

    dump.framePointer = 0;
    const auto failed = crashReportLines(dump, "/x.dmp", -2147024883, false);
    ASSERT_EQ(failed.size(), 2u); // no frame chain without a frame pointer
    EXPECT_EQ(failed[0], "Failed to write crash dump to file /x.dmp (error -2147024883)");
}

} // namespace
} // namespace Cartivo::Service
