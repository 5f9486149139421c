#include "QtTestEnvironment.h"

#include "support/TempRoot.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace Cartivo::Test {

namespace {

std::unique_ptr<TempRoot>& root()
{
    static std::unique_ptr<TempRoot> instance;
    return instance;
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root() = std::make_unique<TempRoot>();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("LC_ALL", "C");
        static int argc = 1;
        static char name[] = "cartivo-app-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void TearDown() override
    {
        m_app.reset();
        root().reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

const std::filesystem::path& appTestRoot()
{
    return root()->path();
}

} // namespace Cartivo::Test
