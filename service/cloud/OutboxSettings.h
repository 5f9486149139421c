#pragma once
// The outbox's limits: two dword values under
// HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo\Cloud, each with a policy twin
// under ...\Software\Policies\Norvane\Cartivo\Cloud that wins when it is
// there. They are not among the 87 settings of the table (the configuration
// dump stays as it is).
//
//   OutboxMaxEvents   events waiting at most      1 .. 10000000, default 100000
//   OutboxMaxSizeMB   their size at most, in MiB  1 .. 4096,     default 64

#include "service/cloud/Outbox.h"

#include <string>
#include <vector>

namespace Cartivo::Cloud {

struct OutboxSettings {
    OutboxLimits limits;
    // One warning for each value that is there but unusable (not a dword, or
    // out of range); its default is used instead.
    std::vector<std::string> problems;
};

// Reads the two values from the process's registry. Never throws.
OutboxSettings readOutboxSettings();

} // namespace Cartivo::Cloud
