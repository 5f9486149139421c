#pragma once
// The frames spoken on the simulator's socket (SOCK_SEQPACKET: one frame per
// message). docs/simulator.md describes the layout byte by byte.
//
// Every frame starts with a type byte and a 32-bit request id (little-endian,
// as every number in a frame). A client sends requests with ids of its
// choice; the simulator answers each with a reply of type (request | 0x80)
// and the same id, whose first payload byte is a status. Events (input
// reports, hot-plug, a handle lost to an unplug) carry id 0.
//
// Decoding never trusts a length: every read is checked against the frame and
// a bad frame gives FrameError.

#include "platform/hid/DeviceNotification.h"
#include "platform/hid/HidBus.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo::Sim::Protocol {

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FrameType : std::uint8_t {
    // requests
    Enumerate = 0x01,
    Open = 0x02,
    Close = 0x03,
    GetFeature = 0x04,
    SetFeature = 0x05,
    WriteOutput = 0x06,
    GetString = 0x07,
    Control = 0x08,
    Subscribe = 0x09,
    Hello = 0x0A,        // names the connection's session: reply u32 session, u64 key
    AttachEvents = 0x0B, // this connection receives the events of that session
    // events
    InputReport = 0xC0,
    DeviceChange = 0xC1,
    HandleLost = 0xC2,
    ProtocolError = 0xC3,
};
inline constexpr std::uint8_t ReplyFlag = 0x80;

enum class Status : std::uint8_t {
    Ok = 0,
    Failed = 1,     // the device refused or is gone
    BadRequest = 2, // the request could not be decoded; payload is a text
};

// Largest frame either side sends or accepts.
inline constexpr std::size_t MaxFrame = 64 * 1024;

struct Request {
    FrameType type = FrameType::Enumerate;
    std::uint32_t id = 0;
    std::uint32_t handle = 0;            // Close, GetFeature, SetFeature, WriteOutput, GetString
    std::string path;                    // Open
    std::uint16_t length = 0;            // GetFeature: buffer length, id byte included
    std::uint8_t reportId = 0;           // GetFeature
    std::uint8_t stringIndex = 0;        // GetString
    std::vector<std::uint8_t> report;    // SetFeature, WriteOutput: id byte first
    std::vector<std::string> words;      // Control
    std::uint32_t session = 0;           // AttachEvents
    std::uint64_t key = 0;               // AttachEvents
};

struct HelloReply {
    std::uint32_t session = 0;
    std::uint64_t key = 0;
};

struct OpenReply {
    std::uint32_t handle = 0;
    Platform::HidAttributes attributes;
    std::optional<Platform::HidReportLengths> lengths;
};

// A frame from the simulator, split into its parts; the payload of a reply
// is decoded by the decode...Reply function of its request type.
struct ServerFrame {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    bool isReply() const { return (type & 0xC0) == ReplyFlag; }
    FrameType requestType() const { return static_cast<FrameType>(type & ~ReplyFlag); }
    Status status = Status::Ok;          // replies
    std::vector<std::uint8_t> payload;   // replies: after the status byte
    std::uint32_t handle = 0;            // InputReport, HandleLost
    std::vector<std::uint8_t> report;    // InputReport
    Platform::DeviceNotification notification; // DeviceChange
    std::string text;                    // ProtocolError
};

// Requests (client side encodes, simulator decodes).
std::vector<std::uint8_t> encodeRequest(const Request& request);
Request decodeRequest(std::span<const std::uint8_t> frame);

// Replies (simulator encodes).
std::vector<std::uint8_t> encodeReply(FrameType request, std::uint32_t id, Status status,
                                      std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> encodeEnumerateReply(std::uint32_t id, const std::vector<Platform::HidDeviceInfo>& devices);
std::vector<std::uint8_t> encodeOpenReply(std::uint32_t id, const OpenReply& reply);
std::vector<std::uint8_t> encodeFeatureReply(std::uint32_t id, std::span<const std::uint8_t> report);
std::vector<std::uint8_t> encodeStringReply(std::uint32_t id, const std::u16string& text);
std::vector<std::uint8_t> encodeHelloReply(std::uint32_t id, const HelloReply& reply);
std::vector<std::uint8_t> encodeTextReply(FrameType request, std::uint32_t id, Status status, const std::string& text);

// Events (simulator encodes).
std::vector<std::uint8_t> encodeInputReport(std::uint32_t handle, std::span<const std::uint8_t> report);
std::vector<std::uint8_t> encodeDeviceChange(const Platform::DeviceNotification& notification);
std::vector<std::uint8_t> encodeHandleLost(std::uint32_t handle);
// id: the request the error answers when it is known (its type was not), else 0.
std::vector<std::uint8_t> encodeProtocolError(const std::string& text, std::uint32_t id = 0);
// Whether type is a request type this protocol knows.
bool isRequestType(std::uint8_t type);

// Client side decoding.
ServerFrame decodeServerFrame(std::span<const std::uint8_t> frame);
std::vector<Platform::HidDeviceInfo> decodeEnumerateReply(std::span<const std::uint8_t> payload);
OpenReply decodeOpenReply(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> decodeFeatureReply(std::span<const std::uint8_t> payload);
std::u16string decodeStringReply(std::span<const std::uint8_t> payload);
HelloReply decodeHelloReply(std::span<const std::uint8_t> payload);
std::string decodeTextReply(std::span<const std::uint8_t> payload);

} // namespace Cartivo::Sim::Protocol
