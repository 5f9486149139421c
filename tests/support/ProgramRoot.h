#pragma once
// One throw-away CARTIVO_ROOT for a whole test program, made before the
// first test together with the program log (support/ProgramLog.h) and, when
// asked, an in-memory registry. A test program adds it once, at namespace
// scope:
//
//     const auto& root = Cartivo::Test::addProgramRoot(Cartivo::Test::ProgramRegistry::InMemory);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace Cartivo::Test {

class TempRoot;

enum class ProgramRegistry {
    OfTheRoot, // the process registry as it comes: the settings files under the root
    InMemory,  // a FakeRegistry installed before the first test
};

class ProgramRoot final : public ::testing::Environment {
public:
    explicit ProgramRoot(ProgramRegistry registry);
    ~ProgramRoot() override;
    void SetUp() override;
    void TearDown() override;

    // The root's folder; valid from SetUp to TearDown.
    std::filesystem::path path() const;

private:
    ProgramRegistry m_registry;
    std::unique_ptr<TempRoot> m_root;
};

// Registers the program's root with GoogleTest (which owns it).
const ProgramRoot& addProgramRoot(ProgramRegistry registry);

} // namespace Cartivo::Test
