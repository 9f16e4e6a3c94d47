// Discovery of the kernel's channels and groups and the R-parameter layout
// in the controller's shared block.
#include "nclink/KernelInterfaceNc2.h"

#include "base/Log.h"
#include "nclink/Messages.h"
#include "rix/RixErrors.h"

namespace KwKesto {

void KernelInterfaceNc2::InitInterpreter(RixServerBuffered::Cmd& event) {
    server->ReplyError(const_cast<LumHeader*>(event.header()), 0x4000);
}

bool KernelInterfaceNc2::fromKernel(const LumAddr&) const { return true; }

uint64_t* KernelInterfaceNc2::rParameterWord(uint32_t) const { return nullptr; }

uint64_t* KernelInterfaceNc2::sectionLimitWord() const { return nullptr; }

} // namespace KwKesto
