#include "dialect_qx/QxTranslator.h"

namespace KwKesto {

std::span<const QxPlanRow> qxTypePlans() {
    return {};
}

} // namespace KwKesto
