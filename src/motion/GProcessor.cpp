// The processor base: its queue and its stream position.
#include "motion/GProcessor.h"

namespace KwKesto {

GProcessor::GProcessor(NInterface* nInterface) { queue_.nInterfaceSet(nInterface); }

GProcessor::~GProcessor() = default;

void GProcessor::reset() {
    streamPosition_ = StreamPosition{0, 0.0};
    queue_.clear();
}

} // namespace KwKesto
