#pragma once
// Which power module the cart has, and its driver.
//
// The five module families are a table (PowerFamilies). Detection looks for
// the first present HID interface whose vendor and product id belong to a
// family; selection hands out the one driver object of the detected family
// and keeps it until any power driver's Reset clears the choice, so a module
// exchanged at run time is picked up by the next selection.
//
// The module functions at the bottom work on the process-wide PowerModules
// (process bus, system clock), which lives until the process ends.

#include "service/power/CartivoNorvDriver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace Cartivo::Platform {
class Clock;
class HidBus;
} // namespace Cartivo::Platform

struct PowerFamily {
    int kind;
    std::uint16_t vendorId;
    std::uint16_t productId;
    const char* moduleName; // what the cart logic compares
    const char* model;      // published as cart type and power module type
};

// In detection order.
inline constexpr std::array<PowerFamily, 5> PowerFamilies{{
    {1, 0x09ae, 0x0001, "Voltaro", "VX500"},
    {2, 0x1b14, 0x07d7, "CVPower", "qd22"},
    {3, 0x09ae, 0x3105, "Voltaro QD32", "qd32"},
    {4, 0x09ae, 0x3107, "Voltaro VX300CV", "VX300CV"},
    {5, 0x09ae, 0x3106, "Voltaro VX300LX", "VX300LX"},
}};
// Kind 0: no module found.
inline constexpr const char* UnknownModuleName = "Unknown";
inline constexpr const char* NoModuleModel = "none";

// The family of a kind (1 to 5), or null.
const PowerFamily* powerFamily(int kind) noexcept;
// Name and model texts of a kind; kind 0 (and any unknown kind) gives
// "Unknown" and "none". The texts are constants: they stay valid for ever.
const char* powerModuleName(int kind) noexcept;
const char* powerModuleModel(int kind) noexcept;

class PowerModules final : public PowerDriverCache {
public:
    // The process-wide selection: the process's HID bus, the system clock.
    static PowerModules& instance();

    // bus and clock are borrowed (null: the process's bus and the system
    // clock). Builds the driver object of every family.
    explicit PowerModules(Cartivo::Platform::HidBus* bus = nullptr, Cartivo::Platform::Clock* clock = nullptr);
    ~PowerModules() override;
    PowerModules(const PowerModules&) = delete;
    PowerModules& operator=(const PowerModules&) = delete;

    // The kind (0 to 5) of the first present interface that belongs to a
    // family; 0 when none does or the bus cannot list its devices.
    int DetectPowerModule();
    // The driver of the detected family, cached until ClearCachedDriver (any
    // of these drivers' Reset); null when nothing is detected. No detection
    // runs while one is cached.
    CartivoNorvDriver* GetPowerDriver();
    // Name and model of the family detected now (each call detects again).
    const char* GetPowerModuleName();
    const char* GetPowerModuleModel();

    // The driver object of a kind, null for kind 0 and unknown kinds.
    CartivoNorvDriver* driverOfKind(int kind) const;
    // The cached choice without detecting, or null.
    CartivoNorvDriver* cachedDriver() const { return m_cached.load(); }
    void ClearCachedDriver() override;

private:
    Cartivo::Platform::HidBus& bus() const;

    Cartivo::Platform::HidBus* m_bus;
    std::array<std::unique_ptr<CartivoNorvDriver>, PowerFamilies.size() + 1> m_drivers; // by kind
    std::atomic<CartivoNorvDriver*> m_cached{nullptr};
    std::mutex m_selectMutex;
};

// The process-wide selection's operations.
int DetectPowerModule();
CartivoNorvDriver* GetPowerDriver();
const char* GetPowerModuleName();
const char* GetPowerModuleModel();
