// A method as class and interface types see it, without a function behind
// it: a name, a signature without parameters and an entry label, so that
// layouts and tables can be built and run in the model's own tests.
#pragma once

#include <string>

#include "model/ClassMethod.h"
#include "model/Code.h"
#include "model/TypeFunction.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKestoTest {

using namespace KwKesto;

class FakeMethod final : public ClassMethod {
public:
    explicit FakeMethod(const std::string& name, uint32_t access = accessPublic, bool isOverride = false,
                        bool isAbstract = false)
        : ClassMethod(access, isOverride, false, isAbstract), name_(name), signature_(intType, {}), entry_(new Label),
          held_(entry_) {}

    const std::string& methodName() const override { return name_; }
    TypeFunction* signature() const override { return const_cast<TypeFunction*>(&signature_); }
    Label* entryLabel() const override { return entry_; }
    MethodUser* user() override { return nullptr; }
    FrameCall frameCall(AParamList&) override { return FrameCall(); }

private:
    std::string name_;
    TypeFunction signature_;
    Label* entry_;
    Code held_;
};

} // namespace KwKestoTest
