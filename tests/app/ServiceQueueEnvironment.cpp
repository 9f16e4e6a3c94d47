// Every zel this test program starts finds its service message queue in a
// private temporary directory, never at the machine's default place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/ServerMsgQueue.h"
#include "support/ProcessRun.h"

namespace {

class ServiceQueueEnvironment : public testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<KwKestoTest::TempDir>();
        setenv(KwKesto::serverMsgQueueEnvironment, dir_->file("svc/q.sock").c_str(), 1);
    }
    void TearDown() override {
        unsetenv(KwKesto::serverMsgQueueEnvironment);
        dir_.reset();
    }

private:
    std::unique_ptr<KwKestoTest::TempDir> dir_;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ServiceQueueEnvironment);

} // namespace
