/*
 * Holds the process-wide translator accessors and the PIN filter both translators apply before
 * PINs reach a driver.
 */
#include "service/drawer/DrawerTranslators.h"

#include "common/log/Log.h"

// Built on the first call with the default constructor arguments; initialising the function-local
// static is thread-safe, and the object is never deleted.
QD31DrawerTranslator* GetQD31Translator()
{
    static QD31DrawerTranslator* translator = new QD31DrawerTranslator();
    return translator;
}

QD33DrawerTranslator* GetQD33Translator()
{
    static QD33DrawerTranslator* translator = new QD33DrawerTranslator();
    return translator;
}

namespace Ald {

// Keeps the valid PINs in order. For the log, only the first 10 drops are listed by 1-based
// position and reason, e.g. 12 bad PINs list ten and end with "; ...".
std::vector<std::string> validPins(const std::vector<std::string>& pins, PinFamily family)
{
    std::vector<std::string> valid;
    valid.reserve(pins.size());
    std::string positions;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (auto problem = pinProblem(pins[i], family)) {
            ++dropped;
            if (dropped <= 10)
                positions += (positions.empty() ? "" : "; ") + std::to_string(i + 1) + ": " + *problem;
            continue;
        }
        valid.push_back(pins[i]);
    }
    if (dropped > 0)
        LogWarning(std::string(family == PinFamily::Qd33 ? "QD33" : "QD31") + " SetPins: dropped "
                   + std::to_string(dropped) + " invalid PIN(s) of " + std::to_string(pins.size())
                   + " before sending the list (position: reason; " + positions + (dropped > 10 ? "; ..." : "")
                   + ")");
    return valid;
}

} // namespace Ald
