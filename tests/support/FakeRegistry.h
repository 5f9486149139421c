#pragma once
// An in-memory registry for tests: keys and values in maps, names compared
// without regard to ASCII case as the real one does, and a count of writes so
// tests can tell "written" from "skipped".

#include "platform/registry/HiveFormat.h"
#include "platform/registry/Registry.h"

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace Cartivo::Test {

class FakeRegistry final : public Platform::Registry {
public:
    using Root = Platform::RegistryRoot;
    using Value = Platform::RegistryValue;

    bool keyExists(Root root, std::string_view keyPath) const override
    {
        return m_keys.contains({root, lower(keyPath)});
    }

    std::optional<Value> queryValue(Root root, std::string_view keyPath, std::string_view valueName) const override
    {
        const auto found = m_values.find({root, lower(keyPath), lower(valueName)});
        if (found == m_values.end())
            return std::nullopt;
        return found->second;
    }

    bool setValue(Root root, std::string_view keyPath, std::string_view valueName, const Value& value) override
    {
        ++writes;
        createKey(root, keyPath);
        m_values[{root, lower(keyPath), lower(valueName)}] = value;
        return true;
    }

    bool createKey(Root root, std::string_view keyPath) override
    {
        std::string path = lower(keyPath);
        while (!path.empty()) {
            m_keys.insert({root, path});
            const auto cut = path.rfind('\\');
            path = cut == std::string::npos ? std::string() : path.substr(0, cut);
        }
        return true;
    }

    bool deleteValue(Root root, std::string_view keyPath, std::string_view valueName) override
    {
        m_values.erase({root, lower(keyPath), lower(valueName)});
        return true;
    }

    bool deleteKey(Root root, std::string_view keyPath) override
    {
        const std::string path = lower(keyPath);
        std::erase_if(m_values, [&](const auto& entry) {
            const auto& [r, key, name] = entry.first;
            return r == root && (key == path || key.starts_with(path + "\\"));
        });
        std::erase_if(m_keys, [&](const auto& key) {
            return key.first == root && (key.second == path || key.second.starts_with(path + "\\"));
        });
        return true;
    }

    int writes = 0;

private:
    static std::string lower(std::string_view text) { return Platform::Hive::foldCase(text); }

    std::map<std::tuple<Root, std::string, std::string>, Value> m_values;
    std::set<std::pair<Root, std::string>> m_keys;
};

// Installs a new empty FakeRegistry as the process registry and returns it
// (owned by the registry slot).
FakeRegistry& installFreshRegistry();

} // namespace Cartivo::Test
