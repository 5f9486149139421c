/*
 * Sets up, once for the whole test program, what the settings tests share. A gtest global
 * environment registered at static initialization makes a temporary root, points CARTIVO_EVENT_LOG
 * at a file in it, installs an empty FakeRegistry and sends the file log there at level 1.
 * logFilePath names that log file, and LogCapture remembers its size when made so that text()
 * returns only what was logged afterwards.
 */
#include "SettingsEnvironment.h"

#include "common/log/Log.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace Cartivo::Test {

namespace {

class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<TempRoot>();
        m_eventLog = std::make_unique<ScopedEnv>("CARTIVO_EVENT_LOG", (m_root->path() / "events.jsonl").string());
        installFreshRegistry();
        ASSERT_TRUE(ConfigureFileLog(logFilePath().string()));
        SetLevel(1);
    }

    void TearDown() override
    {
        m_eventLog.reset();
        m_root.reset();
    }

    std::filesystem::path root() const { return m_root->path(); }

private:
    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<ScopedEnv> m_eventLog;
};

// gtest owns the environment; the pointer is kept so logFilePath can reach its root.
SettingsEnvironment* const environment =
    static_cast<SettingsEnvironment*>(::testing::AddGlobalTestEnvironment(new SettingsEnvironment));

} // namespace

FakeRegistry& installFreshRegistry()
{
    auto fresh = std::make_unique<FakeRegistry>();
    FakeRegistry& registry = *fresh;
    Platform::installRegistry(std::move(fresh));
    return registry;
}

std::filesystem::path logFilePath()
{
    return environment->root() / "settings-test.log";
}

LogCapture::LogCapture()
{
    std::error_code error;
    const auto size = std::filesystem::file_size(logFilePath(), error);
    // A log file that does not exist yet counts as size 0.
    m_start = error ? 0 : size;
}

std::string LogCapture::text() const
{
    std::ifstream in(logFilePath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_start));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace Cartivo::Test
