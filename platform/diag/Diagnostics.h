#pragma once
// How the Linux layers report trouble (a malformed settings file, a socket
// that could not be made) without depending on the logger above them. The
// logger installs itself as the sink; until then reports go to stderr.

#include <functional>
#include <string>

namespace Cartivo::Platform {

enum class Severity { Info, Warning, Error };

using DiagnosticSink = std::function<void(Severity, const std::string&)>;

// Replaces the sink; an empty function restores the stderr default.
void setDiagnosticSink(DiagnosticSink sink);
void diagnostic(Severity severity, const std::string& text);

} // namespace Cartivo::Platform
