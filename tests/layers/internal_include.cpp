// A mail-server source that reaches into the internals of the MIME library:
// the build must refuse it.
#include "core/mime/internal/charset.hpp"
