// Fuzzes what a drawer controller's input reports go through on the reader
// thread: the event decoders of both families, the 0x65 expansion, the
// translators' conversion, and the QD33 PIN record and row status decoders.
// Beyond "never crashes": the only errors are DrawerError (a report too
// short or a bad field) and std::invalid_argument (not an event code); an
// expansion gives drawers 1 to 6; a converted QD33 event shows a PIN of at
// least four digits whenever the report carried one.
#include "service/drawer/AldProtocol.h"
#include "service/drawer/QD31DrawerTranslator.h"
#include "service/drawer/QD33DrawerTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QD31DrawerTranslator qd31;
    static QD33DrawerTranslator qd33;
    if (size == 0)
        return 0;
    const bool family31 = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> report(data + 1, size - 1);
    try {
        if (family31) {
            for (const auto& event : Ald::expandQd31Event(Ald::decodeQd31Event(report))) {
                if (event.code == 0x65 || event.code == 0x6f)
                    if (event.value < 1 || event.value > 6)
                        std::abort();
                qd31.Convert(event);
            }
        } else {
            const auto event = Ald::decodeQd33Event(report);
            const auto record = qd33.Convert(event);
            if (record && !event.pin.empty() && record->pin.size() < 4)
                std::abort();
        }
    } catch (const DrawerError&) {
    } catch (const std::invalid_argument&) {
    }
    try {
        Ald::decodeQd33PinRecord(report, 0);
    } catch (const DrawerError&) {
    }
    for (const auto byte : report)
        Ald::decodeQd33RowStatus(byte);
    return 0;
}
