/*
 * Builds RegistryValue objects in the byte layout Windows stores, with strings zero-terminated and
 * numbers little-endian, and holds the process-wide Registry behind one mutex. registry() builds a
 * FileRegistry from the environment on its first call when nothing was installed. installRegistry
 * replaces the current registry but keeps the old one alive, so references handed out earlier stay
 * valid.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/FileRegistry.h"

#include <mutex>

namespace Cartivo::Platform {

// The text's bytes are copied unchanged and one zero byte is appended, so "ab" becomes 61 62 00
// (three bytes); no encoding conversion is done.
RegistryValue RegistryValue::string(std::string_view text, RegistryType type)
{
    RegistryValue v;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

namespace {

// A number of `size` bytes, least significant first.
RegistryValue littleEndian(RegistryType type, std::uint64_t value, int size)
{
    RegistryValue v;
    v.type = type;
    // Shifts out one byte per step, lowest first: dword(0x12345678) gives 78 56 34 12.
    for (int i = 0; i < size; ++i)
        v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return v;
}

} // namespace

RegistryValue RegistryValue::dword(std::uint32_t value)
{
    return littleEndian(RegistryType::Dword, value, 4);
}

RegistryValue RegistryValue::qword(std::uint64_t value)
{
    return littleEndian(RegistryType::Qword, value, 8);
}

RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes)
{
    RegistryValue v;
    v.type = RegistryType::Binary;
    v.data = std::move(bytes);
    return v;
}

namespace {

struct Installed {
    std::mutex mutex;
    std::unique_ptr<Registry> current;
    // Registries replaced by installRegistry stay alive until the process
    // ends, so a reference taken from registry() earlier never dangles.
    std::vector<std::unique_ptr<Registry>> retired;
};

Installed& installed()
{
    static Installed instance;
    return instance;
}

} // namespace

Registry& registry()
{
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    // Only the first call with nothing installed builds the file registry; every later call
    // returns the same object.
    if (!slot.current)
        slot.current = std::make_unique<FileRegistry>(HiveLocations::fromEnvironment());
    return *slot.current;
}

void installRegistry(std::unique_ptr<Registry> registry)
{
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    // Moved to retired rather than destroyed, because callers may still hold the reference
    // registry() returned.
    if (slot.current)
        slot.retired.push_back(std::move(slot.current));
    slot.current = std::move(registry);
}

} // namespace Cartivo::Platform
