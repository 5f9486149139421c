#pragma once
// The state text: the whole content of one state provider as one line of
// text, the payload of the pipe's package exchange.
//
//   StateType:<type id>;<key>:<value>;<key>:<value>;...
//
// The type id comes first, then every parameter in index order with its pipe
// text form (formatValue). There is no terminating newline.
//
// Escaping: inside keys and values the writer replaces '%' by "%25", ':' by
// "%3A" and ';' by "%3B", so a text value (a cart name from the cloud, say)
// can never end its pair early and smuggle in pairs of its own, a fake
// StateType among them. The reader turns exactly these three sequences back
// (hex digits in either case) and leaves every other '%' as it is. Texts
// without these characters are unchanged on the wire.

#include "common/state/StateProvider.h"

#include <functional>
#include <string>
#include <string_view>

namespace Cartivo {

// The state text of the provider (reads the provider on the calling thread).
std::string stateText(const StateProvider& provider);

// What the pipe sends its clients: the state text with the secrets it may
// not hand to every desktop session masked as the log masks them (one '*'
// for every character): the DrawerEvent's Pin, which opens a drawer. The
// cloud gets the PIN from the provider itself.
std::string publishedStateText(const StateProvider& provider);

// The escaping of one key or value, and its reverse.
std::string encodeStateField(std::string_view field);
std::string decodeStateField(std::string_view field);

// Where the reader stores values: the provider of a type id, or null.
using StateProviderLookup = std::function<StateProvider*(int typeId)>;

// Longest key or value token the reader considers; a longer key matches no
// parameter.
inline constexpr std::size_t MaxStateToken = 511;

// Reads a state text into the providers that lookup gives (type ids 1 to 7
// only; any other id selects no provider, whatever lookup would say) and
// returns the type id read last, 0 when the text names none.
//  - An empty text returns 0 and changes nothing.
//  - The text is scanned once: ':' ends a key, ';' ends a value. When a key
//    ends and a provider is selected, the provider's parameter with exactly
//    that key is selected (none when there is no such key).
//  - When a value ends: with a parameter selected the value is stored with
//    parseValue for the parameter's kind; otherwise, when the last key is
//    "StateType", the value read as a 32-bit number selects the provider of
//    that type and becomes the result (0 throws std::runtime_error "Cannot
//    get a state provider of type none.", values stored before stay);
//    otherwise the pair is ignored.
//  - Text after the last ';' is ignored.
// Only values are stored; update listeners are the caller's business.
int readStateText(std::string_view text, const StateProviderLookup& lookup);
// The same into this process's own providers (providerOfType).
int readStateText(std::string_view text);

} // namespace Cartivo
