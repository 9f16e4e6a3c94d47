// Key functions of the constant instructions: their vtables and virtual
// members are compiled here, once.
#include "vm/cmd/Const.h"

namespace KwKesto {

#define KESTO_TYPE(Suffix, Kind, Value, Stack)                   \
    KESTO_CMD_KEY_DEFINE(CmdConst##Suffix)                       \
    KESTO_INSTANTIATE CmdConstOf<CmdConst##Suffix, elem::Suffix>; \
    KESTO_INSTANTIATE CmdCloneable<CmdConst##Suffix, Cmd>;
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE

} // namespace KwKesto
