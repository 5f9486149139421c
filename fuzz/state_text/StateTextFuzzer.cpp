// Fuzzes the state-text reader the application runs on every text from the
// pipe. Beyond "never crashes": the only error it may raise is the type-none
// error; it returns a type it read; and the escaping of a field always reads
// back to the field.
#include "common/pipe/StateText.h"
#include "common/state/Providers.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Cartivo;

// A mirror of the seven providers, as the application keeps.
struct Mirror {
    Mirror()
    {
        for (int type = 1; type <= 7; ++type) {
            const StateProvider& own = *providerOfType(type);
            const std::vector<ParameterDescription> table(own.descriptor().begin(), own.descriptor().end());
            providers[static_cast<std::size_t>(type - 1)] =
                std::make_unique<StateProvider>(static_cast<ProviderType>(type), table);
        }
    }
    StateProvider* lookup(int type)
    {
        return type >= 1 && type <= 7 ? providers[static_cast<std::size_t>(type - 1)].get() : nullptr;
    }
    std::array<std::unique_ptr<StateProvider>, 7> providers;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Mirror mirror;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const int type = readStateText(text, [](int t) { return mirror.lookup(t); });
        if (text.empty() && type != 0)
            std::abort();
        if (type != 0 && text.find("StateType:") == std::string_view::npos)
            std::abort(); // a type can only come from a type field
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), "Cannot get a state provider of type none.") != 0)
            std::abort();
    }

    if (decodeStateField(encodeStateField(text)) != text)
        std::abort();
    const std::string encoded = encodeStateField(text);
    if (encoded.find_first_of(":;") != std::string::npos)
        std::abort();
    return 0;
}
