// Crashes on purpose, on a worker thread, through the service's crash
// handler: "cartivo_crash_probe segv|fpe|abort". The handler starts this
// program again as the report writer ("--crash-report ...").
#include "service/host/CrashReport.h"

#include "common/log/Log.h"
#include "common/settings/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile int g_zero = 0;
// An address no mapping covers, read at run time so the compiler cannot see
// the fault coming.
volatile std::uintptr_t g_badAddress = 0x10;

[[gnu::noinline]] void segfaultHere()
{
    *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

[[gnu::noinline]] int divideHere()
{
    return 100 / g_zero;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == Cartivo::Service::CrashReportArgument)
        return Cartivo::Service::runCrashReportWriter(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args.empty()) {
        std::cerr << "usage: cartivo_crash_probe segv|fpe|abort\n";
        return 2;
    }
    ConfigureFileLog(std::string(Cartivo::configParameter(Cartivo::ConfigIndex::LogFilePath).value().text()));
    Cartivo::Service::installServiceCrashHandler();
    Cartivo::Service::updateCrashWriterLog(Cartivo::Logger::instance().filePath(), 1);
    const std::string kind = args[0];
    std::thread worker([&kind] {
        if (kind == "segv")
            segfaultHere();
        else if (kind == "fpe")
            std::cout << divideHere();
        else
            std::abort();
    });
    worker.join();
    return 0;
}
