#pragma once
// The application's connection to the service as the application sees it:
// started once with its two callbacks, stopped at exit. The real one is the
// pipe's client end (PipeStateLink); the callbacks run on its own thread.

#include <functional>
#include <string>

namespace Cartivo::App {

class StateLink {
public:
    // One state text received (pipe thread).
    using TextCallback = std::function<void(const std::string& text)>;
    // The connection was lost or could not be made (pipe thread); the link
    // keeps trying to reconnect by itself.
    using LostCallback = std::function<void(int error)>;

    virtual ~StateLink() = default;

    // Connects (a few attempts) and starts the link's thread whether or not
    // the service answered. Returns whether the connection is open.
    virtual bool start(TextCallback onText, LostCallback onLost) = 0;
    // Stops listening and closes the connection; returns once the link's
    // thread has ended. No callback runs after it returns.
    virtual void stop() = 0;
    // Whether the connection is open now.
    virtual bool isOpen() const = 0;
};

} // namespace Cartivo::App
