#pragma once
// Log texts of the pipe with their positional values ("%1%", "%2%").

#include <boost/format.hpp>

#include <string>
#include <system_error>

namespace Cartivo::Pipe {

// "%1%" the error number, "%2%" its text.
inline std::string withError(const char* format, int error)
{
    return (boost::format(format) % error % std::generic_category().message(error)).str();
}

template <typename Value>
std::string withValue(const char* format, const Value& value)
{
    return (boost::format(format) % value).str();
}

} // namespace Cartivo::Pipe
