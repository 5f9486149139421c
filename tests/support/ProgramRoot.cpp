/*
 * A GoogleTest global environment. SetUp makes the TempRoot, which sets CARTIVO_ROOT, installs an
 * in-memory registry when asked, and fails unless the program log could be configured. TearDown
 * removes the root.
 */
#include "support/ProgramRoot.h"

#include "support/FakeRegistry.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

namespace Cartivo::Test {

ProgramRoot::ProgramRoot(ProgramRegistry registry) : m_registry(registry) {}

ProgramRoot::~ProgramRoot() = default;

void ProgramRoot::SetUp()
{
    m_root = std::make_unique<TempRoot>();
    if (m_registry == ProgramRegistry::InMemory)
        installFreshRegistry();
    ASSERT_TRUE(ProgramLog::instance().configured());
}

void ProgramRoot::TearDown()
{
    m_root.reset();
}

std::filesystem::path ProgramRoot::path() const
{
    return m_root->path();
}

const ProgramRoot& addProgramRoot(ProgramRegistry registry)
{
    // AddGlobalTestEnvironment takes ownership and returns the pointer it was given, so the cast
    // back to ProgramRoot holds.
    return *static_cast<ProgramRoot*>(::testing::AddGlobalTestEnvironment(new ProgramRoot(registry)));
}

} // namespace Cartivo::Test
