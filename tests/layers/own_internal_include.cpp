// A MIME source that includes an internal header of its own library.
#include "core/mime/internal/charset.hpp"
