#pragma once
// CartivoService as a process under a throw-away root, for the history's
// process tests: its log in the root, no service manager, no device bus,
// settings written before it starts and read back after.

#include "platform/registry/FileRegistry.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace Cartivo::Test {

class ServiceUnderRoot : public ::testing::Test {
protected:
    static constexpr const char* PathKey = "Software\\Norvane\\Cartivo\\GlobalUserSettings";

    void SetUp() override
    {
        setValue("Software\\Norvane\\Cartivo\\Logging", "LogFilePath", (root / "service.log").string());
        env = {{"CARTIVO_ROOT", root.path().string()},
               {"CARTIVO_EVENT_LOG", (root / "events.jsonl").string()},
               {"NOTIFY_SOCKET", ""},
               {"INVOCATION_ID", ""},
               {"CARTIVO_HID", ""}};
    }

    void setValue(const char* key, const char* name, const std::string& text)
    {
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
        ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, key, name,
                                      Platform::RegistryValue::string(text)));
    }

    // The history path the settings hold now.
    std::string pathInRegistry()
    {
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
        const auto value = registry.queryValue(Platform::RegistryRoot::LocalMachine, PathKey, "HistoryFilePath");
        if (!value)
            return {};
        std::string text(value->data.begin(), value->data.end());
        return text.substr(0, text.find('\0'));
    }

    std::filesystem::path service() const { return binaryDir() / "bin" / "CartivoService"; }

    TempRoot root;
    std::map<std::string, std::string> env;
};

} // namespace Cartivo::Test
