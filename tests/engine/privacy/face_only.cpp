// Compiled with the include path a user of the Engine gets: the Engine's face
// is there, its internals are not.
#if !__has_include("core/engine/engine.hpp") || !__has_include("core/engine/mail_address.hpp")
#error "the Engine's face is out of reach"
#endif
#if __has_include("core/engine/internal/engine_context.hpp")
#error "the Engine's internals are in reach"
#endif
#if __has_include("core/engine/internal/code_challenges.hpp")
#error "the Engine's internals are in reach"
#endif
