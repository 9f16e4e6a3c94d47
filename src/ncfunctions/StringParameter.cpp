// Reading a STRING or WSTRING argument of a native from its frame: the
// characters up to the length word, which is clamped to the value's
// capacity so that a corrupt length never reads outside the value.
#include "functions/FunctionNative.h"
#include "model/TypeString.h"
#include "ncfunctions/NcNatives.h"

namespace KwKesto {

std::vector<uint16_t> stringParameterGet(const FunctionNative& native, Stackmachine& machine,
                                         const std::string& parameter) {
    Type* type = native.parameters().at(parameter)->type();
    const TypeStringBase* string =
        type->isString() ? static_cast<TypeStringBase*>(type->asString()) : type->asWstring();
    const int64_t capacity = string->capacity();
    const int64_t address = native.parameterAddress(machine, parameter);
    int64_t length = machine.load<st::Addr>(address + capacity);
    if (length > capacity)
        length = capacity;
    std::vector<uint16_t> characters;
    if (length < 1)
        return characters;
    characters.reserve(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i)
        characters.push_back(machine.load<st::U16>(address + i));
    return characters;
}

} // namespace KwKesto
