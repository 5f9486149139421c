// Fuzzes the reading of update-server answers: parsing with DTDs refused and
// the walk to VersionChange and Download. Any input must give a result with
// its matching output, never a crash or a hang.

#include "updatecore/UpdateAnswer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Cartivo::UpdateCore::CheckResult;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto outcome = Cartivo::UpdateCore::evaluateAnswer(body);
    switch (outcome.result) {
    case CheckResult::NoNewerVersion:
        if (outcome.output != Cartivo::UpdateCore::kNoNewerVersionText) std::abort();
        break;
    case CheckResult::NewerVersion:
        if (!outcome.output) std::abort();
        break;
    case CheckResult::Failed:
    case CheckResult::Refused:
        if (outcome.output) std::abort();
        break;
    default:
        std::abort();
    }
    return 0;
}
