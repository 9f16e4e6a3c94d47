// The process-wide router settings for one test: cleared when the scope
// starts and ends, and the automatic socket directory pointed elsewhere so
// that no test looks into the machine's own.
#pragma once

#include "rix/lum/UmRouter.h"

#include <gtest/gtest.h>

#include <string>

namespace KwKestoTest {

class UmRouterScope {
public:
    explicit UmRouterScope(const std::string& socketDirectory) {
        KwKesto::UmRouterResetForTests();
        previousDirectory_ = KwKesto::UmRouterSocketDirectorySeam(socketDirectory);
    }
    ~UmRouterScope() {
        KwKesto::UmRouterSocketDirectorySeam(previousDirectory_);
        KwKesto::UmRouterResetForTests();
    }
    UmRouterScope(const UmRouterScope&) = delete;
    UmRouterScope& operator=(const UmRouterScope&) = delete;

    // The router on the unix socket at path, as "-umRuntime=ux:<path>:1" sets it.
    static void useSocket(const std::string& path) {
        uint16_t number = 0;
        ASSERT_EQ(KwKesto::UmRouterSetAddress(("ux:" + path + ":1").c_str(), &number), 0u);
    }

private:
    std::string previousDirectory_;
};

} // namespace KwKestoTest
