/*
 * Dock hints for window systems that cannot dock: both dock changes fail and the stored reason
 * says why.
 */
#include "platform/dock/DockHints.h"

namespace Cartivo::Platform {

namespace {

class UnavailableDockHints final : public DockHints {
public:
    explicit UnavailableDockHints(std::string reason) : m_reason(std::move(reason)) {}
    std::string unavailableReason() const override { return m_reason; }
    bool setDock(std::uint64_t, const StrutPartial&) override { return false; }
    bool clearDock(std::uint64_t) override { return false; }

private:
    std::string m_reason;
};

} // namespace

std::unique_ptr<DockHints> makeUnavailableDockHints(std::string reason)
{
    // An empty reason would make canDock() true, so a default reason keeps this object reporting
    // itself unavailable.
    if (reason.empty())
        reason = "this desktop cannot dock windows";
    return std::make_unique<UnavailableDockHints>(std::move(reason));
}

} // namespace Cartivo::Platform
