/*
 * Keeps one process-wide sink behind a mutex and sends each report to it, or to stderr while none
 * is set.
 */
#include "platform/diag/Diagnostics.h"

#include <cstdio>
#include <mutex>

namespace Cartivo::Platform {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

DiagnosticSink& sinkSlot()
{
    static DiagnosticSink sink;
    return sink;
}

} // namespace

void setDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void diagnostic(Severity severity, const std::string& text)
{
    DiagnosticSink sink;
    {
        std::lock_guard lock(sinkMutex());
        // Copied under the lock and called outside it, so a sink that reports or replaces the sink
        // cannot deadlock.
        sink = sinkSlot();
    }
    if (sink) {
        sink(severity, text);
        return;
    }
    static const char* const names[] = {"info", "warning", "error"};
    std::fprintf(stderr, "cartivo %s: %s\n", names[static_cast<int>(severity)], text.c_str());
}

} // namespace Cartivo::Platform
