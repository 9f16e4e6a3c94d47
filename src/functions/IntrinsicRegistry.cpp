// Registration of the standard functions in a compilation's symbol table:
// one new object per catalogue row, declared and owned by the table. The
// rows and their overloads are shared, so a compilation builds no code here.
#include "functions/IntrinsicRegistry.h"

#include <memory>

#include "functions/IntrinsicCatalogue.h"
#include "model/SymbolTable.h"

namespace KwKesto {

void registerIntrinsics(SymbolTable& table) {
    for (const IntrinsicEntry& entry : intrinsicCatalogue()) {
        std::unique_ptr<FunctionIntrinsic> function(entry.make(entry));
        table.addFunction(function.get(), true);
        function.release();
    }
}

} // namespace KwKesto
