// A base source that reaches up to the store: the build must refuse it.
#include "core/store/store.hpp"
