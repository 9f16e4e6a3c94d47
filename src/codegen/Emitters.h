// Every emitter of code generation, for the translator and the function
// classes: constants, conversions, operators, stack and control flow, date
// and time arithmetic, arrays, strings and G-code blocks.
#pragma once

#include "codegen/ArraysStringsGcode.h"
#include "codegen/CodeSupport.h"
#include "codegen/Constants.h"
#include "codegen/Conversions.h"
#include "codegen/DateTimeArithmetic.h"
#include "codegen/Operators.h"
#include "codegen/ReferenceConversion.h"
#include "codegen/StackControl.h"
