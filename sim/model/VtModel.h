#pragma once
// The VT power module (vendor 0x09ae, product 0x0001) as the simulator plays
// it: 8-byte command frames ":" LETTER [parameter] CHECK CR in, answers
// LETTER value... out, in ASCII hexadecimal where the frame description says
// so. A 12 V lead-acid battery stands behind it. Besides the battery's
// values it takes "modelDigit" (0-4: the nominal AC model it reports; 2 to 4
// give input readings in units of 1.917 V), "unitId", "selfTest" (0-5),
// "emergencyOff" (0/1) and the texts "firmware" (6 characters) and
// "protocol" (2). It plays every misbehaviour.

#include "sim/model/CommandFrameModel.h"

#include <string>

namespace Cartivo::Sim {

class VtModel : public CommandFrameModel {
public:
    static constexpr std::uint16_t VendorId = 0x09ae;
    static constexpr std::uint16_t ProductId = 0x0001;
    static constexpr std::uint8_t ReportBytes = 8;

    VtModel();

    std::string_view kind() const override { return "vt"; }
    std::uint16_t vendorId() const override { return VendorId; }
    std::uint16_t productId() const override { return ProductId; }
    std::string describe() const override;

    // State, for tests and status.
    int modelDigit() const { return m_modelDigit; }
    std::uint16_t unitId() const { return m_unitId; }
    int preDelay() const { return m_preDelay; }
    int relay() const { return m_relay; }
    int nvrByte() const { return m_nvr; }
    int timedCommands() const { return m_timedCommands; }
    // The lowest and highest AC reading since the last 'Z'.
    int lowestReading() const { return m_lowestReading; }
    int highestReading() const { return m_highestReading; }

protected:
    std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> command) override;
    std::size_t shortAnswerBytes() const override { return 1; }
    bool canMisbehave(Misbehaviour) const override { return true; }
    void setFamilyValue(std::string_view name, double value) override;
    void setFamilyText(std::string_view name, std::string_view text) override;
    std::vector<std::string> familyValueNames() const override;
    void advanced() override;

private:
    // The input voltage as the module reports it (volts, or 1.917 V units).
    int acReading() const;
    int temperatureAdc() const;
    std::vector<std::uint8_t> stateAnswer() const;
    std::vector<std::uint8_t> loadAnswer() const;

    int m_modelDigit = 1;
    std::uint16_t m_unitId = 1;
    int m_selfTest = 1;
    bool m_emergencyOff = false;
    std::string m_firmware = "700312";
    std::string m_protocol = "01";
    int m_preDelay = 20;
    int m_relay = 0;
    int m_nvr = -1;
    int m_timedCommands = 0;
    int m_lowestReading = 0;
    int m_highestReading = 0;
};

} // namespace Cartivo::Sim
