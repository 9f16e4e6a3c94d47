#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxNamespacePlans() {
    return {};
}

} // namespace KwKesto
