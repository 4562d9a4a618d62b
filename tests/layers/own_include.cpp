// A base source that includes a base header: compiles with the same flags.
#include "core/base/error.hpp"
