/*
 * Converts requests, replies and events to byte frames and back. Writer appends little-endian
 * numbers and length-prefixed fields to a buffer that always opens with the type byte and 32-bit
 * id, and take() refuses a frame over MaxFrame. Reader walks a span with a cursor, checks every
 * read against what is left, and end() rejects trailing bytes. The client encodes requests and the
 * simulator decodes them with decodeRequest. Replies and events travel the other way:
 * decodeServerFrame splits off the header, and the decode...Reply function for the request type
 * parses the stored reply payload.
 */
#include "sim/protocol/Frames.h"

namespace Cartivo::Sim::Protocol {

namespace {

// Frames leaving through take() and frames arriving at decodeRequest or decodeServerFrame both
// pass through here, so neither side builds or accepts more than MaxFrame bytes.
void checkSize(std::span<const std::uint8_t> frame)
{
    if (frame.size() > MaxFrame)
        throw FrameError("frame longer than " + std::to_string(MaxFrame) + " bytes");
}

class Writer {
public:
    // Every frame starts with this 5-byte header. A reply adds a status byte after it, which is
    // why decodeServerFrame takes a reply's payload from offset 6.
    Writer(std::uint8_t type, std::uint32_t id)
    {
        u8(type);
        u32(id);
    }
    Writer& u8(std::uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    // Low byte first, so u16(0x1234) appends 0x34 then 0x12. u32 and u64 write their low half
    // first in the same way, which makes every number little-endian.
    Writer& u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        return u8(static_cast<std::uint8_t>(v >> 8));
    }
    Writer& u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        return u16(static_cast<std::uint16_t>(v >> 16));
    }
    Writer& u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Writes a 2-byte length prefix followed by the bytes. A field of 65536 bytes or more cannot
    // be expressed in the prefix, so it is refused instead of being written with a wrapped length.
    Writer& bytes16(std::span<const std::uint8_t> data)
    {
        if (data.size() > 0xffff)
            throw FrameError("field longer than 65535 bytes");
        u16(static_cast<std::uint16_t>(data.size()));
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    Writer& text16(const std::string& text)
    {
        // Copies the string's chars as raw bytes, with no change of encoding.
        return bytes16(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    Writer& text32(const std::string& text)
    {
        // Writes a 4-byte length and then the whole text. An oversized text cannot pass, because
        // take() then finds the buffer over MaxFrame.
        u32(static_cast<std::uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    Writer& raw(std::span<const std::uint8_t> data)
    {
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    std::vector<std::uint8_t> take()
    {
        // The buffer is moved out, so each Writer yields one frame.
        checkSize(m_bytes);
        return std::move(m_bytes);
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Holds only a view of the frame. Spans returned by bytes() point into the caller's buffer, and
// bytes16 and text16 copy out of it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}
    std::uint8_t u8()
    {
        need(1);
        return m_data[m_pos++];
    }
    std::uint16_t u16()
    {
        // The low byte goes into a named variable first because the order in which two u8() calls
        // inside one expression run is unspecified. Reading both inline could swap the bytes.
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        return low | (static_cast<std::uint64_t>(u32()) << 32);
    }
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        need(count);
        const auto out = m_data.subspan(m_pos, count);
        m_pos += count;
        return out;
    }
    std::vector<std::uint8_t> bytes16()
    {
        // Reads the 2-byte length, then exactly that many bytes. need() throws if the frame holds
        // fewer.
        const auto data = bytes(u16());
        return {data.begin(), data.end()};
    }
    std::string text16()
    {
        const auto data = bytes(u16());
        return {data.begin(), data.end()};
    }
    std::string text32()
    {
        const std::uint32_t size = u32();
        const auto data = bytes(size);
        return {data.begin(), data.end()};
    }
    void end() const
    {
        // Runs after a complete parse, so a frame longer than its fields describe is an error and
        // is not silently ignored.
        if (m_pos != m_data.size())
            throw FrameError(std::to_string(m_data.size() - m_pos) + " unexpected bytes at the end of the frame");
    }

private:
    void need(std::size_t count) const
    {
        // Subtracts m_pos from the size instead of adding count to m_pos. m_pos never exceeds the
        // size, so a huge count, such as a text32 length of 0xffffffff, cannot overflow the check.
        if (m_data.size() - m_pos < count)
            throw FrameError("frame too short: needs " + std::to_string(m_pos + count) + " bytes, has "
                             + std::to_string(m_data.size()));
    }
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

std::uint8_t code(FrameType type)
{
    return static_cast<std::uint8_t>(type);
}

// A reply frame so far: the request's type with the reply flag, its id and
// the status.
Writer replyWriter(FrameType request, std::uint32_t id, Status status = Status::Ok)
{
    // The reply type is the request code with 0x80 set, so GetFeature 0x04 is answered with 0x84.
    // The status byte follows the header.
    Writer w(static_cast<std::uint8_t>(code(request) | ReplyFlag), id);
    w.u8(static_cast<std::uint8_t>(status));
    return w;
}

} // namespace

std::vector<std::uint8_t> encodeRequest(const Request& request)
{
    // Fields are appended in the order decodeRequest reads them. Enumerate, Subscribe and Hello
    // have no body and are just the 5-byte header.
    Writer w(code(request.type), request.id);
    switch (request.type) {
    case FrameType::Enumerate:
    case FrameType::Subscribe:
    case FrameType::Hello:
        break;
    case FrameType::AttachEvents:
        w.u32(request.session).u64(request.key);
        break;
    case FrameType::Open:
        w.text16(request.path);
        break;
    case FrameType::Close:
        w.u32(request.handle);
        break;
    case FrameType::GetFeature:
        // length is the buffer size the caller offers, with the report id byte included.
        // decodeRequest rejects 0.
        w.u32(request.handle).u16(request.length).u8(request.reportId);
        break;
    case FrameType::SetFeature:
    case FrameType::WriteOutput:
        w.u32(request.handle).bytes16(request.report);
        break;
    case FrameType::GetString:
        w.u32(request.handle).u8(request.stringIndex);
        break;
    case FrameType::Control:
        // The word count travels in one byte, so more than 255 words cannot be encoded.
        if (request.words.size() > 255)
            throw FrameError("a control command has at most 255 words");
        w.u8(static_cast<std::uint8_t>(request.words.size()));
        for (const auto& word : request.words)
            w.text16(word);
        break;
    default:
        // Event types and unknown codes are not requests.
        throw FrameError("not a request type: " + std::to_string(code(request.type)));
    }
    return w.take();
}

Request decodeRequest(std::span<const std::uint8_t> frame)
{
    checkSize(frame);
    Reader r(frame);
    Request request;
    // The raw byte is kept so that the error for an unknown type can show its number.
    const std::uint8_t type = r.u8();
    request.id = r.u32();
    request.type = static_cast<FrameType>(type);
    switch (request.type) {
    case FrameType::Enumerate:
    case FrameType::Subscribe:
    case FrameType::Hello:
        break;
    case FrameType::AttachEvents:
        request.session = r.u32();
        request.key = r.u64();
        break;
    case FrameType::Open:
        request.path = r.text16();
        break;
    case FrameType::Close:
        request.handle = r.u32();
        break;
    case FrameType::GetFeature:
        request.handle = r.u32();
        request.length = r.u16();
        request.reportId = r.u8();
        // A buffer of length 0 could not even hold the report id byte.
        if (request.length == 0)
            throw FrameError("feature report length 0");
        break;
    case FrameType::SetFeature:
    case FrameType::WriteOutput:
        request.handle = r.u32();
        request.report = r.bytes16();
        // The first byte of the report is its id, so an empty report has nothing to send.
        if (request.report.empty())
            throw FrameError("empty report");
        break;
    case FrameType::GetString:
        request.handle = r.u32();
        request.stringIndex = r.u8();
        break;
    case FrameType::Control: {
        const std::uint8_t count = r.u8();
        // count is at most 255, so the 8-bit loop counter always reaches it.
        for (std::uint8_t i = 0; i < count; ++i)
            request.words.push_back(r.text16());
        break;
    }
    default:
        throw FrameError("unknown request type " + std::to_string(type));
    }
    // The whole frame must be used up. For example, a Close frame with extra bytes after the
    // handle throws here.
    r.end();
    return request;
}

std::vector<std::uint8_t> encodeReply(FrameType request, std::uint32_t id, Status status,
                                      std::span<const std::uint8_t> payload)
{
    // The payload is appended raw, without a length prefix. The receiver takes everything after
    // the status byte.
    Writer w = replyWriter(request, id, status);
    w.raw(payload);
    return w.take();
}

std::vector<std::uint8_t> encodeEnumerateReply(std::uint32_t id, const std::vector<Platform::HidDeviceInfo>& devices)
{
    Writer w = replyWriter(FrameType::Enumerate, id);
    // Per device: vendor id, product id, then the path as text16. decodeEnumerateReply reads the
    // same order.
    w.u16(static_cast<std::uint16_t>(devices.size()));
    for (const auto& device : devices)
        w.u16(device.vendorId).u16(device.productId).text16(device.path);
    return w.take();
}

std::vector<std::uint8_t> encodeOpenReply(std::uint32_t id, const OpenReply& reply)
{
    Writer w = replyWriter(FrameType::Open, id);
    w.u32(reply.handle);
    w.u16(reply.attributes.vendorId).u16(reply.attributes.productId).u16(reply.attributes.versionNumber);
    // The three lengths are written even when absent, taken from a default-constructed
    // HidReportLengths. That gives the payload a fixed 17 bytes (4 + 6 + 1 + 6), and the flag byte
    // tells whether they count.
    w.u8(reply.lengths ? 1 : 0);
    const auto lengths = reply.lengths.value_or(Platform::HidReportLengths{});
    w.u16(lengths.feature).u16(lengths.input).u16(lengths.output);
    return w.take();
}

std::vector<std::uint8_t> encodeFeatureReply(std::uint32_t id, std::span<const std::uint8_t> report)
{
    Writer w = replyWriter(FrameType::GetFeature, id);
    w.bytes16(report);
    return w.take();
}

std::vector<std::uint8_t> encodeStringReply(std::uint32_t id, const std::u16string& text)
{
    Writer w = replyWriter(FrameType::GetString, id);
    // The count is in UTF-16 code units, each sent as a little-endian u16, so u"AB" becomes 02 00
    // 41 00 42 00.
    if (text.size() > 0xffff)
        throw FrameError("string too long");
    w.u16(static_cast<std::uint16_t>(text.size()));
    for (const char16_t unit : text)
        w.u16(static_cast<std::uint16_t>(unit));
    return w.take();
}

std::vector<std::uint8_t> encodeHelloReply(std::uint32_t id, const HelloReply& reply)
{
    Writer w = replyWriter(FrameType::Hello, id);
    w.u32(reply.session).u64(reply.key);
    return w.take();
}

std::vector<std::uint8_t> encodeTextReply(FrameType request, std::uint32_t id, Status status, const std::string& text)
{
    Writer w = replyWriter(request, id, status);
    w.text32(text);
    return w.take();
}

std::vector<std::uint8_t> encodeInputReport(std::uint32_t handle, std::span<const std::uint8_t> report)
{
    // Events carry id 0 because they answer no request.
    Writer w(code(FrameType::InputReport), 0);
    w.u32(handle).bytes16(report);
    return w.take();
}

std::vector<std::uint8_t> encodeDeviceChange(const Platform::DeviceNotification& notification)
{
    Writer w(code(FrameType::DeviceChange), 0);
    // A flag byte of 1 or 0 says whether a broadcast part follows. Its GUID is sent as data1 to
    // data3 as numbers and data4 as 8 raw bytes, the fixed size decodeServerFrame reads.
    w.u32(notification.eventType).u8(notification.broadcast ? 1 : 0);
    if (notification.broadcast) {
        const auto& b = *notification.broadcast;
        w.u32(b.deviceType).u32(b.classGuid.data1).u16(b.classGuid.data2).u16(b.classGuid.data3);
        w.raw(b.classGuid.data4);
        w.text16(b.name);
    }
    return w.take();
}

std::vector<std::uint8_t> encodeHandleLost(std::uint32_t handle)
{
    Writer w(code(FrameType::HandleLost), 0);
    w.u32(handle);
    return w.take();
}

bool isRequestType(std::uint8_t type)
{
    // This relies on the request codes being contiguous from Enumerate (0x01) to AttachEvents
    // (0x0B). A request code outside that range would not be recognised.
    return type >= code(FrameType::Enumerate) && type <= code(FrameType::AttachEvents);
}

std::vector<std::uint8_t> encodeProtocolError(const std::string& text, std::uint32_t id)
{
    // The id is that of the request the error answers when it is known, otherwise 0.
    Writer w(code(FrameType::ProtocolError), id);
    w.text32(text);
    return w.take();
}

ServerFrame decodeServerFrame(std::span<const std::uint8_t> frame)
{
    checkSize(frame);
    Reader r(frame);
    ServerFrame out;
    out.type = r.u8();
    out.id = r.u32();
    // isReply tests the top two bits against 0x80. So 0x84 is a reply, while the events 0xC0 to
    // 0xC3, which also have 0x80 set, are not.
    if (out.isReply()) {
        // The request type is validated before the status is read, so a reply to an unknown
        // request fails even if the rest is well formed.
        switch (out.requestType()) {
        case FrameType::Enumerate:
        case FrameType::Open:
        case FrameType::Close:
        case FrameType::GetFeature:
        case FrameType::SetFeature:
        case FrameType::WriteOutput:
        case FrameType::GetString:
        case FrameType::Control:
        case FrameType::Subscribe:
        case FrameType::Hello:
        case FrameType::AttachEvents:
            break;
        default:
            throw FrameError("reply to unknown request type " + std::to_string(out.type & ~ReplyFlag));
        }
        const std::uint8_t status = r.u8();
        // Statuses above BadRequest (2) have no meaning.
        if (status > static_cast<std::uint8_t>(Status::BadRequest))
            throw FrameError("unknown reply status " + std::to_string(status));
        out.status = static_cast<Status>(status);
        // Everything after the 6-byte header (type, id, status) is stored unparsed. The matching
        // decode...Reply function checks the payload's own lengths.
        const auto rest = frame.subspan(6);
        out.payload.assign(rest.begin(), rest.end());
        return out;
    }
    switch (static_cast<FrameType>(out.type)) {
    case FrameType::InputReport:
        out.handle = r.u32();
        out.report = r.bytes16();
        break;
    case FrameType::DeviceChange: {
        out.notification.eventType = r.u32();
        const std::uint8_t hasBroadcast = r.u8();
        // Only 0 and 1 are valid flag values.
        if (hasBroadcast > 1)
            throw FrameError("bad broadcast flag");
        if (hasBroadcast) {
            Platform::DeviceBroadcast b;
            b.deviceType = r.u32();
            b.classGuid.data1 = r.u32();
            b.classGuid.data2 = r.u16();
            b.classGuid.data3 = r.u16();
            const auto d4 = r.bytes(8);
            std::copy(d4.begin(), d4.end(), b.classGuid.data4.begin());
            b.name = r.text16();
            out.notification.broadcast = std::move(b);
        }
        break;
    }
    case FrameType::HandleLost:
        out.handle = r.u32();
        break;
    case FrameType::ProtocolError:
        out.text = r.text32();
        break;
    default:
        throw FrameError("unknown frame type " + std::to_string(out.type));
    }
    r.end();
    return out;
}

std::vector<Platform::HidDeviceInfo> decodeEnumerateReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    std::vector<Platform::HidDeviceInfo> devices;
    // Mirrors encodeEnumerateReply, and ends with end() so that extra bytes after the last device
    // are rejected.
    const std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count; ++i) {
        Platform::HidDeviceInfo info;
        info.vendorId = r.u16();
        info.productId = r.u16();
        info.path = r.text16();
        devices.push_back(std::move(info));
    }
    r.end();
    return devices;
}

OpenReply decodeOpenReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    OpenReply reply;
    reply.handle = r.u32();
    reply.attributes.vendorId = r.u16();
    reply.attributes.productId = r.u16();
    reply.attributes.versionNumber = r.u16();
    // All three lengths are read whatever the flag says, because encodeOpenReply always writes
    // them. A flag above 1 is rejected.
    const std::uint8_t hasLengths = r.u8();
    Platform::HidReportLengths lengths;
    lengths.feature = r.u16();
    lengths.input = r.u16();
    lengths.output = r.u16();
    if (hasLengths > 1)
        throw FrameError("bad lengths flag");
    if (hasLengths)
        reply.lengths = lengths;
    r.end();
    return reply;
}

std::vector<std::uint8_t> decodeFeatureReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    auto report = r.bytes16();
    r.end();
    return report;
}

std::u16string decodeStringReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    // Reads count code units of two bytes each, the inverse of encodeStringReply.
    const std::uint16_t count = r.u16();
    std::u16string text;
    for (std::uint16_t i = 0; i < count; ++i)
        text.push_back(static_cast<char16_t>(r.u16()));
    r.end();
    return text;
}

HelloReply decodeHelloReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    HelloReply reply;
    reply.session = r.u32();
    reply.key = r.u64();
    r.end();
    return reply;
}

std::string decodeTextReply(std::span<const std::uint8_t> payload)
{
    Reader r(payload);
    std::string text = r.text32();
    r.end();
    return text;
}

} // namespace Cartivo::Sim::Protocol
