// Every production of the dialect's grammar has its visit plan, so no
// accepted program can reach the translator's "Unsupported construct".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialect_qx/ZelQxParserTables.h"
#include "dialect_qx/ZelQxTranslator.h"

using namespace KwKesto;

TEST(QxPlanTable, EveryProductionHasOnePlan) {
    using ZelQxParserTables::productionCount;
    std::vector<int> rows(productionCount);
    for (const QxPlanRow& row : qxPlanRows()) {
        ASSERT_LT(row.production, productionCount);
        ++rows[row.production];
    }
    std::string wrong;
    for (uint32_t p = 0; p < productionCount; ++p)
        if (rows[p] != 1)
            wrong += " " + std::to_string(p) + ":" + std::to_string(rows[p]);
    EXPECT_EQ(wrong, "");
}
