#pragma once
// The process's two drawer translators, each created with its driver on
// first use and kept for the life of the process.

#include "service/drawer/QD31DrawerTranslator.h"
#include "service/drawer/QD33DrawerTranslator.h"

QD31DrawerTranslator* GetQD31Translator();
QD33DrawerTranslator* GetQD33Translator();

namespace Ald {
// The valid PINs of the list, in order. Each invalid one is dropped before
// anything reaches the unit; the log gets the count and the positions, never
// the PINs.
std::vector<std::string> validPins(const std::vector<std::string>& pins, PinFamily family);
} // namespace Ald
