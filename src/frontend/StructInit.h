// The member values of one structure initialiser, (a := 1, b := 2), kept by
// member name until the structure's initialisation code is built from them.
#pragma once

#include <string>

#include "model/TypeScif.h"

namespace KwKesto {

class StructInit {
public:
    explicit StructInit(TypeScif* type) : type(type) {}

    // Refuses a member the type does not have or that the accessor may not
    // reach, and a member given twice; the map is unchanged then.
    void addMember(const std::string& name, const Code& value, Type* accessor);

    TypeScif* const type;
    MemberInits members;
};

} // namespace KwKesto
