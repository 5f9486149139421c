/*
 * Runs one update check as a fixed sequence of steps, each able to end it early with its own
 * result. The network is reached only after the request is built, the address accepted and the
 * request reparsed as XML.
 */
#include "updatecore/UpdateCheck.h"

#include "updatecore/HttpsPost.h"
#include "updatecore/SafeXml.h"
#include "updatecore/UpdateAnswer.h"

#include <string>

namespace Cartivo::UpdateCore {

CheckOutcome checkForUpdate(std::string_view serverAddress, const UnitIdentity& unit)
{
    // id and pcFirmware may be empty; the other fields being empty ends the check quietly, not as
    // an error.
    if (serverAddress.empty() || unit.type.empty() || unit.number.empty() || unit.revision.empty()) {
        return {CheckResult::NoNewerVersion, std::nullopt};
    }

    std::string request;
    try {
        request = buildRequest(unit);
    } catch (const InvalidFieldError&) {
        return {CheckResult::Refused, std::nullopt};
    } catch (const RequestTooLongError&) {
        return {CheckResult::Refused, std::nullopt};
    }

    Poco::URI address;
    try {
        address = parseServerAddress(serverAddress);
    } catch (const AddressRefusedError&) {
        return {CheckResult::Failed, std::nullopt};
    }

    try {
        // The parsed document is discarded; only whether parsing throws matters.
        parseUntrustedXml(request);
    } catch (const XmlRefusedError&) {
        return {CheckResult::Refused, std::nullopt};
    }

    std::string answer;
    try {
        // The exchange gets the same kMaxAnswerSize that evaluateAnswer checks the answer against.
        answer = postXml(address, request, PostLimits{kMaxAnswerSize});
    } catch (const ExchangeError&) {
        return {CheckResult::Failed, std::nullopt};
    }
    return evaluateAnswer(answer);
}

} // namespace Cartivo::UpdateCore
