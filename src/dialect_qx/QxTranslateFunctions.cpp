#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxFunctionPlans() {
    return {};
}

} // namespace KwKesto
