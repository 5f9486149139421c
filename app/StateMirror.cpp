#include "app/StateMirror.h"

#include "common/pipe/StateText.h"
#include "common/state/Providers.h"

#include <array>
#include <exception>

namespace Cartivo::App {

MirrorResult applyStateText(std::string_view text)
{
    MirrorResult result;
    if (text.empty())
        return result;
    int type = 0;
    try {
        type = readStateText(text);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    if (providerOfType(type) == nullptr) {
        result.error = type == 0 ? "The state text names no state provider." : "The state text names an unknown state provider type.";
        return result;
    }
    result.updated = static_cast<ProviderType>(type);
    return result;
}

void resetMirrorToNotConnected(CartNameOnReset cartNameOnReset)
{
    Parameter& cartName = configurationProvider().parameter(ConfigurationIndex::CartName);
    const std::string savedName(cartName.value().text());
    const std::array<StateProvider*, 6> order{&networkStatusProvider(), &cartConfigurationProvider(),
                                              &configurationProvider(),  &powerProvider(),
                                              &drawerStatus6Provider(),  &drawerStatus15Provider()};
    for (StateProvider* provider : order) {
        ResetToNotConnected(*provider);
        // The reset turns the Bool at index 13 on because that is the Power
        // provider's PS ("on battery"); elsewhere index 13 is a drawer fault or
        // a network flag, which must read "off" while nothing is connected.
        constexpr int PowerSourceIndex = PowerIndex::PS;
        if (provider != &powerProvider() && provider->parameterCount() > PowerSourceIndex &&
            provider->parameter(PowerSourceIndex).kind() == ValueKind::Bool)
            provider->parameter(PowerSourceIndex).setBool(false);
    }
    if (cartNameOnReset == CartNameOnReset::Keep)
        cartName.setString(savedName);
}

} // namespace Cartivo::App
