/*
 * Matches present HID devices against the family table and hands out the prebuilt driver of the
 * detected kind. The constructor builds one driver per BuiltDrivers row into m_drivers, indexed by
 * kind, and leaves slot 0 empty. GetPowerDriver caches its choice until ClearCachedDriver; the
 * name and model getters detect again on each call, and the free functions forward to the
 * process-wide instance.
 */
#include "service/power/PowerModules.h"

#include "platform/clock/Clock.h"
#include "platform/hid/HidBus.h"
#include "service/power/CartivoCVDriver.h"
#include "service/power/CartivoQD32Driver.h"
#include "service/power/CartivoVTDriver.h"
#include "service/power/CartivoVX300Driver.h"

namespace {

using DriverMaker = std::unique_ptr<CartivoNorvDriver> (*)(Cartivo::Platform::HidBus*, Cartivo::Platform::Clock*,
                                                            PowerDriverCache*);

// The driver of each family, by kind.
struct DriverRow {
    int kind;
    DriverMaker make;
};
template <typename Driver>
std::unique_ptr<CartivoNorvDriver> makeDriver(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock,
                                              PowerDriverCache* cache)
{
    return std::make_unique<Driver>(bus, clock, cache);
}

// Each kind here is used directly as an index into m_drivers, which has PowerFamilies.size() + 1
// slots (6).
constexpr DriverRow BuiltDrivers[] = {
    {1, &makeDriver<CartivoVTDriver>},
    {2, &makeDriver<CartivoCVDriver>},
    {3, &makeDriver<CartivoQD32Driver>},
    {4, &makeDriver<CartivoVX300CVDriver>},
    {5, &makeDriver<CartivoVX300LXDriver>},
};

} // namespace

const PowerFamily* powerFamily(int kind) noexcept
{
    for (const auto& family : PowerFamilies)
        if (family.kind == kind)
            return &family;
    return nullptr;
}

const char* powerModuleName(int kind) noexcept
{
    const auto* family = powerFamily(kind);
    return family ? family->moduleName : UnknownModuleName;
}

const char* powerModuleModel(int kind) noexcept
{
    const auto* family = powerFamily(kind);
    return family ? family->model : NoModuleModel;
}

// ---------------------------------------------------------------------------

PowerModules& PowerModules::instance()
{
    // Never destroyed: the drivers may still be in use while the process ends.
    static PowerModules* modules = new PowerModules();
    return *modules;
}

PowerModules::PowerModules(Cartivo::Platform::HidBus* bus, Cartivo::Platform::Clock* clock) : m_bus(bus)
{
    // Each driver gets this object as its cache, which is how a driver's Reset reaches
    // ClearCachedDriver.
    for (const auto& row : BuiltDrivers)
        m_drivers[static_cast<std::size_t>(row.kind)] = row.make(bus, clock, this);
}

PowerModules::~PowerModules() = default;

Cartivo::Platform::HidBus& PowerModules::bus() const
{
    return m_bus ? *m_bus : Cartivo::Platform::hidBus();
}

int PowerModules::DetectPowerModule()
{
    std::vector<Cartivo::Platform::HidDeviceInfo> devices;
    // A bus that cannot list its devices counts as no module (kind 0) instead of passing the
    // exception on.
    try {
        devices = bus().enumerate();
    } catch (const std::exception&) {
        return 0;
    }
    // Devices are scanned in bus order and families in table order; the first matching pair wins,
    // so with two modules present the enumeration order decides.
    for (const auto& device : devices)
        for (const auto& family : PowerFamilies)
            if (device.vendorId == family.vendorId && device.productId == family.productId)
                return family.kind;
    return 0;
}

CartivoNorvDriver* PowerModules::GetPowerDriver()
{
    // Double-checked: a lock-free read returns a cached driver; otherwise the mutex lets one
    // thread detect, and the second check picks up a driver another thread stored meanwhile.
    if (auto* cached = m_cached.load())
        return cached;
    std::lock_guard lock(m_selectMutex);
    if (auto* cached = m_cached.load())
        return cached;
    CartivoNorvDriver* driver = driverOfKind(DetectPowerModule());
    // When nothing is detected, null is stored, so the next call detects again.
    m_cached.store(driver);
    return driver;
}

const char* PowerModules::GetPowerModuleName()
{
    return powerModuleName(DetectPowerModule());
}

const char* PowerModules::GetPowerModuleModel()
{
    return powerModuleModel(DetectPowerModule());
}

CartivoNorvDriver* PowerModules::driverOfKind(int kind) const
{
    // Keeps negative or too-large kinds from indexing m_drivers; slot 0 is never filled, so kind 0
    // gives null.
    if (kind < 0 || static_cast<std::size_t>(kind) >= m_drivers.size())
        return nullptr;
    return m_drivers[static_cast<std::size_t>(kind)].get();
}

void PowerModules::ClearCachedDriver()
{
    m_cached.store(nullptr);
}

// ---------------------------------------------------------------------------

int DetectPowerModule()
{
    return PowerModules::instance().DetectPowerModule();
}

CartivoNorvDriver* GetPowerDriver()
{
    return PowerModules::instance().GetPowerDriver();
}

const char* GetPowerModuleName()
{
    return PowerModules::instance().GetPowerModuleName();
}

const char* GetPowerModuleModel()
{
    return PowerModules::instance().GetPowerModuleModel();
}
