// Fuzzes the settings-file parser. Beyond "never crashes", it checks the
// promise the file layer relies on when it rewrites a file: what the parser
// took in is written out and read back unchanged, unreadable lines keep
// failing the same way, and a second rewrite changes nothing.
#include "platform/registry/HiveFormat.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace Cartivo::Platform;

bool sameValues(const Hive::HiveDocument& a, const Hive::HiveDocument& b)
{
    if (a.keys.size() != b.keys.size())
        return false;
    for (const auto& [id, key] : a.keys) {
        const Hive::HiveKey* other = b.findKey(key.root, key.path);
        if (!other || other->path != key.path || other->values.size() != key.values.size())
            return false;
        for (const auto& [folded, value] : key.values) {
            const Hive::HiveValue* v = other->findValue(value.name);
            if (!v || v->name != value.name || !(v->value == value.value))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(data ? reinterpret_cast<const char*>(data) : "", size);
    const Hive::ParsedHive first = Hive::parseHive(text);
    for (const auto& problem : first.problems)
        if (problem.message.empty())
            std::abort();

    const std::string written = Hive::formatHive(first.document);
    const Hive::ParsedHive second = Hive::parseHive(written);
    if (!second.preservable || !sameValues(first.document, second.document))
        std::abort();
    if (first.problems.empty() && !second.problems.empty())
        std::abort();
    if (Hive::formatHive(second.document) != written)
        std::abort();
    return 0;
}
