// The predefined types exist for the whole test program, as for the process.
#include <gtest/gtest.h>

#include "model/TypeSystem.h"

namespace {

class TypeSystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override { KwKesto::initTypeSystem(); }
    void TearDown() override { KwKesto::finiTypeSystem(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TypeSystemEnvironment);

} // namespace
