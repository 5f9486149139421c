#pragma once
// The one interface through which the cart logic talks to whichever drawer
// controller (ALD) is fitted, and the records a translator hands it with
// every drawer event.

#include "service/hid/USBHidDriver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The common drawer event record.
struct DrawerEventRecord {
    std::int64_t eventTime = -1; // seconds since 1970; -1 when none
    int drawerType = 0;          // 1 QD31 family, 2 QD33 family
    int eventCode = 0;           // common code (10, 30, 31, 40, 41, 42, 144; 0 unknown)
    int faultCode = 0;           // for 144
    int rowNumber = 0;           // 0 when not applicable
    int drawerNumber = 0;        // 0 when not applicable (or a one-drawer row)
    int authStatus = 0;
    std::string pin;             // empty when not applicable

    bool operator==(const DrawerEventRecord&) const = default;
};

// What the six-drawer status update needs: the raw event code (after the
// 0x65 expansion) and the drawer number.
struct DrawerStatus6Record {
    int eventCode = 0;
    int drawerNumber = -1;
};

// What the fifteen-drawer status update needs: the raw event code, the row
// and the position in the row.
struct DrawerStatus15Record {
    int eventCode = 0;
    int row = -1;
    int position = -1;
};

using DrawerStatus6Callback = std::function<void(const DrawerEventRecord&, const DrawerStatus6Record&)>;
using DrawerStatus15Callback = std::function<void(const DrawerEventRecord&, const DrawerStatus15Record&)>;

// Every operation does nothing and returns an empty or zero result when the
// translator has no driver. ALD errors (DrawerError, DrawerTimeout) pass
// through; operations a family does not have are no-ops (setters) or throw
// std::logic_error (getters).
class DrawerDriverAbstract {
public:
    virtual ~DrawerDriverAbstract() = default;
    virtual int Connect() = 0;
    virtual void Reset() = 0;
    virtual int IsConnected() = 0;
    virtual int ClassifyDeviceChange(std::uint32_t type, const Cartivo::Platform::DeviceBroadcast* broadcast) = 0;
    virtual std::string GetDrawerType() = 0;
    virtual std::string GetDrawerConfig() = 0;
    virtual int GetDrawerStatus() = 0;
    virtual std::string GetFirmwareId() = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual void SetDrawerAlarmMute(bool on) = 0;
    virtual void SetUnlockMode(int mode) = 0;
    virtual void SetLatchAutolockTimes(int single, int all, int pharmacy) = 0;
    virtual int GetAllowedTimeOpen() = 0;
    virtual void SetAllowedTimeOpen(int value) = 0;
    virtual int GetAllowedPinAttempts() = 0;
    virtual void SetAllowedPinAttempts(int count) = 0;
    virtual int GetPinAttemptPeriod() = 0;
    virtual void SetPinAttemptPeriod(int value) = 0;
    virtual std::string GetMasterPin() = 0;
    virtual void SetMasterPin(const std::string& pin) = 0;
    virtual std::int64_t GetTime() = 0;
    virtual void SetTime(std::int64_t t) = 0;
    virtual std::vector<std::string> GetPins() = 0;
    // Invalid PINs are dropped (their count and positions logged, never the
    // PINs) before anything is sent.
    virtual void SetPins(const std::vector<std::string>& pins) = 0;
    virtual void ClearAllPins() = 0;
    virtual std::vector<DrawerEventRecord> GetLogRecords() = 0;
};
