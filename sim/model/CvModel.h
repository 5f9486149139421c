#pragma once
// The CV power module (vendor 0x1b14, product 0x07d7) as the simulator plays
// it: 64-byte frames NODATA PAGE CODE INDEX data... in, STATUS PAGE CODE
// INDEX value... out, registers in pages 0x84 and 0x85 with values as ASCII
// digits (decimal ddd.d, four-digit integers, time as hours and minutes) or
// text, and a cart id block written and echoed in five packets. A 24 V
// battery stands behind it. Besides the battery's values it takes the
// alarms "chargerFault", "inverterFault", "batteryFault", "bbcNotConnected",
// "bbcFault" (0/1), "bbcAlarmAbsent" (1: register 118 answers no value) and
// the texts "firmware" (13 characters) and "cartId". Over-temperature and
// overload alarms follow the temperature (above 50 C) and the load (above
// 100 %). It plays the misbehaviours silent, short and bad-fault (alarm
// registers answer something that is not digits).

#include "sim/model/CommandFrameModel.h"

#include <array>
#include <string>

namespace Cartivo::Sim {

class CvModel : public CommandFrameModel {
public:
    static constexpr std::uint16_t VendorId = 0x1b14;
    static constexpr std::uint16_t ProductId = 0x07d7;
    static constexpr std::uint8_t ReportBytes = 64;
    static constexpr std::size_t CartIdLength = 256;

    CvModel();

    std::string_view kind() const override { return "cv"; }
    std::uint16_t vendorId() const override { return VendorId; }
    std::uint16_t productId() const override { return ProductId; }
    std::string describe() const override;

    // The cart id block up to its first zero byte.
    std::string cartId() const;

protected:
    std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> command) override;
    std::size_t shortAnswerBytes() const override { return 4; }
    bool canMisbehave(Misbehaviour misbehaviour) const override;
    void setFamilyValue(std::string_view name, double value) override;
    void setFamilyText(std::string_view name, std::string_view text) override;
    std::vector<std::string> familyValueNames() const override;

private:
    // The value bytes of a register the module reads out; nullopt for a
    // register it does not have.
    std::optional<std::vector<std::uint8_t>> readRegister(std::uint8_t page, std::uint8_t code) const;
    std::optional<int> alarm(std::uint8_t page, std::uint8_t code) const;

    std::array<std::uint8_t, CartIdLength> m_cartId{};
    std::string m_firmware = "CV22 1.04.07";
    bool m_chargerFault = false;
    bool m_inverterFault = false;
    bool m_batteryFault = false;
    bool m_bbcNotConnected = false;
    bool m_bbcFault = false;
    bool m_bbcAlarmAbsent = false;
};

} // namespace Cartivo::Sim
