// A mail-server source that includes a public header of the MIME library it
// links: compiles with the same flags.
#include "core/mime/decode.hpp"
