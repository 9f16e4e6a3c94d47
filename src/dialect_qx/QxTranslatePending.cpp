// Empty plan tables of the families not yet written; each definition goes
// when its family's own file defines it.
#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxExpressionPlans() {
    return {};
}

std::span<const QxPlanRow> qxCallPlans() {
    return {};
}

std::span<const QxPlanRow> qxConstantPlans() {
    return {};
}

std::span<const QxPlanRow> qxLiteralPlans() {
    return {};
}

std::span<const QxPlanRow> qxStatementPlans() {
    return {};
}

std::span<const QxPlanRow> qxGcodePlans() {
    return {};
}

} // namespace KwKesto
