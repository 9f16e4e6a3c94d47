#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxClassPlans() {
    return {};
}

} // namespace KwKesto
