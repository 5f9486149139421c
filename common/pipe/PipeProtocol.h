#pragma once
// The package exchange on the service's pipe, a local SEQPACKET socket at
// Paths::pipeSocketPath(). Every write is one message. The service sends
// "StartPackage"; the application answers "PackageRequest"; the service sends
// one state text; the application answers "PackageReceived". Tokens are plain
// ASCII without a terminating zero.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace Cartivo::Pipe {

inline constexpr std::string_view StartPackage = "StartPackage";
inline constexpr std::string_view PackageRequest = "PackageRequest";
inline constexpr std::string_view PackageReceived = "PackageReceived";
// Defined beside the others and never sent.
inline constexpr std::string_view EndPackage = "EndPackage";

// The receive buffer of the application: a state text plus its terminating zero.
inline constexpr std::size_t ReceiveBufferSize = 8192;
// Longest state text on the wire.
inline constexpr std::size_t MaxTextSize = ReceiveBufferSize - 1;
// What the service reads for an acknowledgement; anything longer is wrong anyway.
inline constexpr std::size_t AcknowledgementReadSize = 16;

// Most applications served at once; a further one is refused at once.
inline constexpr std::size_t MaxClients = 3;
// Of those, one local user holds at most this many (its application and a
// status tool), so no user can keep every other user's application out.
inline constexpr std::size_t MaxClientsPerUid = 2;
// Most connections the service takes per second (a burst of as many); more
// wait in the listen queue, so a loop of connections costs it little.
inline constexpr double AcceptsPerSecond = 20;
// How long the service waits for each acknowledgement.
inline constexpr std::chrono::milliseconds AcknowledgementTimeout{100};
// How long a single write to a client may take before the client is dropped.
inline constexpr std::chrono::milliseconds WriteTimeout{5000};
// Most texts waiting for one client; a client that falls this far behind is dropped.
inline constexpr std::size_t MaxQueuedTexts = 64;

// The application's connection attempts at start and its reconnection period.
inline constexpr int OpenAttempts = 3;
inline constexpr std::chrono::milliseconds OpenRetryInterval{500};
inline constexpr std::chrono::milliseconds ReconnectInterval{10000};

// The account the service runs as in production.
inline constexpr const char* ServiceAccount = "cartivo";

} // namespace Cartivo::Pipe
