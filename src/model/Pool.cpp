// Destruction of the pool in registration order. No pooled object deletes
// another one, so the order only has to be fixed, not dependency-sorted.
#include "model/Pool.h"

namespace KwKesto {

Pool::~Pool() {
    for (size_t i = 0; i < handles_.size(); ++i)
        handles_[i].reset();
}

} // namespace KwKesto
