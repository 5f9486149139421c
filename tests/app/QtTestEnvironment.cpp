/*
 * Sets up, once per test program, everything the application tests share, through a googletest
 * global environment registered at static initialisation. SetUp creates the throw-away root, puts
 * Qt on the offscreen platform with the C locale, builds the single QApplication, configures it as
 * main does, and starts recording window titles. TearDown checks each recorded title against the
 * application's captions, then destroys the QApplication before the root it ran under. appTestRoot
 * is usable only between those two steps, since root() holds null outside them.
 */
#include "QtTestEnvironment.h"

#include "WindowCaptions.h"
#include "app/ClientApplication.h"
#include "support/TempRoot.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace Cartivo::Test {

namespace {

// A function-local static, so the root is reachable from appTestRoot without being built before
// SetUp runs.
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
        // Static because QApplication keeps references to argc and argv for as long as it exists.
        static int argc = 1;
        static char name[] = "cartivo-app-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        App::configureApplication(); // what the application's main does
        m_app->installEventFilter(&m_captions);
    }

    void TearDown() override
    {
        // Every window title the tests opened, against the application's captions.
        for (const QString& title : m_captions.titles()) {
            std::cout << "[ CAPTION  ] \"" << title.toStdString() << "\"\n";
            EXPECT_TRUE(isApplicationCaption(title))
                << "a window was shown with the title \"" << title.toStdString()
                << "\", which is not one of the application's captions (tests/app/WindowCaptions.cpp)";
        }
        m_app->removeEventFilter(&m_captions);
        m_app.reset();
        root().reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
    CaptionRecorder m_captions;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

const std::filesystem::path& appTestRoot()
{
    // Precondition: the global environment's SetUp has run and TearDown has not, otherwise root()
    // holds null.
    return root()->path();
}

} // namespace Cartivo::Test
