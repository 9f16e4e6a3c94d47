/*
 * Turns an expression's code into a C++ number by joining it with a conversion to the target type
 * and a halt, then running that on an evaluator made for this one call.
 */
#include "frontend/ConstantEvaluation.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/Messages.h"
#include "model/TypeSystem.h"
#include "vm/StackmachineEvaluator.h"
#include "vm/StackTypes.h"

namespace KwKesto {

namespace {

// Runs the expression converted to the target and pops the result as S.
template <class S>
typename S::type evaluate(const Code& expression, Type& type, Type& target) {
    semanticAssert(!expression.containsLabel(), msgConstantControlFlow);
    StackmachineEvaluator evaluator;
    Code conversion, halt;
    genImplicitConversion(conversion, type, target, SourceRange());
    genHalt(halt, SourceRange());
    evaluator.load(CodeLinked(joinCodes({expression, conversion, halt})));
    try {
        evaluator.run();
    } catch (const ExceptionRuntime& error) {
        throw ExceptionSemantic(error.message());
    }
    return evaluator.pop<S>();
}

} // namespace

int32_t evalConstDint(const Code& expression, Type& type) {
    // The stack type popped must match the type converted to: S32 with DINT here, F64 with LREAL
    // below.
    return evaluate<st::S32>(expression, type, *dintType);
}

double evalConstLreal(const Code& expression, Type& type) {
    return evaluate<st::F64>(expression, type, *lrealType);
}

} // namespace KwKesto
