#pragma once
// Base of the power modules that talk in command frames (vt, cv): the host
// writes one output report, the module answers with one input report. The
// reports are not numbered (id byte 0). A battery pack stands behind the
// answers. The model can be told to answer badly, so the host's failure
// paths can be shown:
//   set SLOT misbehave unknown-model|bad-selftest|bad-fault|silent|short|none
// silent: no answer at all; short: every answer cut to its first bytes;
// the others are family-specific (a family refuses what it cannot do).

#include "sim/model/BatteryPack.h"
#include "sim/model/DeviceModel.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Cartivo::Sim {

enum class Misbehaviour { None, UnknownModel, BadSelfTest, BadFault, Silent, Short };

// The name of a misbehaviour as `set` takes it, and back (nullopt: unknown).
std::string_view misbehaviourName(Misbehaviour misbehaviour);
std::optional<Misbehaviour> misbehaviourNamed(std::string_view name);

class CommandFrameModel : public DeviceModel {
public:
    // Input and output reports carry reportBytes data bytes each.
    CommandFrameModel(std::uint8_t reportBytes, BatteryPack battery);

    std::vector<std::uint8_t> reportDescriptor() const override;
    std::optional<std::vector<std::uint8_t>> getFeature(std::uint8_t) override { return std::nullopt; }
    bool setFeature(std::uint8_t, std::span<const std::uint8_t>) override { return false; }
    // Takes a command; its answer (if any) is queued as an input report.
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override;

    void advance(std::chrono::milliseconds elapsed) override;
    // The battery's names, then the family's (setFamilyValue).
    void setValue(std::string_view name, double value) override;
    // "misbehave", then the family's (setFamilyText).
    void setText(std::string_view name, std::string_view text) override;
    std::vector<std::string> valueNames() const override;

    Misbehaviour misbehaviour() const { return m_misbehaviour; }
    const BatteryPack& battery() const { return m_battery; }
    BatteryPack& battery() { return m_battery; }
    std::uint8_t reportBytes() const { return m_reportBytes; }
    // Commands taken and answers sent so far.
    int commands() const { return m_commands; }

protected:
    // The answer's data bytes (after the id byte) to one command (data
    // bytes after the id byte), or nullopt when the module does not answer.
    virtual std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> command) = 0;
    // How many data bytes a short answer keeps.
    virtual std::size_t shortAnswerBytes() const = 0;
    // Whether the family can play the misbehaviour.
    virtual bool canMisbehave(Misbehaviour misbehaviour) const = 0;
    virtual void setFamilyValue(std::string_view name, double value);
    virtual void setFamilyText(std::string_view name, std::string_view text);
    virtual std::vector<std::string> familyValueNames() const = 0;
    // Called after model time passed.
    virtual void advanced() {}

private:
    std::uint8_t m_reportBytes;
    BatteryPack m_battery;
    Misbehaviour m_misbehaviour = Misbehaviour::None;
    int m_commands = 0;
};

} // namespace Cartivo::Sim
