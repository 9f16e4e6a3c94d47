// Base of objects that store themselves in an archive: two words, written and
// read as i32, B before A.
#pragma once

#include <cstdint>

namespace KwKesto {

class CRixArchive;

class CRixObject {
public:
    virtual ~CRixObject() = default;
    virtual void Serialize(CRixArchive& archive);

    uint32_t WordA() const { return a_; }
    uint32_t WordB() const { return b_; }

protected:
    uint32_t a_ = 0;
    uint32_t b_ = 1;
};

} // namespace KwKesto
