#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxDeclarationPlans() {
    return {};
}

} // namespace KwKesto
