#pragma once
// How large the service's log file and the JSON-lines event log may grow and
// how many rotated files of each are kept: four dword values under
// HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo\Logging, each with a policy
// twin under ...\Software\Policies\Norvane\Cartivo\Logging that wins when it
// is there. They are not among the 87 settings of the table (the
// configuration dump stays as it is).
//
//   LogFileMaxSizeKB        the log file's limit in KiB      1 .. 1048576, default 10240
//   LogFileBackups          rotated log files kept           1 .. 99,      default 5
//   EventLogFileMaxSizeKB   the event log file's limit, KiB  1 .. 1048576, default 10240
//   EventLogFileBackups     rotated event log files kept     1 .. 99,      default 5

#include <string>
#include <vector>

#include "platform/eventlog/FileRotation.h"

namespace Cartivo {

struct LogRotationSettings {
    Platform::FileRotation logFile;
    Platform::FileRotation eventLog;
    // One warning for each value that is there but unusable (not a dword, or
    // out of range); its default is used instead. A missing value takes its
    // default without a word.
    std::vector<std::string> problems;
};

// Reads the four values from the process's registry. Never throws.
LogRotationSettings readLogRotationSettings();

} // namespace Cartivo
