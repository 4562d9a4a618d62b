// The frame reaching into the Engine's parts instead of its face: the build
// must refuse it.
#include "core/engine/internal/records.hpp"
