/*
 * Implements HidBus on Linux. enumerate() lists hidraw nodes through libudev, with vendor and
 * product ids taken from the parent hid device. open() wraps a node's descriptor in a
 * HidrawDevice, and subscribe() starts a HidrawSubscription thread that turns udev add and remove
 * events into device notifications. HidrawDevice moves reports with hidraw ioctls, read and write,
 * and parses and caches the report descriptor to learn whether reports carry an id byte. It
 * reaches the USB device above the node through udev and libusb for the release number and string
 * descriptors.
 */
#include "platform/hid/hidraw/HidrawBus.h"

#include "platform/diag/Diagnostics.h"
#include "platform/hid/ReportDescriptor.h"
#include "platform/hid/hidraw/StringDescriptor.h"
#include "platform/hid/hidraw/Uevent.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <libudev.h>
#include <libusb.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Cartivo::Platform::Hidraw {

namespace {

// One deleter type serves all four udev handle kinds; overload resolution picks the matching unref
// call.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

UdevPtr newUdev()
{
    UdevPtr context(udev_new());
    if (!context)
        throw HidBusError("libudev is not available");
    return context;
}

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Returns the text after the last slash, so "/dev/hidraw3" gives "hidraw3", which hidrawByNode
// uses as the sysname. A path without a slash is returned whole.
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The ids of a hidraw node from its parent hid device.
std::optional<HidId> hidIdOf(udev_device* hidraw)
{
    // A null devtype accepts any ancestor in the hid subsystem; the nearest one is returned.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!hid)
        return std::nullopt;
    // The HID_ID property is used when present; otherwise the parent's uevent text is parsed.
    if (const char* id = udev_device_get_property_value(hid, "HID_ID"))
        return parseHidId(id);
    return hidIdFromUevent(orEmpty(udev_device_get_sysattr_value(hid, "uevent")));
}

// The USB device (not interface) above a hidraw node, or null for other buses.
udev_device* usbDeviceOf(udev_device* hidraw)
{
    return udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
}

UdevDevicePtr hidrawByNode(udev* context, const std::string& path)
{
    // Looks the node up by the last component of its path. The result is null when udev does not
    // know that name.
    return UdevDevicePtr(udev_device_new_from_subsystem_sysname(context, "hidraw", baseName(path).c_str()));
}

// ---------------------------------------------------------------------------

class HidrawDevice final : public HidDevice {
public:
    // Takes ownership of fd, which open() opened nonblocking; the destructor closes it.
    HidrawDevice(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    // The libusb handle is closed before its context is exited, since the handle belongs to that
    // context.
    ~HidrawDevice() override
    {
        if (m_usbHandle)
            libusb_close(m_usbHandle);
        if (m_usb)
            libusb_exit(m_usb);
        ::close(m_fd);
    }

    std::optional<HidAttributes> attributes() override
    {
        hidraw_devinfo info{};
        if (::ioctl(m_fd, HIDIOCGRAWINFO, &info) < 0)
            return std::nullopt;
        HidAttributes attributes;
        // hidraw reports the ids as signed 16-bit values; the cast gives back the unsigned id, so
        // -1 becomes 0xFFFF.
        attributes.vendorId = static_cast<std::uint16_t>(info.vendor);
        attributes.productId = static_cast<std::uint16_t>(info.product);
        // This looks the release number up through udev on every call; it is 0 when any step
        // fails.
        attributes.versionNumber = releaseNumber();
        return attributes;
    }

    std::optional<HidReportLengths> reportLengths() override
    {
        const auto summary = descriptorSummary();
        if (!summary)
            return std::nullopt;
        return summary->lengths;
    }

    bool getFeatureReport(std::span<std::uint8_t> buffer) override
    {
        // An empty buffer has no id byte, so the call fails without touching the device or
        // lastError.
        if (buffer.empty())
            return false;
        // The kernel takes the report id from byte 0 and fills the buffer; on failure record()
        // keeps errno from the ioctl.
        return record(::ioctl(m_fd, HIDIOCGFEATURE(buffer.size()), buffer.data()) >= 0);
    }

    bool setFeatureReport(std::span<const std::uint8_t> buffer) override
    {
        if (buffer.empty())
            return false;
        return record(::ioctl(m_fd, HIDIOCSFEATURE(buffer.size()), buffer.data()) >= 0);
    }

    bool writeOutputReport(std::span<const std::uint8_t> buffer) override
    {
        if (buffer.empty())
            return false;
        // hidraw takes the id byte first in every case and drops a 0 id for
        // devices that do not number their reports, as the HID class does.
        for (;;) {
            // The descriptor is nonblocking. On EAGAIN the loop waits up to one second for the
            // node to become writable and then writes again; on EINTR it retries at once.
            const ssize_t written = ::write(m_fd, buffer.data(), buffer.size());
            if (written >= 0)
                return record(static_cast<std::size_t>(written) == buffer.size(), EIO);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return record(false);
            pollfd p{m_fd, POLLOUT, 0};
            // A poll time-out and a poll error are both recorded as ETIMEDOUT.
            if (::poll(&p, 1, 1000) <= 0)
                return record(false, ETIMEDOUT);
        }
    }

    InputRead readInputReport(std::span<std::uint8_t> buffer, Event* wake,
                              std::optional<std::chrono::milliseconds> timeout) override
    {
        if (buffer.empty())
            return {ReadStatus::Failed, 0};
        // Unnumbered reports come without the id byte: make room for a 0.
        const bool numbered = isNumbered();
        // For unnumbered devices the kernel data lands from byte 1 and byte 0 is set to 0
        // afterwards. A 65-byte buffer then takes at most 64 data bytes.
        const std::span<std::uint8_t> target = numbered ? buffer : buffer.subspan(1);
        // Entry 1 is the wake event. Without one, poll is given a count of 1 below, so the -1
        // entry is never examined.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
        // The deadline is fixed once, so retries after EINTR or EAGAIN use the remaining time
        // instead of starting the time-out again.
        const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
        for (;;) {
            int waitMs = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
                // The remaining time is clamped to 0 once past and to 2^30 ms so it fits an int;
                // -1 without a time-out waits without limit.
                waitMs = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1LL << 30));
            }
            const int ready = ::poll(fds, wake ? 2 : 1, waitMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return {ReadStatus::Failed, 0};
            }
            // Wake is checked before data, so a set wake event wins over a report that is also
            // ready.
            if (wake && (fds[1].revents & POLLIN))
                return {ReadStatus::Woken, 0};
            if (ready == 0)
                return {ReadStatus::TimedOut, 0};
            // An error, hang-up or invalid descriptor on the node is taken as the device being
            // gone.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                m_lastError.store(ENODEV);
                return {ReadStatus::Failed, 0};
            }
            // A one-byte buffer leaves no room for an unnumbered report's data.
            if (target.empty())
                return {ReadStatus::Failed, 0};
            const ssize_t got = ::read(m_fd, target.data(), target.size());
            if (got < 0) {
                // With the nonblocking descriptor, EAGAIN just polls again with the remaining
                // time.
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                m_lastError.store(errno);
                return {ReadStatus::Failed, 0};
            }
            if (!numbered) {
                buffer[0] = 0;
                // The size includes the 0 id byte, so 8 data bytes give 9.
                return {ReadStatus::Report, static_cast<std::size_t>(got) + 1};
            }
            return {ReadStatus::Report, static_cast<std::size_t>(got)};
        }
    }

    std::optional<std::u16string> indexedString(std::uint8_t index) override
    {
        // Serialises the lazily opened libusb handle and the cached language across calling
        // threads.
        std::lock_guard lock(m_usbMutex);
        if (!openUsb()) {
            m_lastError.store(ENODEV);
            return std::nullopt;
        }
        unsigned char raw[255];
        // The language is fetched once and cached; 0 means not yet known.
        if (m_language == 0) {
            // String 0 lists the languages; use the first, as the HID class does.
            const int got = libusb_get_string_descriptor(m_usbHandle, 0, 0, raw, sizeof raw);
            // received() turns a negative libusb result into an empty span before parsing.
            const auto language = firstStringLanguage(received(raw, got));
            if (!language) {
                // A negative result maps to its errno; a reply that arrived but could not be
                // parsed gives EIO.
                m_lastError.store(usbErrno(got));
                return std::nullopt;
            }
            m_language = *language;
        }
        const int got = libusb_get_string_descriptor(m_usbHandle, index, m_language, raw, sizeof raw);
        auto text = stringDescriptorText(received(raw, got));
        if (!text)
            m_lastError.store(usbErrno(got));
        return text;
    }

    int lastError() const override { return m_lastError.load(); }

private:
    // Stores the given error, or errno when none is given, only on failure; errno must still come
    // from the failing call.
    bool record(bool ok, int error = 0)
    {
        if (!ok)
            m_lastError.store(error != 0 ? error : errno);
        return ok;
    }

    // The bytes a libusb transfer returned (none on an error).
    static std::span<const std::uint8_t> received(const unsigned char* buffer, int result)
    {
        return {buffer, result > 0 ? static_cast<std::size_t>(result) : 0};
    }

    // Unlisted libusb errors, and nonnegative results from unparsable replies, map to EIO.
    static int usbErrno(int result)
    {
        switch (result) {
        case LIBUSB_ERROR_NO_DEVICE:
            return ENODEV;
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        default:
            return EIO;
        }
    }

    // Reads and parses the descriptor under a lock, so the reader thread and reportLengths() do
    // not race. Only a successful parse is cached, so after a failure a later call tries again.
    std::optional<ReportDescriptorSummary> descriptorSummary()
    {
        std::lock_guard lock(m_descriptorMutex);
        if (m_summary)
            return m_summary;
        int size = 0;
        // A size outside 1 to HID_MAX_DESCRIPTOR_SIZE would not fit the fixed value array of
        // hidraw_report_descriptor.
        if (::ioctl(m_fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
            return std::nullopt;
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<std::uint32_t>(size);
        if (::ioctl(m_fd, HIDIOCGRDESC, &descriptor) < 0)
            return std::nullopt;
        try {
            m_summary = parseReportDescriptor(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
        } catch (const ReportDescriptorError& e) {
            diagnostic(Severity::Warning, "hid: report descriptor of " + m_path + " not usable: " + e.what());
            return std::nullopt;
        }
        // The cached summary is returned by value, so callers hold their own copy outside the
        // lock.
        return m_summary;
    }

    bool isNumbered()
    {
        const auto summary = descriptorSummary();
        return summary ? summary->numbered : true;
    }

    std::uint16_t releaseNumber()
    {
        // Uses its own udev context, released on return, rather than the bus's.
        UdevPtr context(udev_new());
        if (!context)
            return 0;
        UdevDevicePtr node = hidrawByNode(context.get(), m_path);
        udev_device* usb = node ? usbDeviceOf(node.get()) : nullptr;
        const char* text = usb ? udev_device_get_sysattr_value(usb, "bcdDevice") : nullptr;
        // bcdDevice is hexadecimal text, so "0102" gives 0x0102.
        return text ? static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16)) : 0;
    }

    // Opens the USB device above this node through libusb, once.
    bool openUsb()
    {
        // An open handle is reused. A failure leaves no handle, so later calls try again.
        if (m_usbHandle)
            return true;
        UdevPtr context(udev_new());
        if (!context)
            return false;
        UdevDevicePtr node = hidrawByNode(context.get(), m_path);
        udev_device* usb = node ? usbDeviceOf(node.get()) : nullptr;
        if (!usb)
            return false;
        // The USB device is found in libusb by its bus number and address, read from sysfs as
        // decimal text.
        const long bus = std::strtol(orEmpty(udev_device_get_sysattr_value(usb, "busnum")), nullptr, 10);
        const long address = std::strtol(orEmpty(udev_device_get_sysattr_value(usb, "devnum")), nullptr, 10);
        // The libusb context is created once and kept until destruction, even when no device
        // matches.
        if (!m_usb && libusb_init(&m_usb) != 0) {
            m_usb = nullptr;
            return false;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_usb, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
                if (libusb_open(list[i], &m_usbHandle) != 0)
                    m_usbHandle = nullptr;
                break;
            }
        }
        // Freeing with 1 drops the list's device references; an opened handle keeps its own.
        if (list)
            libusb_free_device_list(list, 1);
        if (!m_usbHandle)
            diagnostic(Severity::Warning, "hid: USB device of " + m_path + " cannot be opened for its strings");
        return m_usbHandle != nullptr;
    }

    int m_fd;
    std::string m_path;
    std::mutex m_descriptorMutex;
    // The cached parse result, guarded by m_descriptorMutex.
    std::optional<ReportDescriptorSummary> m_summary;
    std::mutex m_usbMutex;
    // Guarded by m_usbMutex together with m_usbHandle and m_language.
    libusb_context* m_usb = nullptr;
    libusb_device_handle* m_usbHandle = nullptr;
    std::uint16_t m_language = 0;
    // Atomic because the reader thread and other callers may record failures at the same time.
    std::atomic<int> m_lastError{0};
};

// ---------------------------------------------------------------------------

// One udev monitor thread per subscription. Remove events carry no parent
// any more, so the ids of every node seen are remembered by node path.
class HidrawSubscription final : public HidSubscription {
public:
    // Sets up the monitor and records the nodes already present before the thread starts, so
    // removing a node present at subscribe time can still be reported.
    explicit HidrawSubscription(DeviceNotificationHandler handler)
        : m_handler(std::move(handler)), m_udev(newUdev())
    {
        m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor.get()) < 0)
            throw HidBusError("udev monitor for hidraw devices cannot be set up", errno);
        rememberPresent();
        // run() uses m_monitor, m_known and m_stop, all built by now. From here on m_known is
        // touched only by this thread.
        m_thread = std::thread([this] { run(); });
    }

    ~HidrawSubscription() override
    {
        // Setting the stop event wakes run()'s poll. join() also waits for a handler call in
        // progress, which is why the handler must not destroy its subscription.
        m_stop.set();
        m_thread.join();
    }

private:
    // Ids and instance name, for example "1-4", kept to rebuild the broadcast name when the node
    // is removed.
    struct Known {
        HidId id;
        std::string instance;
    };

    void rememberPresent()
    {
        UdevEnumeratePtr enumeration(udev_enumerate_new(m_udev.get()));
        if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0
            || udev_enumerate_scan_devices(enumeration.get()) < 0)
            return;
        for (auto* entry = udev_enumerate_get_list_entry(enumeration.get()); entry;
             entry = udev_list_entry_get_next(entry)) {
            UdevDevicePtr device(udev_device_new_from_syspath(m_udev.get(), udev_list_entry_get_name(entry)));
            if (device)
                remember(device.get());
        }
    }

    std::optional<Known> remember(udev_device* device)
    {
        const auto id = hidIdOf(device);
        if (!id)
            return std::nullopt;
        udev_device* usb = usbDeviceOf(device);
        // The instance is the USB device's sysname, or the node's own sysname on other buses.
        Known known{*id, usb ? orEmpty(udev_device_get_sysname(usb)) : orEmpty(udev_device_get_sysname(device))};
        // Keyed by syspath because removals are looked up by it; a repeated add for the same path
        // overwrites.
        m_known[orEmpty(udev_device_get_syspath(device))] = known;
        return known;
    }

    void run()
    {
        const int monitorFd = udev_monitor_get_fd(m_monitor.get());
        for (;;) {
            pollfd fds[2] = {{monitorFd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
            // Waits without a time-out on the monitor and the stop event together.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                diagnostic(Severity::Error, std::string("hid: udev monitor stopped: ") + std::strerror(errno));
                return;
            }
            // Stop is checked first, so events still pending at shutdown are dropped.
            if (fds[1].revents & POLLIN)
                return;
            UdevDevicePtr device(udev_monitor_receive_device(m_monitor.get()));
            if (!device)
                continue;
            const std::string action = orEmpty(udev_device_get_action(device.get()));
            const std::string syspath = orEmpty(udev_device_get_syspath(device.get()));
            std::optional<Known> known;
            std::uint32_t eventType = 0;
            // Other actions, such as change, leave eventType 0 and are skipped.
            if (action == "add") {
                known = remember(device.get());
                eventType = DeviceEvent::Arrival;
            } else if (action == "remove") {
                if (const auto it = m_known.find(syspath); it != m_known.end()) {
                    known = it->second;
                    m_known.erase(it);
                }
                eventType = DeviceEvent::RemoveComplete;
            }
            // Adds of nodes without hid ids, and removals of unrecorded paths, send nothing.
            if (!known || eventType == 0)
                continue;
            DeviceNotification notification;
            notification.eventType = eventType;
            notification.broadcast = DeviceBroadcast{DeviceTypeInterface, UsbDeviceInterfaceClass,
                                                     usbInterfaceName(known->id.vendorId, known->id.productId,
                                                                      known->instance)};
            // A throwing handler is logged and the thread keeps running.
            try {
                m_handler(notification);
            } catch (const std::exception& e) {
                diagnostic(Severity::Error, std::string("hid: device notification handler failed: ") + e.what());
            }
        }
    }

    DeviceNotificationHandler m_handler;
    UdevPtr m_udev;
    UdevMonitorPtr m_monitor;
    // Maps node syspath to its ids; after construction only the monitor thread uses it.
    std::map<std::string, Known> m_known;
    Event m_stop;
    std::thread m_thread;
};

} // namespace

// ---------------------------------------------------------------------------

struct HidrawBus::Impl {
    // Serialises enumerate() calls that share the udev context.
    std::mutex mutex;
    // newUdev throws HidBusError, so no bus can be built without libudev.
    UdevPtr udev = newUdev();
};

HidrawBus::HidrawBus() : m_impl(std::make_unique<Impl>()) {}
HidrawBus::~HidrawBus() = default;

std::vector<HidDeviceInfo> HidrawBus::enumerate()
{
    std::lock_guard lock(m_impl->mutex);
    UdevEnumeratePtr enumeration(udev_enumerate_new(m_impl->udev.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0
        || udev_enumerate_scan_devices(enumeration.get()) < 0)
        throw HidBusError("hidraw devices cannot be listed");
    std::vector<HidDeviceInfo> devices;
    for (auto* entry = udev_enumerate_get_list_entry(enumeration.get()); entry; entry = udev_list_entry_get_next(entry)) {
        UdevDevicePtr device(udev_device_new_from_syspath(m_impl->udev.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        const char* node = udev_device_get_devnode(device.get());
        const auto id = hidIdOf(device.get());
        // Nodes without a device node or without hid ids are skipped rather than failing the whole
        // list.
        if (!node || !id)
            continue;
        devices.push_back(HidDeviceInfo{node, id->vendorId, id->productId});
    }
    return devices;
}

std::unique_ptr<HidDevice> HidrawBus::open(const std::string& path)
{
    // O_NONBLOCK makes reads and writes return EAGAIN instead of blocking, and the device methods
    // wait with poll. A failed open returns null and keeps no error number.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_unique<HidrawDevice>(fd, path);
}

std::unique_ptr<HidSubscription> HidrawBus::subscribe(DeviceNotificationHandler handler)
{
    // Each call starts its own monitor thread and udev context.
    return std::make_unique<HidrawSubscription>(std::move(handler));
}

} // namespace Cartivo::Platform::Hidraw
