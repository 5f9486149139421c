#pragma once
// What the power drivers throw besides the hardware exceptions of
// service/hid/USBHidDriver.h.
//
// Three kinds, because callers tell them apart (the cart logic logs a plain
// text as an error and ignores the others):
//  - PowerDriverError: a std::exception with a fixed English text
//    ("Failed Get Feature Report", "Unknown Data type", ...);
//  - NotImplementedError: a PowerDriverError whose text is the operation's
//    name followed by " not implemented";
//  - plain texts: a `const char*` to one of the string literals below (or a
//    record's read-only text), thrown as it is. Catch them as `const char*`.

#include <exception>
#include <string>
#include <utility>

class PowerDriverError : public std::exception {
public:
    explicit PowerDriverError(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// "%1% not implemented" with %1% the class and operation, for example
// "CartivoQD32Driver::GetSerialNumber not implemented".
class NotImplementedError : public PowerDriverError {
public:
    explicit NotImplementedError(const std::string& operation) : PowerDriverError(operation + " not implemented") {}
};

namespace PowerDriverText {
// Thrown as a plain text by operations a family does not offer.
inline constexpr const char* NotImplemented = "The method or operation is not implemented.";
// Thrown as a plain text when a QD32 shutdown cannot be cancelled.
inline constexpr const char* SetPreDelayFailed = "Set Pre-Delay failed";

// std::exception texts.
inline constexpr const char* FailedGetFeatureReport = "Failed Get Feature Report";
inline constexpr const char* GetFeatureNotConnected = "Attempt Get feature report when not connected";
inline constexpr const char* SetFeatureNotConnected = "Attempting to set feature report while not connected";
inline constexpr const char* UnknownDataType = "Unknown Data type";
} // namespace PowerDriverText
