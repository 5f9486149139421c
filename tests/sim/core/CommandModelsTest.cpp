// The command-frame power models (vt, cv) against their frame descriptions,
// and their scenario files.
#include "sim/core/Scenario.h"
#include "sim/model/CvModel.h"
#include "sim/model/ModelRegistry.h"
#include "sim/model/VtModel.h"

#include "platform/clock/FakeClock.h"
#include "platform/hid/ReportDescriptor.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>


using namespace Cartivo;
using namespace Cartivo::Sim;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes a frame and returns the one answer (id byte first), or nothing.
std::optional<Bytes> roundTrip(DeviceModel& model, Bytes frame)
{
    // Every frame is zero-padded to 64 bytes whatever the model, so both models must tolerate
    // trailing zeros past their own frame length.
    frame.resize(64, 0);
    // Report id 0 is used because these models' reports are unnumbered.
    EXPECT_TRUE(model.writeOutput(0, frame));
    auto answers = model.takeInputReports();
    EXPECT_LE(answers.size(), 1u);
    if (answers.empty())
        return std::nullopt;
    // The answer keeps its leading id byte, so the tests index fields from 1 and an 8-byte vt
    // frame comes back as 9 bytes.
    return answers.front();
}

// Builds ':' + letter + parameters + check byte + CR, where the check byte is the bitwise NOT of
// the 8-bit sum of the letter and parameters. For example, 'D' (0x44) gives the check byte 0xBB.
Bytes vtFrame(char letter, Bytes parameter = {})
{
    Bytes frame{':', static_cast<std::uint8_t>(letter)};
    std::uint8_t sum = static_cast<std::uint8_t>(letter);
    for (const auto byte : parameter) {
        frame.push_back(byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    frame.push_back(static_cast<std::uint8_t>(~sum));
    frame.push_back(0x0d);
    return frame;
}

std::string ascii(const Bytes& answer, std::size_t from, std::size_t count)
{
    return std::string(answer.begin() + static_cast<std::ptrdiff_t>(from),
                       answer.begin() + static_cast<std::ptrdiff_t>(from + count));
}

} // namespace

TEST(CommandModels, ReportsAreUnnumberedAndAsLongAsTheFrames)
{
    // Both models must describe unnumbered input and output reports one byte longer than their
    // frames, for example 8 + 1 = 9 for vt, and no feature reports.
    for (const auto& [kind, bytes] : {std::pair{"vt", 8}, std::pair{"cv", 64}}) {
        const auto model = createModel(kind);
        const auto summary = Platform::parseReportDescriptor(model->reportDescriptor());
        EXPECT_FALSE(summary.numbered) << kind;
        EXPECT_EQ(summary.lengths.input, bytes + 1) << kind;
        EXPECT_EQ(summary.lengths.output, bytes + 1) << kind;
        EXPECT_EQ(summary.lengths.feature, 0) << kind;
    }
}

TEST(VtModel, AnswersCommandFramesAndIgnoresDamagedOnes)
{
    VtModel vt;
    vt.setValue("inputVoltage", 118);
    auto answer = roundTrip(vt, vtFrame('D'));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 9u);
    EXPECT_EQ((*answer)[1], 'D');
    // 118 = 0x76, sent as two ASCII hex digits.
    EXPECT_EQ(ascii(*answer, 2, 2), "76") << "118 V in hexadecimal";
    EXPECT_EQ(ascii(*answer, 4, 2), "7F") << "12.7 V in tenths";

    answer = roundTrip(vt, vtFrame('J', {0x01, 0x02}));
    ASSERT_TRUE(answer);
    // The two parameter bytes set the unit id high byte first: {0x01, 0x02} gives 0x0102.
    EXPECT_EQ(vt.unitId(), 0x0102);
    answer = roundTrip(vt, vtFrame('U'));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[2], 0x01);
    EXPECT_EQ((*answer)[3], 0x02);

    auto damaged = vtFrame('Q');
    // Index 2 is the check byte of a frame with no parameters; flipping it makes the check fail,
    // and the model answers with nothing rather than an error frame.
    damaged[2] ^= 0xff;
    EXPECT_FALSE(roundTrip(vt, damaged)) << "wrong check byte";
    EXPECT_FALSE(roundTrip(vt, vtFrame('Y'))) << "no such command";
    // 0xae is the correct check byte for 'Q' (~0x51), so only the missing ':' start makes this
    // frame wrong.
    EXPECT_FALSE(roundTrip(vt, {'Q', 0xae, 0x0d})) << "no frame start";

    vt.setValue("modelDigit", 2);
    vt.setValue("inputVoltage", 230);
    answer = roundTrip(vt, vtFrame('D'));
    ASSERT_TRUE(answer);
    // 230 / 1.917 ≈ 120 = 0x78.
    EXPECT_EQ(ascii(*answer, 2, 2), "78") << "230 V in units of 1.917 V";
}

TEST(VtModel, MisbehavioursChangeTheAnswers)
{
    VtModel vt;
    struct Case {
        const char* misbehaviour;
        char letter;
        std::size_t at;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"unknown-model", 'V', 2, '7'},
        {"bad-selftest", 'S', 3, 'x'},
        {"bad-fault", 'S', 4, '9'},
    };
    for (const auto& c : cases) {
        // Each case replaces the misbehaviour set by the one before, so the cases do not stack.
        vt.setText("misbehave", c.misbehaviour);
        const auto answer = roundTrip(vt, vtFrame(c.letter));
        ASSERT_TRUE(answer) << c.misbehaviour;
        EXPECT_EQ((*answer)[c.at], c.expected) << c.misbehaviour;
    }
    vt.setText("misbehave", "silent");
    EXPECT_FALSE(roundTrip(vt, vtFrame('V')));
    vt.setText("misbehave", "short");
    const auto cut = roundTrip(vt, vtFrame('F'));
    ASSERT_TRUE(cut);
    // The short answer keeps only the id byte and the echoed letter.
    EXPECT_EQ(*cut, (Bytes{0, 'F'}));
    vt.setText("misbehave", "none");
    EXPECT_EQ(roundTrip(vt, vtFrame('V'))->size(), 9u);
    // An unknown misbehaviour name, a model digit of 5, a non-integer self-test value and a
    // seven-character firmware text are each rejected with ModelError.
    EXPECT_THROW(vt.setText("misbehave", "loud"), ModelError);
    EXPECT_THROW(vt.setValue("modelDigit", 5), ModelError);
    EXPECT_THROW(vt.setValue("selfTest", 1.5), ModelError);
    EXPECT_THROW(vt.setText("firmware", "1234567"), ModelError);
}

TEST(CvModel, AnswersRegistersAsDigits)
{
    CvModel cv;
    cv.setValue("inputVoltage", 120.5);
    cv.setValue("charge", 50);
    cv.setValue("ac", 0);
    struct Case {
        std::uint8_t page;
        std::uint8_t code;
        std::string value;
    };
    const Case cases[] = {
        {0x84, 48, "0000"},        // no AC
        {0x85, 102, "0500"},       // 50.0 %
        {0x84, 54, "0250"},        // 25.0 C
        {0x84, 103, "0000"},       // no over-temperature alarm
        {0x85, 107, "0000"},       // cycles
        {0x84, 252, "CV22 1.04.07"},
    };
    for (const auto& c : cases) {
        // The frame is {operation, page, register, 0}, where 1 reads and, as the write below
        // shows, 0 writes; the answer holds the status at [1], echoes page and register at [2] and
        // [3], and carries digits from [5].
        const auto answer = roundTrip(cv, {1, c.page, c.code, 0});
        ASSERT_TRUE(answer) << int(c.code);
        ASSERT_EQ(answer->size(), 65u);
        EXPECT_EQ((*answer)[1], 0) << "status";
        EXPECT_EQ((*answer)[2], c.page);
        EXPECT_EQ((*answer)[3], c.code);
        EXPECT_EQ(ascii(*answer, 5, c.value.size()), c.value) << int(c.code);
    }
    const auto unknown = roundTrip(cv, {1, 0x85, 200, 0});
    ASSERT_TRUE(unknown);
    // A register the model lacks is still answered, with status 3 instead of silence.
    EXPECT_EQ((*unknown)[1], 3) << "nothing to say about a register it lacks";

    const auto written = roundTrip(cv, {0, 0x85, 107, 0, '0', '0', '5', '0'});
    ASSERT_TRUE(written);
    // The digits "0050" read as 005.0, which is 5 cycles.
    EXPECT_EQ(cv.battery().cycles(), 5u) << "written as ddd.d";

    cv.setText("misbehave", "bad-fault");
    EXPECT_EQ(ascii(*roundTrip(cv, {1, 0x84, 97, 0}), 5, 2), "??");
    cv.setText("misbehave", "short");
    // The short answer stops at 5 bytes, just before the value digits that start at index 5.
    EXPECT_EQ(roundTrip(cv, {1, 0x84, 48, 0})->size(), 5u);
    // The cv model refuses these misbehaviours, which the vt model accepts.
    for (const char* refused : {"unknown-model", "bad-selftest"})
        EXPECT_THROW(cv.setText("misbehave", refused), ModelError) << refused;
}

TEST(CommandModels, TheirScenariosBuildTheCartAndPlayEveryStep)
{
    struct Case {
        const char* file;
        const char* model;
        std::uint16_t vendor;
        std::uint16_t product;
    };
    const Case cases[] = {{"vt-cart.json", "vt", 0x09ae, 0x0001}, {"cv-cart.json", "cv", 0x1b14, 0x07d7}};
    for (const auto& c : cases) {
        const auto scenario = loadScenarioFile(Cartivo::Test::sourceDir() / "sim" / "scenarios" / c.file);
        ASSERT_EQ(scenario.devices.size(), 1u) << c.file;
        EXPECT_EQ(scenario.devices[0].model, c.model);
        // A fake clock means no real time passes; the steps run back to back through control, and
        // step.at appears only in failure messages.
        Platform::FakeClock clock;
        Simulator simulator(clock);
        applyScenario(simulator, scenario);
        const auto devices = simulator.enumerate();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0], (Platform::HidDeviceInfo{"sim:power", c.vendor, c.product}));
        bool acOff = false;
        for (const auto& step : scenario.timeline) {
            const auto result = simulator.control(step.command);
            EXPECT_TRUE(result.ok) << c.file << " at " << step.at << ": " << result.text;
            // Each scenario's timeline must include at least one step that turns AC off.
            acOff |= step.command == std::vector<std::string>{"ac", "off"};
        }
        EXPECT_TRUE(acOff) << c.file;
    }
}
