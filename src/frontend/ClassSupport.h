// What expressions, calls and assignments need of objects: the address of
// the current object, the visibility of methods, and the conversions of
// assigned references.
#pragma once

#include "model/Code.h"

namespace KwKesto {

class MethodUser;
class Type;

// Pushes the current object's address, the word below the frame pointer;
// without location.
Code thisAddressCode();

// A PRIVATE or PROTECTED method is called only where a data member of its
// access would be visible: its declaring class sees it, a class derived
// from that class sees a protected one, nothing else sees either. The
// context is the class whose code makes the call, null outside classes.
void checkMethodAccess(const MethodUser& method, Type* context);

// The value an assignment (attempt false) or an assignment attempt stores
// into a target of type to: the plain assignment turns objects into
// interface references and converts anything else implicitly; an attempt
// needs a class reference or an interface on both sides and refuses
// anything else.
Code referenceConversion(const Code& value, const Code& address, Type& from, Type& to, bool attempt,
                         const SourceRange& range);

} // namespace KwKesto
