// Fuzzes the reading of the cloud's answers: any body either fails to parse
// or fills the Configuration provider within its text limit and gives one
// decimal PIN text per PIN, never a crash.

#include "common/state/Providers.h"
#include "service/cloud/CloudMessages.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Cartivo;
    const std::string body(reinterpret_cast<const char*>(data), size);

    Cart::ConfigurationResponse configuration;
    if (configuration.ParseFromString(body)) {
        StateProvider& provider = configurationProvider();
        Cloud::applyConfigurationResponse(configuration, provider);
        for (int index : {ConfigurationIndex::CartName, ConfigurationIndex::Organization, ConfigurationIndex::Group,
                          ConfigurationIndex::LatestCartivoVersion}) {
            if (provider.parameter(index).value().text().size() > ParameterValue::MaxTextLength)
                std::abort();
        }
    }

    Cart::PinResponse pins;
    if (pins.ParseFromString(body)) {
        const auto texts = Cloud::pinTexts(pins);
        if (texts.size() != static_cast<std::size_t>(pins.pins_size()))
            std::abort();
        for (const std::string& text : texts) {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos
                || (text.size() > 1 && text[0] == '0'))
                std::abort();
        }
    }
    return 0;
}
